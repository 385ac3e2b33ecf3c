#include "tiles/TileTarget.h"

#include "pictures/PictureIO.h"
#include "platform/Log.h"
#include "tiles/YUpPainting.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tessora {

namespace {

// Main-image units per canvas unit. False, logged, when either size is unusable.
bool mainImageScale(const ImageObject& mainImage, SizeD canvasSize, double& sx, double& sy,
                    const QString& operation) {
    const QSizeF size = mainImage.size();
    if (!mainImage.hasBitmap() || !(canvasSize.width > 0) || !(canvasSize.height > 0) ||
        !(size.width() > 0) || !(size.height() > 0)) {
        logMessage(operation + QStringLiteral(": no usable main image or canvas size"));
        return false;
    }
    sx = size.width() / canvasSize.width;
    sy = size.height() / canvasSize.height;
    return true;
}

// Draws the part of the main image under a tile (its bounds turned by `angle`) into the
// whole of a y-up width x height canvas, turned back so the tile's own frame is upright.
void drawMainImagePiece(QPainter& painter, const ImageObject& mainImage, double sx, double sy,
                        const RectD& bounds, double angle, double width, double height,
                        QPainter::CompositionMode mode) {
    const RectD source = scaleRect(rotatedBoundingRect(bounds, angle), sx, sy);
    const RectD target =
        rotatedBoundingRect(aspectFillRect(RectD{0, 0, width, height}, bounds.size()), angle);
    drawImageYUp(painter, mainImage, target, source, -angle, PointD{width / 2, height / 2}, mode,
                 1);
}

// Qt's raster engine hands a blend of 96 spans or more to its global thread pool, unless
// it already runs on a thread of that pool, and the two ways give different pixels (and
// cost a hand-over between threads each time). The pieces of the main image are painted
// in bands of a few rows, with aliased edges (one span a row), so that no blend reaches
// that size: a piece comes out the same on every thread and stays on the calling one.
constexpr int kBandRows = 32;

template <class Draw> void paintInBands(ArgbBitmap& bitmap, Draw draw) {
    for (int top = 0; top < bitmap.height(); top += kBandRows) {
        QPainter painter;
        painter.begin(bitmap.paintDevice());
        painter.setClipRect(
            QRect(0, top, bitmap.width(), std::min(kBandRows, bitmap.height() - top)));
        painter.setWorldTransform(yUpTransform(bitmap.height()));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        draw(painter);
    }
}

// A bitmap for a tile of w x h pixels; null, logged, for a size below one pixel or over
// the limit.
ArgbBitmap tileBitmap(double w, double h, const RectD& bounds, const QString& operation,
                      const QString& what) {
    if (!(w >= 1) || !(h >= 1)) {
        logMessage(operation + QStringLiteral(": no %1 for a tile of %2 x %3")
                                   .arg(what)
                                   .arg(bounds.width)
                                   .arg(bounds.height));
        return {};
    }
    // Held below 1e12 before the conversion: a double beyond qint64 has no integer value.
    if (!pictureSizeAllowed(qint64(std::min(w, 1e12)), qint64(std::min(h, 1e12)), operation,
                            QStringLiteral("the ") + what))
        return {};
    return ArgbBitmap::create(int(w), int(h));
}

} // namespace

std::optional<ImageObject> tileTargetImage(const std::optional<ImageObject>& mainImage,
                                           SizeD canvasSize, const RectD& bounds, float angle) {
    const QString operation = QStringLiteral("backgroundImage");
    if (!mainImage) return std::nullopt;
    double sx = 0, sy = 0;
    if (!mainImageScale(*mainImage, canvasSize, sx, sy, operation)) return std::nullopt;
    const double w = double(std::lround(bounds.width));
    const double h = double(std::lround(bounds.height));
    ArgbBitmap bitmap = tileBitmap(w, h, bounds, operation, QStringLiteral("target"));
    if (bitmap.isNull()) return std::nullopt;
    // Red marks what lies beyond the main image, so that matching does not mistake it
    // for a dark part of the picture.
    std::fill_n(reinterpret_cast<quint32*>(bitmap.bits()), qsizetype(w) * qsizetype(h),
                0xffff0000u);
    paintInBands(bitmap, [&](QPainter& painter) {
        drawMainImagePiece(painter, *mainImage, sx, sy, bounds, angle, w, h,
                           QPainter::CompositionMode_SourceAtop);
    });
    return ImageObject(std::move(bitmap));
}

std::optional<ImageObject> tileUnderlayImage(const std::optional<ImageObject>& mainImage,
                                             SizeD canvasSize, const RectD& bounds, float angle,
                                             const std::optional<ImageObject>& mask, bool round) {
    const QString operation = QStringLiteral("underlayedImageWithImage");
    if (!mainImage) return std::nullopt;
    double sx = 0, sy = 0;
    if (!mainImageScale(*mainImage, canvasSize, sx, sy, operation)) return std::nullopt;
    const double w = std::trunc(bounds.width);
    const double h = std::trunc(bounds.height);
    ArgbBitmap bitmap = tileBitmap(w, h, bounds, operation, QStringLiteral("piece"));
    if (bitmap.isNull()) return std::nullopt;
    paintInBands(bitmap, [&](QPainter& painter) {
        // Only the mask's alpha matters: the main image lands where it is opaque.
        if (round) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            painter.drawEllipse(QRectF(0, 0, w, h));
            painter.restore();
        } else if (mask && mask->hasBitmap()) {
            drawImageYUp(painter, *mask, RectD{0, 0, w, h});
        }
        drawMainImagePiece(painter, *mainImage, sx, sy, bounds, angle, w, h,
                           QPainter::CompositionMode_SourceAtop);
    });
    return ImageObject(std::move(bitmap), QSizeF(bounds.width, bounds.height));
}

ArgbBitmap tileBackgroundPiece(const ImageObject& mainImage, SizeD canvasSize, const RectD& bounds,
                               float angle, int width, int height, const QString& operation) {
    double sx = 0, sy = 0;
    if (!mainImageScale(mainImage, canvasSize, sx, sy, operation)) return {};
    ArgbBitmap background = ArgbBitmap::create(width, height);
    if (background.isNull()) return {};
    paintInBands(background, [&](QPainter& painter) {
        drawMainImagePiece(painter, mainImage, sx, sy, bounds, angle, width, height,
                           QPainter::CompositionMode_SourceOver);
    });
    return background;
}

} // namespace tessora
