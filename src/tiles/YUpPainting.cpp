/*
 * Lets callers paint in y-up coordinates with Qt's y-down painter. drawImageYUp first has
 * imageYUpPlacement crop the source to the picture and convert it to pixels, then has
 * placeUprightYUp extend the painter's transform so that the image is not mirrored by the flip.
 */
#include "tiles/YUpPainting.h"

#include <algorithm>

namespace tessora {

QTransform yUpTransform(double deviceHeight) {
    // Maps y to deviceHeight - y: at height 100, y 0 lands on 100, the bottom edge.
    return QTransform(1, 0, 0, -1, 0, deviceHeight);
}

void beginYUpPainting(QPainter& painter, ArgbBitmap& bitmap) {
    painter.begin(bitmap.paintDevice());
    painter.setWorldTransform(yUpTransform(bitmap.height()));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
}

bool imageYUpPlacement(const QImage& picture, QSizeF pictureSize, RectD target,
                       std::optional<RectD> source, RectD& to, QRectF& pixels) {
    if (picture.isNull() || !(pictureSize.width() > 0) || !(pictureSize.height() > 0)) return false;
    const RectD whole{0, 0, pictureSize.width(), pictureSize.height()};
    RectD from = source.value_or(whole);
    if (from.isEmpty() || target.isEmpty()) return false;

    // Keep only the part of the source on the picture, and the matching part of the target.
    const double kx = target.width / from.width;
    const double ky = target.height / from.height;
    const double left = std::max(from.x, 0.0);
    const double bottom = std::max(from.y, 0.0);
    const double right = std::min(from.x + from.width, whole.width);
    const double top = std::min(from.y + from.height, whole.height);
    if (!(right > left) || !(top > bottom)) return false;
    to = {target.x + (left - from.x) * kx, target.y + (bottom - from.y) * ky, (right - left) * kx,
          (top - bottom) * ky};
    from = {left, bottom, right - left, top - bottom};

    // The picture's rows run from the top: the source in pixels, y down.
    const double px = picture.width() / whole.width;
    const double py = picture.height() / whole.height;
    // With a size of 100 on 200 pixel rows, a source at y 10 and 20 high starts at row (100 - 10 -
    // 20) * 2 = 140.
    pixels = QRectF(from.x * px, (whole.height - from.y - from.height) * py, from.width * px,
                    from.height * py);
    return true;
}

void placeUprightYUp(QTransform& transform, const RectD& to, double angle, PointD centre) {
    if (angle != 0) {
        transform.translate(centre.x, centre.y);
        transform.rotate(angle);
        transform.translate(-centre.x, -centre.y);
    }
    // Upright in y-up coordinates: flip about the target's own top edge.
    transform.translate(to.x, to.y + to.height);
    // This second flip cancels the y-up one, so the caller draws from (0, 0) at the target's
    // top-left corner, downwards.
    transform.scale(1, -1);
}

void drawImageYUp(QPainter& painter, const QImage& picture, QSizeF pictureSize, RectD target,
                  std::optional<RectD> source, double angle, PointD centre,
                  QPainter::CompositionMode mode, double fraction) {
    RectD to;
    QRectF pixels;
    if (!imageYUpPlacement(picture, pictureSize, target, source, to, pixels)) return;

    painter.save();
    painter.setCompositionMode(mode);
    painter.setOpacity(fraction);
    // Starts from the painter's current transform, so a rotation already set by the caller still
    // applies.
    QTransform transform = painter.worldTransform();
    placeUprightYUp(transform, to, angle, centre);
    painter.setWorldTransform(transform);
    painter.drawImage(QRectF(0, 0, to.width, to.height), picture, pixels);
    painter.restore();
}

} // namespace tessora
