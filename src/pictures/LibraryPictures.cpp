#include "pictures/LibraryPictures.h"

#include "pictures/BitmapConversions.h"
#include "pictures/PictureIO.h"
#include "pictures/PictureLoading.h"
#include "pictures/PictureScaling.h"
#include "pictures/Scaling.h"
#include "platform/Log.h"
#include "platform/RegularFiles.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessora {

namespace {

int roundedToInt(double value) {
    if (std::isnan(value)) return 0;
    constexpr double top = double(std::numeric_limits<int>::max());
    constexpr double bottom = double(std::numeric_limits<int>::min());
    return int(std::lround(std::clamp(value, bottom, top)));
}

// Where a layout puts the cut: column 0 left, 1 centre, 2 right; row 0 top, 1 middle,
// 2 bottom. -1 for the corner layout (9, and values outside 0 to 10).
struct Placement {
    int column = -1;
    int row = -1;
};

Placement placementOf(qint32 layout) {
    if (layout < 0 || layout > 8) return {};
    return {layout % 3, layout / 3};
}

// Where a cut of length `cut` starts along a side of length `full` that keeps `margin` at
// both ends: at the margin (0), centred (1) or against the far margin (2). In whole pixels
// for the decoded thumbnail, in single precision for the stored source rectangle.
template <class T> T placeAlong(int position, T full, T cut, T margin) {
    return position == 0 ? margin : position == 1 ? (full - cut) / T(2) : full - cut - margin;
}

bool settingsUsable(const char* operation, qint32 ratioA, qint32 ratioB, qint32 thumbWidth,
                    float margin) {
    if (ratioA >= 1 && ratioB >= 1 && thumbWidth >= 1 && std::isfinite(margin) && margin >= 0.0f &&
        margin < 100.0f)
        return true;
    logMessage(QLatin1String(operation) +
               QStringLiteral(": refused ratio %1:%2, width %3, margin %4")
                   .arg(ratioA)
                   .arg(ratioB)
                   .arg(thumbWidth)
                   .arg(double(margin)));
    return false;
}

// A stored source rectangle and shown size a cut can be made from.
bool sourceUsable(QRectF rect, QSizeF shownSize) {
    return rect.width() > 0 && rect.height() > 0 && shownSize.width() > 0 &&
           shownSize.height() > 0 && std::isfinite(rect.x()) && std::isfinite(rect.y()) &&
           std::isfinite(rect.width()) && std::isfinite(rect.height()) &&
           std::isfinite(shownSize.width()) && std::isfinite(shownSize.height());
}

// The shared end of the two full-resolution loaders: the picture at `path` decoded at
// the scale that brings `rect` (pixels of the shown picture of `shownSize`) to at least
// width x height, but never above its full size; the rectangle cut out and fitted into
// width x height, enlarged there when the place needs more than the file has. So the
// decode is never larger than the file's picture, and only the fitted result needs to
// fit the picture limit. `*outside` is set when the rectangle misses the picture.
std::optional<ImageObject> loadCutAtSize(const QString& path, QRectF rect, QSizeF shownSize,
                                         qint32 width, qint32 height, const char* operation,
                                         bool* outside) {
    const auto refuse = [&](const QString& why) {
        logMessage(QLatin1String(operation) + QStringLiteral(": ") + why);
        return std::optional<ImageObject>();
    };
    const float k = std::min(
        1.0f, std::max(float(width) / float(rect.width()), float(height) / float(rect.height())));
    const int decodeWidth = std::max(1, roundedToInt(double(float(shownSize.width()) * k)));
    const int decodeHeight = std::max(1, roundedToInt(double(float(shownSize.height()) * k)));
    if (!pictureSizeAllowed(decodeWidth, decodeHeight, QLatin1String(operation),
                            QStringLiteral("the decode of '%1'").arg(path)))
        return std::nullopt;

    qint32 reportedWidth = -1;
    qint32 reportedHeight = -1;
    std::optional<ImageObject> picture =
        loadOrientedJpegForBox(path, decodeWidth, decodeHeight, reportedWidth, reportedHeight);
    if (!picture) {
        if (reportedWidth != -1 || reportedHeight != -1) return std::nullopt; // damaged JPEG
        const std::optional<ImageObject> whole = loadImageViaBitmapRepToScale(path);
        if (!whole) return std::nullopt;
        picture = scaleImageToSize(*whole, decodeWidth, decodeHeight);
        if (!picture) return std::nullopt;
    }

    // The rectangle scaled by what was really decoded over the size it refers to, so a
    // picture changed since it was indexed is still cut inside its bounds.
    const ArgbBitmap& decoded = picture->bitmap();
    const double kx = double(decoded.width()) / shownSize.width();
    const double ky = double(decoded.height()) / shownSize.height();
    // Each held within +-2^29 in double before it becomes a whole pixel: no picture is that
    // large, and the rectangle's far edge then still fits an int (a stored 1e300 would
    // overflow it).
    const auto pixel = [](double value) {
        constexpr double kFar = double(1 << 29);
        return roundedToInt(std::clamp(value, -kFar, kFar));
    };
    const QRect wanted(pixel(rect.x() * kx), pixel(rect.y() * ky), pixel(rect.width() * kx),
                       pixel(rect.height() * ky));
    const QRect cutRect = wanted.intersected(QRect(QPoint(0, 0), decoded.size()));
    if (cutRect.isEmpty()) {
        *outside = true;
        return refuse(
            QStringLiteral("the source rectangle lies outside the picture '%1'").arg(path));
    }
    const ArgbBitmap cut = cutRect == QRect(QPoint(0, 0), decoded.size())
                               ? decoded
                               : ArgbBitmap::adopt(decoded.qImage().copy(cutRect));
    if (cut.isNull()) return refuse(QStringLiteral("can not cut the picture '%1'").arg(path));

    const double s = std::min(double(width) / cut.width(), double(height) / cut.height());
    const int fittedWidth = std::max(1, roundedToInt(cut.width() * s));
    const int fittedHeight = std::max(1, roundedToInt(cut.height() * s));
    if (!pictureSizeAllowed(fittedWidth, fittedHeight, QLatin1String(operation),
                            QStringLiteral("the picture of '%1' for the place").arg(path)))
        return std::nullopt;
    ArgbBitmap fitted = scaleArgbBitmap(cut, fittedWidth, fittedHeight);
    if (fitted.isNull()) return std::nullopt;
    return ImageObject(std::move(fitted));
}

// The cut of the file at `path` for the place, or the stored picture `fallback` gives
// (the thumbnail, the tile's own picture) when the file is gone or the stored
// rectangle can not be cut from it: a record or tile whose rectangle is unusable is as
// good as one whose file is missing.
template <class Fallback>
std::optional<ImageObject> cutOrFallback(const QString& path, QRectF rect, QSizeF shownSize,
                                         qint32 width, qint32 height, const char* operation,
                                         const Fallback& fallback) {
    if (!isRegularFile(path)) return fallback();
    if (!sourceUsable(rect, shownSize)) {
        logMessage(QLatin1String(operation) +
                   QStringLiteral(": no usable source rectangle for '%1'; the stored picture "
                                  "serves")
                       .arg(path));
        return fallback();
    }
    bool outside = false;
    std::optional<ImageObject> cut =
        loadCutAtSize(path, rect, shownSize, width, height, operation, &outside);
    return outside ? fallback() : cut;
}

} // namespace

