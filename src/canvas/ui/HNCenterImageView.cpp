/*
 * Paints a picture in y-up document coordinates and converts points between the document and the
 * widget. Painting and point conversion share one transform, taken from the enclosing zoom view
 * when there is one, so what is drawn and what is hit stay in step at any zoom.
 */
#include "canvas/ui/HNCenterImageView.h"

#include "canvas/ui/HNZoomScrollView.h"
#include "platform/NotificationCenter.h"
#include "tiles/YUpPainting.h"

#include <QPainter>
#include <QPaintEvent>

namespace tessora {

HNCenterImageView::HNCenterImageView(QWidget* parent) : KVARGBImgView(parent) {}

PointD HNCenterImageView::scaledPoint(PointD point) const {
    return {point.x / scale_, point.y / scale_};
}

SizeD HNCenterImageView::documentSize() const {
    return {double(width()), double(height())};
}

HNZoomScrollView* HNCenterImageView::zoomScrollView() const {
    // The document lives in the zoom view's viewport, the clip view.
    QWidget* clip = parentWidget();
    // A parent that is not a zoom view's viewport makes the cast give null, and a child of the
    // viewport that is not the current document is turned away by the second test.
    auto* zoom = clip ? qobject_cast<HNZoomScrollView*>(clip->parentWidget()) : nullptr;
    return zoom && zoom->subView() == this ? zoom : nullptr;
}

QTransform HNCenterImageView::documentToWidgetTransform() const {
    if (const HNZoomScrollView* zoom = zoomScrollView()) return zoom->canvasToDeviceTransform();
    return yUpTransform(height());
}

PointD HNCenterImageView::documentPointFromWidget(QPointF widgetPoint) const {
    return PointD::fromQPointF(documentToWidgetTransform().inverted().map(widgetPoint));
}

void HNCenterImageView::drawRect(QPainter& painter, const RectD&) {
    if (painter.device() != this) {
        NotificationCenter::defaultCenter().postNotification(QStringLiteral("DrawViewForPrinting"));
        return;
    }
    if (!image() || !image()->hasBitmap()) return;
    const SizeD size = documentSize();
    drawImageYUp(painter, image()->bitmap(), RectD{0, 0, size.width, size.height});
}

void HNCenterImageView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QTransform transform = documentToWidgetTransform();
    painter.setTransform(transform);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The exposed widget rectangle goes back through the inverse, since drawRect takes its dirty
    // part in document units.
    const RectD dirty = RectD::fromQRectF(transform.inverted().mapRect(QRectF(event->rect())));
    drawRect(painter, dirty);
}

} // namespace tessora
