/*
 * Shows the canvas picture with the pattern's lines over it and keeps the tile count in step with
 * them. The setters, the centre and a resize all end in patternChanged(), which recounts, posts
 * the count and asks for a repaint. Painting builds the lines afresh from the same pattern,
 * picture rectangle and centre, so nothing drawn is cached.
 */
#include "tools/ui/TSAddLayerPreView.h"

#include "platform/NotificationCenter.h"
#include "tiles/YUpPainting.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tessora {

TSAddLayerPreView::TSAddLayerPreView(NotificationCenter* notifications, QWidget* parent)
    : QWidget(parent),
      notifications_(notifications ? *notifications : NotificationCenter::defaultCenter()) {}

void TSAddLayerPreView::setPatternType(qint32 value) {
    pattern_.patternType = value;
    patternChanged();
}

void TSAddLayerPreView::setCellAspectX(qint32 value) {
    pattern_.cellAspectX = value;
    patternChanged();
}

void TSAddLayerPreView::setCellAspectY(qint32 value) {
    pattern_.cellAspectY = value;
    patternChanged();
}

void TSAddLayerPreView::setColumnsCount(qint32 value) {
    pattern_.columnsCount = value;
    patternChanged();
}

void TSAddLayerPreView::setPreviewImage(const std::optional<ImageObject>& picture) {
    picture_ = picture;
    patternChanged();
}

void TSAddLayerPreView::setDefaultSize(SizeD size) {
    pattern_.defaultSize = size;
    patternChanged();
}

void TSAddLayerPreView::setCircularCenterPreviewPnt(PointD point) {
    centre_ = point;
    patternChanged();
}

void TSAddLayerPreView::placeCenterToCenter() {
    setCircularCenterPreviewPnt(pictureRect().center());
}

PointD TSAddLayerPreView::realCenterPoint() const {
    return previewRealCenterPoint(centre_, pictureRect(), pattern_.defaultSize);
}

// Without a picture the whole view stands in, so the centre and the lines still have a rectangle
// to work with.
RectD TSAddLayerPreView::pictureRect() const {
    const RectD bounds{0, 0, double(width()), double(height())};
    if (!picture_) return bounds;
    const QSizeF size = picture_->size();
    return aspectFitRect(bounds, {size.width(), size.height()});
}

// The count follows every change, so that the sheet's label is right even while the
// preview is not on screen.
void TSAddLayerPreView::patternChanged() {
    // The count needs the centre in canvas coordinates, while paintEvent() passes centre_ as it
    // is, in the view's.
    const qint64 count = previewTileCount(pattern_, realCenterPoint());
    // Stored before posting, so that an observer calling wouldBeCount() gets the new count.
    wouldBeCount_ = qint32(count);
    notifications_.postNotification(QStringLiteral("RefreshWouldBeCellsCounter"),
                                    QVariant(wouldBeCount_), this);
    update();
}

void TSAddLayerPreView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setWorldTransform(yUpTransform(height()));
    const RectD P = pictureRect();
    if (picture_ && picture_->hasBitmap()) drawImageYUp(painter, *picture_, P);
    const PreviewLines lines = previewPatternLines(pattern_, P, centre_);
    if (lines.lines.isEmpty()) return;
    QPainterPath clip;
    clip.addRect(P.toQRectF());
    // The pattern's own clip can only narrow the picture's rectangle, so no line leaves the
    // picture.
    if (lines.clip) clip = clip.intersected(*lines.clip);
    painter.setClipPath(clip);
    painter.setBrush(Qt::NoBrush);
    // The same path is drawn twice: the 3 wide pale stroke lies under the 0.8 wide red one and
    // shows about 1.1 on each side of it.
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.4f), 3));
    painter.drawPath(lines.lines);
    painter.setPen(QPen(QColor(Qt::red), 0.8));
    painter.drawPath(lines.lines);
}

// Qt counts y downwards: in a view 200 high, a click at y 30 becomes 170.
PointD TSAddLayerPreView::viewPoint(const QMouseEvent* event) const {
    const QPointF p = event->position();
    return {p.x(), double(height()) - p.y()};
}

void TSAddLayerPreView::mousePressEvent(QMouseEvent* event) {
    mouseIsPressed_ = true;
    if (pattern_.patternType == kPatternRings) setCircularCenterPreviewPnt(viewPoint(event));
}

// A press moves the centre with any button, a drag only while the left one is held.
void TSAddLayerPreView::mouseMoveEvent(QMouseEvent* event) {
    if (pattern_.patternType == kPatternRings && (event->buttons() & Qt::LeftButton))
        setCircularCenterPreviewPnt(viewPoint(event));
}

void TSAddLayerPreView::mouseReleaseEvent(QMouseEvent*) {
    mouseIsPressed_ = false;
}

// centre_ keeps its view coordinates while the picture's rectangle changes, so the same centre may
// mean another canvas point and another count.
void TSAddLayerPreView::resizeEvent(QResizeEvent*) {
    patternChanged();
}

} // namespace tessora
