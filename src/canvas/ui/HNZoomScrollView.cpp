/*
 * Shows one document widget through a zoom factor and two scroll bars. The document always fills
 * the viewport; zooming and scrolling change only the factor and the bar values, from which
 * canvasToDeviceTransform() is built, and the document repaints itself through that transform.
 * Changes of factor go through setScaleFactor(), which also updates the process-wide zoom scale,
 * the scroll ranges and the document.
 */
#include "canvas/ui/HNZoomScrollView.h"

#include "canvas/ui/HNCenterImageView.h"
#include "canvas/ZoomArithmetic.h"
#include "canvas/ZoomScale.h"
#include "platform/Log.h"

#include <QEvent>
#include <QPalette>
#include <QResizeEvent>
#include <QScrollBar>

#include <cmath>

namespace tessora {

HNZoomScrollView::HNZoomScrollView(QWidget* parent) : QAbstractScrollArea(parent) {
    setBackgroundRole(QPalette::Window);
    // Around a canvas smaller than the view the clip view shows the window colour.
    viewport()->setBackgroundRole(QPalette::Window);
    // Bars that are always shown keep the viewport's size from changing with the zoom.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::Box);
    setCurrentZoomScale(1.0);
}

void HNZoomScrollView::setSubView(HNCenterImageView* view) {
    if (subView_ == view) return;
    // The old document is deleted before the pointer is replaced; the QPointer is null if it was
    // destroyed elsewhere, and deleting null does nothing.
    delete subView_;
    subView_ = view;
    if (view) {
        view->setParent(viewport());
        placeDocument();
        view->show();
    }
    // At factor 1 this call returns early without touching anything, so the zoom scale and the
    // scroll ranges for the new document are set explicitly after it.
    setScaleFactor(1.0f);
    setCurrentZoomScale(1.0);
    updateScrollBars();
}

bool HNZoomScrollView::setScaleFactor(float requested) {
    const std::optional<float> factor = acceptedZoomFactor(requested);
    if (!factor) {
        logMessage(QStringLiteral("HNZoomScrollView setScaleFactor: Illegal scale factor. "
                                  "Set the tag! (%1)")
                       .arg(double(requested)));
        return false;
    }
    // Compared after the request was held to its limits, so asking for more at the largest factor
    // ends here too, without a signal.
    if (double(*factor) == scaleFactor_) return true;

    // Keep the canvas point at the viewport's bottom-left corner where it is, as scaling
    // the content about its origin would.
    const QPointF anchor =
        canvasToDeviceTransform().inverted().map(QPointF(0, viewport()->height()));
    // The anchor above had to be taken with the old factor; from here on the transform uses the
    // new one.
    scaleFactor_ = *factor;
    setCurrentZoomScale(scaleFactor_);
    if (subView_) subView_->zoomFactorDidChange(scaleFactor_);
    // The ranges must grow before the values are set, because a scroll bar holds its value within
    // its current range.
    updateScrollBars();
    if (subView_) {
        const SizeD canvas = subView_->documentSize();
        // Solves the transform for the bar values that put the anchor back in the corner. With a
        // canvas 1000 high, a viewport 400 high and the anchor at y = 500, factor 2 gives (1000 -
        // 500) * 2 - 400 = 600.
        horizontalScrollBar()->setValue(int(std::lround(anchor.x() * scaleFactor_)));
        verticalScrollBar()->setValue(
            int(std::lround((canvas.height - anchor.y()) * scaleFactor_ - viewport()->height())));
    }
    // Needed even when neither bar moved, since then no scrollContentsBy() call asks for a
    // repaint.
    if (subView_) subView_->update();
    Q_EMIT scaleFactorChanged(scaleFactor_);
    return true;
}

QTransform HNZoomScrollView::canvasToDeviceTransform() const {
    const SizeD canvas = subView_ ? subView_->documentSize() : SizeD{};
    return tessora::canvasToDeviceTransform(
        scaleFactor_, canvas,
        {double(horizontalScrollBar()->value()), double(verticalScrollBar()->value())});
}

RectD HNZoomScrollView::visibleCanvasRect() const {
    const QRectF device(QPointF(0, 0), QSizeF(viewport()->size()));
    return RectD::fromQRectF(canvasToDeviceTransform().inverted().mapRect(device));
}

SizeD HNZoomScrollView::visibleContentSize() const {
    return {double(viewport()->width()), double(viewport()->height())};
}

void HNZoomScrollView::documentSizeChanged() {
    updateScrollBars();
    if (subView_) subView_->update();
}

void HNZoomScrollView::zoomIn() {
    setScaleFactor(zoomInRequest(scaleFactor_));
}

void HNZoomScrollView::zoomOut() {
    setScaleFactor(zoomOutRequest(scaleFactor_));
}

void HNZoomScrollView::zoom100() {
    setScaleFactor(1.0f);
}

void HNZoomScrollView::zoomToFit() {
    if (!subView_) return;
    // Without a usable fit the factor stays as it is.
    if (const std::optional<float> f =
            zoomToFitRequest(visibleContentSize(), subView_->documentSize()))
        setScaleFactor(*f);
}

void HNZoomScrollView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    placeDocument();
    updateScrollBars();
}

void HNZoomScrollView::scrollContentsBy(int, int) {
    // No widget is moved: the document covers the viewport and reads the new bar values when it
    // paints.
    if (subView_) subView_->update();
}

bool HNZoomScrollView::viewportEvent(QEvent* event) {
    // The viewport can be resized without the scroll area (a scroller appearing).
    if (event->type() == QEvent::Resize) placeDocument();
    return QAbstractScrollArea::viewportEvent(event);
}

void HNZoomScrollView::placeDocument() {
    if (subView_) subView_->setGeometry(viewport()->rect());
}

void HNZoomScrollView::updateScrollBars() {
    const SizeD canvas = subView_ ? subView_->documentSize() : SizeD{};
    const QSize port = viewport()->size();
    horizontalScrollBar()->setRange(0, scrollRangeFor(canvas.width * scaleFactor_, port.width()));
    verticalScrollBar()->setRange(0, scrollRangeFor(canvas.height * scaleFactor_, port.height()));
    horizontalScrollBar()->setPageStep(port.width());
    verticalScrollBar()->setPageStep(port.height());
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
}

} // namespace tessora
