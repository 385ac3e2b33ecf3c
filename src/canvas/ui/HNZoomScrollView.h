#pragma once

#include "canvas/ui/HNCenterImageView.h"
#include "tiles/LayerGeometry.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QTransform>

namespace tessora {

// The main window's scroll view: shows its document (the canvas) at a zoom factor. The
// viewport plays the clip view and the document is its child, covering it: the document
// paints itself through one canvas-to-device transform and receives its own presses and
// drops, so the canvas never needs a widget as large as the zoomed canvas and canvas
// coordinates never change with the zoom. The scaled canvas sits at the viewport's
// top-left corner when it is smaller than the viewport.
class HNZoomScrollView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit HNZoomScrollView(QWidget* parent = nullptr);

    // Makes `view` the document (the scroll view takes it over; a document set before is
    // deleted) at factor 1.
    void setSubView(HNCenterImageView* view);
    HNCenterImageView* subView() const { return subView_; }

    double scaleFactor() const { return scaleFactor_; }
    // Sets the factor (and the process-wide currentZoomScale). A factor that is not
    // finite or not above 0 is refused and logged; others are held within 1 % and
    // 3200 %. Setting the current factor does nothing. False when refused.
    bool setScaleFactor(float factor);

    // The document's transform: canvas coordinates (y-up) to viewport pixels.
    QTransform canvasToDeviceTransform() const;
    // The part of the canvas the viewport shows, canvas coordinates.
    RectD visibleCanvasRect() const;
    // The visible content size in viewport pixels.
    SizeD visibleContentSize() const;

    // The document calls this when its size changed.
    void documentSizeChanged();

public Q_SLOTS:
    void zoomIn();
    void zoomOut();
    void zoom100();
    void zoomToFit();

Q_SIGNALS:
    void scaleFactorChanged(double factor);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    void updateScrollBars();
    void placeDocument();

    QPointer<HNCenterImageView> subView_;
    double scaleFactor_ = 1.0;
};

} // namespace tessora
