#include "tiles/TileTarget.h"

#include "pictures/PictureIO.h"
#include "platform/Log.h"
#include "tiles/YUpPainting.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>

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

// The part of the main image under a tile (its bounds turned by `angle`, in main-image
// units) and where it lands on a y-up width x height canvas before it is turned back.
struct MainImagePiece {
    RectD source;
    RectD target;
};

MainImagePiece mainImagePiece(double sx, double sy, const RectD& bounds, double angle, double width,
                              double height) {
    return {scaleRect(rotatedBoundingRect(bounds, angle), sx, sy),
            rotatedBoundingRect(aspectFillRect(RectD{0, 0, width, height}, bounds.size()), angle)};
}

// Draws the part of the main image under a tile into the whole of a y-up width x height
// canvas, turned back so the tile's own frame is upright.
void drawMainImagePiece(QPainter& painter, const ImageObject& mainImage, double sx, double sy,
                        const RectD& bounds, double angle, double width, double height,
                        QPainter::CompositionMode mode) {
    const MainImagePiece piece = mainImagePiece(sx, sy, bounds, angle, width, height);
    drawImageYUp(painter, mainImage, piece.target, piece.source, -angle,
                 PointD{width / 2, height / 2}, mode, 1);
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

namespace {

const QString kTargetOperation = QStringLiteral("backgroundImage");

// The target's size in pixels: the bounds rounded.
SizeD targetSize(const RectD& bounds) {
    return {double(std::lround(bounds.width)), double(std::lround(bounds.height))};
}

// Red marks what lies beyond the main image, so that matching does not mistake it for a
// dark part of the picture.
void fillTargetRed(ArgbBitmap& bitmap) {
    std::fill_n(reinterpret_cast<quint32*>(bitmap.bits()),
                qsizetype(bitmap.width()) * qsizetype(bitmap.height()), 0xffff0000u);
}

// True when every pixel of the bitmap is opaque.
bool allOpaque(const ArgbBitmap& bitmap) {
    const auto* words = reinterpret_cast<const quint32*>(bitmap.constBits());
    const qsizetype count = qsizetype(bitmap.width()) * bitmap.height();
    quint32 alpha = 0xff000000u;
    for (qsizetype i = 0; i < count; ++i)
        alpha &= words[i];
    return alpha == 0xff000000u;
}

} // namespace

std::optional<ImageObject> tileTargetImage(const std::optional<ImageObject>& mainImage,
                                           SizeD canvasSize, const RectD& bounds, float angle) {
    if (!mainImage) return std::nullopt;
    double sx = 0, sy = 0;
    if (!mainImageScale(*mainImage, canvasSize, sx, sy, kTargetOperation)) return std::nullopt;
    const SizeD size = targetSize(bounds);
    const double w = size.width, h = size.height;
    ArgbBitmap bitmap = tileBitmap(w, h, bounds, kTargetOperation, QStringLiteral("target"));
    if (bitmap.isNull()) return std::nullopt;
    fillTargetRed(bitmap);
    paintInBands(bitmap, [&](QPainter& painter) {
        drawMainImagePiece(painter, *mainImage, sx, sy, bounds, angle, w, h,
                           QPainter::CompositionMode_SourceAtop);
    });
    return ImageObject(std::move(bitmap));
}

TileTargetPainter::TileTargetPainter() = default;

TileTargetPainter::~TileTargetPainter() = default;

void TileTargetPainter::release() {
    painter_.reset();
    canvas_ = {};
}

const ArgbBitmap* TileTargetPainter::paint(const ImageObject& mainImage, SizeD canvasSize,
                                           const RectD& bounds, float angle) {
    double sx = 0, sy = 0;
    if (!mainImageScale(mainImage, canvasSize, sx, sy, kTargetOperation)) return nullptr;
    const SizeD size = targetSize(bounds);
    const double w = size.width, h = size.height;
    if (canvas_.isNull() || double(canvas_.width()) != w || double(canvas_.height()) != h ||
        !canvas_.qImage().isDetached()) {
        release();
        canvas_ = tileBitmap(w, h, bounds, kTargetOperation, QStringLiteral("target"));
        if (canvas_.isNull()) return nullptr;
        painter_ = std::make_unique<QPainter>(canvas_.paintDevice());
    }
    fillTargetRed(canvas_);
    const QImage& picture = mainImage.bitmap().qImage();
    if (picture.cacheKey() != pictureKey_) {
        pictureKey_ = picture.cacheKey();
        pictureOpaque_ = allOpaque(mainImage.bitmap());
    }

    // What drawMainImagePiece does in each band of tileTargetImage, with the transforms
    // built as the painter would build them: the same pixels without saving and restoring
    // the painter's state, which costs locks that every painting thread shares.
    const MainImagePiece piece = mainImagePiece(sx, sy, bounds, angle, w, h);
    RectD to;
    QRectF pixels;
    if (!imageYUpPlacement(picture, mainImage.size(), piece.target, piece.source, to, pixels))
        return &canvas_;
    QTransform transform = yUpTransform(h);
    placeUprightYUp(transform, to, -double(angle), PointD{w / 2, h / 2});

    QPainter& painter = *painter_;
    for (int top = 0; top < canvas_.height(); top += kBandRows) {
        // The clip is in device pixels: set with no transform.
        painter.resetTransform();
        painter.setClipRect(
            QRect(0, top, canvas_.width(), std::min(kBandRows, canvas_.height() - top)));
        painter.setWorldTransform(transform);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // On the opaque red, an opaque picture's pixels land as they are in either mode
        // (x * 255 / 255 is exact in the blend), and a plain copy costs far less.
        painter.setCompositionMode(pictureOpaque_ ? QPainter::CompositionMode_Source
                                                  : QPainter::CompositionMode_SourceAtop);
        painter.setOpacity(1);
        painter.drawImage(QRectF(0, 0, to.width, to.height), picture, pixels);
    }
    return &canvas_;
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