std::optional<ImageObject> makeLibraryThumbnail(const QString& path, qint32 ratioA, qint32 ratioB,
                                                qint32 thumbWidth, qint32 layout,
                                                float marginPercent, qint32& fullWidth,
                                                qint32& fullHeight) {
    fullWidth = -1;
    fullHeight = -1;
    if (!settingsUsable("makeLibraryThumbnail", ratioA, ratioB, thumbWidth, marginPercent))
        return std::nullopt;

    const float heightF = float(ratioB) * (float(thumbWidth) / float(ratioA));
    const int thumbHeight = int(heightF);
    // Both sides as (side x 100) / (100 - m): a precomputed factor rounds differently
    // (62.5 would become 62.499996 and round down).
    const int boxWidth =
        roundedToInt(double(float(thumbWidth) * 100.0f / (100.0f - marginPercent)));
    const int boxHeight = roundedToInt(double(heightF * 100.0f / (100.0f - marginPercent)));
    if (thumbHeight < 1 || boxWidth < 1 || boxHeight < 1 ||
        !pictureSizeWithinLimit(boxWidth, boxHeight)) {
        logMessage(QStringLiteral("makeLibraryThumbnail: refused a thumbnail of %1 x %2 pixels "
                                  "in a box of %3 x %4")
                       .arg(thumbWidth)
                       .arg(thumbHeight)
                       .arg(boxWidth)
                       .arg(boxHeight));
        return std::nullopt;
    }
    const int offsetX = std::max(0, (boxWidth - thumbWidth) / 2);
    const int offsetY = std::max(0, (boxHeight - thumbHeight) / 2);

    qint32 width = -1;
    qint32 height = -1;
    std::optional<ImageObject> picture =
        loadOrientedJpegForBox(path, boxWidth, boxHeight, width, height);
    if (!picture && width == -1 && height == -1) {
        // Not for the fast path: the whole picture, as stored, scaled to cover the box.
        const std::optional<ImageObject> whole = loadImageViaBitmapRepToScale(path);
        if (whole) {
            width = whole->bitmap().width();
            height = whole->bitmap().height();
            const float cover = float(boxWidth) / float(boxHeight) > float(width) / float(height)
                                    ? float(boxWidth) / float(width)
                                    : float(boxHeight) / float(height);
            picture = scaleImageToSize(*whole, std::max(1, roundedToInt(double(width * cover))),
                                       std::max(1, roundedToInt(double(height * cover))));
        }
    }
    if (!picture) return std::nullopt;
    fullWidth = width;
    fullHeight = height;
    if (width <= 0 || height <= 0) return std::nullopt;

    const ArgbBitmap& decoded = picture->bitmap();
    const int pw = decoded.width();
    const int ph = decoded.height();
    ArgbBitmap thumbnail;
    if (layout == kThumbLayoutSqueezed) {
        const QRect inside = QRect(offsetX, offsetY, pw - 2 * offsetX, ph - 2 * offsetY)
                                 .intersected(QRect(0, 0, pw, ph));
        const ArgbBitmap area = inside.isEmpty() || inside == QRect(0, 0, pw, ph)
                                    ? decoded
                                    : ArgbBitmap::adopt(decoded.qImage().copy(inside));
        thumbnail = scaleArgbBitmap(area, thumbWidth, thumbHeight);
    } else {
        const Placement place = placementOf(layout);
        int column = 0;
        int row = 0;
        if (place.column >= 0) {
            column = placeAlong(place.column, pw, thumbWidth, offsetX);
            row = placeAlong(place.row, ph, thumbHeight, offsetY);
        }
        // The decode covers the box, so the window fits; keep it inside regardless.
        column = std::clamp(column, 0, std::max(0, pw - thumbWidth));
        row = std::clamp(row, 0, std::max(0, ph - thumbHeight));
        thumbnail =
            ArgbBitmap::adopt(decoded.qImage().copy(QRect(column, row, thumbWidth, thumbHeight)));
    }
    if (thumbnail.isNull()) {
        logMessage(QStringLiteral("EpegWrapper: unable to create image"));
        return std::nullopt;
    }
    return ImageObject(std::move(thumbnail));
}

