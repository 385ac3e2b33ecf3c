#pragma once

#include "canvas/ui/KVARGBImgView.h"
#include "tiles/LayerGeometry.h"

#include <QTransform>

class QPainter;

namespace tessora {

class HNZoomScrollView;

// An image view with a display scale and a centre point, which draws in y-up document
// coordinates. Placed as the document of an HNZoomScrollView it is drawn through that
// view's zoom; anywhere else one document unit is one widget pixel.
class HNCenterImageView : public KVARGBImgView {
    Q_OBJECT
public:
    explicit HNCenterImageView(QWidget* parent = nullptr);

    // The display scale of the picture, 1 = 100 %.
    float scale() const { return scale_; }
    void setScale(float scale) { scale_ = scale; }
    PointD viewCenterPoint() const { return viewCenterPoint_; }
    void setViewCenterPoint(PointD point) { viewCenterPoint_ = point; }

    // A view point in picture units: (x / scale, y / scale).
    PointD scaledPoint(PointD point) const;

    // The size of what the view shows, in document units: the widget's own size unless a
    // subclass keeps a size of its own (the canvas keeps its canvas size).
    virtual SizeD documentSize() const;

    // Called by the enclosing zoom view after its factor changed.
    virtual void zoomFactorDidChange(double factor) {}

    // The enclosing zoom view when this view is its document, else null.
    HNZoomScrollView* zoomScrollView() const;

    // Document coordinates to widget pixels, and back.
    QTransform documentToWidgetTransform() const;
    PointD documentPointFromWidget(QPointF widgetPoint) const;

protected:
    // Paints the part `dirty` (document coordinates) with the painter already in document
    // coordinates. Drawing to the screen shows the picture over the whole document; any
    // other device gets nothing but the "DrawViewForPrinting" notification.
    virtual void drawRect(QPainter& painter, const RectD& dirty);

    void paintEvent(QPaintEvent* event) override;

private:
    float scale_ = 1.0f;
    PointD viewCenterPoint_;
};

} // namespace tessora
