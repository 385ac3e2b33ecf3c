#pragma once

#include "pictures/ImageObject.h"
#include "tiles/LayerGeometry.h"
#include "tools/AddLayersPreviewDrawing.h"
#include "tools/TSAddLayersController.h"

#include <QWidget>

#include <optional>

namespace tessora {

class NotificationCenter;

// The add-layers sheet's preview: the canvas picture scaled down with the pattern drawn
// over it as lines, and the rings' centre placed by clicking or dragging. Whenever the
// pattern, the canvas size or the centre changes it counts the tiles the pattern would
// give (without gaps, as it shows them) and posts the count as "RefreshWouldBeCellsCounter"
// with an integer, shown or not.
//
// Its own coordinates are y-up like the canvas's: origin at the bottom left of the view.
class TSAddLayerPreView : public QWidget, public AddLayersPreviewLink {
    Q_OBJECT
public:
    explicit TSAddLayerPreView(NotificationCenter* notifications = nullptr,
                               QWidget* parent = nullptr);

    // --- AddLayersPreviewLink ------------------------------------------------------------
    void setPatternType(qint32 value) override;
    void setCellAspectX(qint32 value) override;
    void setCellAspectY(qint32 value) override;
    void setColumnsCount(qint32 value) override;
    SizeD previewFrameSize() const override { return {double(width()), double(height())}; }
    void setPreviewImage(const std::optional<ImageObject>& picture) override;
    void setDefaultSize(SizeD size) override;
    // The centre goes to the middle of the picture.
    void placeCenterToCenter() override;
    // The centre in canvas coordinates.
    PointD realCenterPoint() const override;

    qint32 patternType() const { return pattern_.patternType; }
    qint32 cellAspectX() const { return pattern_.cellAspectX; }
    qint32 cellAspectY() const { return pattern_.cellAspectY; }
    qint32 columnsCount() const { return pattern_.columnsCount; }
    SizeD defaultSize() const { return pattern_.defaultSize; }
    const std::optional<ImageObject>& previewImage() const { return picture_; }
    bool mouseIsPressed() const { return mouseIsPressed_; }
    // The rings' centre in the view's coordinates; it may lie off the picture.
    PointD circularCenterPreviewPnt() const { return centre_; }
    void setCircularCenterPreviewPnt(PointD point);
    // The last count posted.
    qint32 wouldBeCount() const { return wouldBeCount_; }
    // Where the picture is shown: its size fitted into the view, in the view's coordinates.
    RectD pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    PointD viewPoint(const QMouseEvent* event) const;
    void patternChanged();

    NotificationCenter& notifications_;
    PreviewPattern pattern_;
    std::optional<ImageObject> picture_;
    bool mouseIsPressed_ = false;
    PointD centre_;
    qint32 wouldBeCount_ = 0;
};

} // namespace tessora