QRectF libraryThumbnailSourceRect(qint32 ratioA, qint32 ratioB, qint32 layout, qint32 fullWidth,
                                  qint32 fullHeight, float marginPercent) {
    if (!settingsUsable("libraryThumbnailSourceRect", ratioA, ratioB, 1, marginPercent)) return {};
    if (fullWidth < 1 || fullHeight < 1) {
        logMessage(QStringLiteral("libraryThumbnailSourceRect: refused a picture of %1 x %2 "
                                  "pixels")
                       .arg(fullWidth)
                       .arg(fullHeight));
        return {};
    }
    const float w = float(fullWidth);
    const float h = float(fullHeight);
    const float a = float(ratioA);
    const float b = float(ratioB);
    const float usableWidth = (100.0f - marginPercent) * (w / 100.0f);
    const float usableHeight = (100.0f - marginPercent) * (h / 100.0f);
    const float marginX = std::max(0.0f, (w - usableWidth) * 0.5f);
    const float marginY = std::max(0.0f, (h - usableHeight) * 0.5f);
    if (layout == kThumbLayoutSqueezed) return QRectF(marginX, marginY, usableWidth, usableHeight);

    const float k = a / b > usableWidth / usableHeight ? usableWidth / a : usableHeight / b;
    const float cutWidth = k * a;
    const float cutHeight = k * b;
    const Placement place = placementOf(layout);
    float x = 0.0f;
    float y = 0.0f;
    if (place.column >= 0) {
        x = placeAlong(place.column, w, cutWidth, marginX);
        y = placeAlong(place.row, h, cutHeight, marginY);
    }
    return QRectF(std::max(0.0f, x), std::max(0.0f, y), cutWidth, cutHeight);
}

std::optional<ImageObject> loadIndexedPictureAtSize(const std::optional<ImageObject>& thumbnail,
                                                    const QString& picName,
                                                    const QString& largerImagePath, QRectF picRect,
                                                    QSizeF picSize, qint32 width, qint32 height) {
    if (width < 1 || height < 1) {
        logMessage(QStringLiteral("loadLibraryPictureAtSize: refused a size of %1 x %2 pixels")
                       .arg(width)
                       .arg(height));
        return std::nullopt;
    }
    const auto scaledThumbnail = [&]() -> std::optional<ImageObject> {
        if (!thumbnail) return std::nullopt;
        return scaleImageToSize(*thumbnail, width, height);
    };
    if (thumbnail && thumbnail->hasBitmap() && thumbnail->bitmap().width() >= width)
        return scaledThumbnail();

    // The indexed file serves while its cut is wide enough; beyond that an album's
    // full-size file, when it has one.
    QString path = picName;
    if (picRect.width() < width && !largerImagePath.isEmpty()) path = largerImagePath;
    return cutOrFallback(path, picRect, picSize, width, height, "loadLibraryPictureAtSize",
                         scaledThumbnail);
}

bool layerPictureServesAtSize(const std::optional<ImageObject>& layerImage, qint32 width,
                              qint32 height) {
    return layerImage && layerImage->hasBitmap() && layerImage->bitmap().width() >= width &&
           layerImage->bitmap().height() >= height;
}

LayerFileCut loadLayerFileCutAtSize(const QString& imageName, QRectF imageSourceRect,
                                    QSizeF imageSourceSize, qint32 width, qint32 height) {
    LayerFileCut result;
    result.picture = cutOrFallback(imageName, imageSourceRect, imageSourceSize, width, height,
                                   "loadLayerPictureAtSize", [&] {
                                       result.storedPictureServes = true;
                                       return std::optional<ImageObject>();
                                   });
    return result;
}

std::optional<ImageObject> loadLayerPictureAtSize(const std::optional<ImageObject>& layerImage,
                                                  const QString& imageName, QRectF imageSourceRect,
                                                  QSizeF imageSourceSize, qint32 width,
                                                  qint32 height) {
    if (width < 1 || height < 1) {
        logMessage(QStringLiteral("loadLayerPictureAtSize: refused a size of %1 x %2 pixels")
                       .arg(width)
                       .arg(height));
        return std::nullopt;
    }
    const auto ownPicture = [&]() -> std::optional<ImageObject> {
        if (!layerImage || !layerImage->hasBitmap()) return std::nullopt;
        return scaleImageToSizeNormalized(*layerImage, width, height);
    };
    if (layerPictureServesAtSize(layerImage, width, height)) return ownPicture();
    LayerFileCut cut =
        loadLayerFileCutAtSize(imageName, imageSourceRect, imageSourceSize, width, height);
    return cut.storedPictureServes ? ownPicture() : std::move(cut.picture);
}

} // namespace tessora
