/*
 * Resizes and crops image objects by working out a target size or a cut window and passing the
 * pixels to scaleArgbBitmap. The image functions first check that there is a bitmap, then go
 * through scaleBitmapWithPreShrink, which chooses between one resampling step and two, and wrap
 * the result in a new ImageObject. No state is kept between calls. A failure travels back as a
 * null bitmap and leaves here as an empty optional.
 */
#include "pictures/PictureScaling.h"

#include "pictures/BitmapConversions.h"
#include "pictures/Scaling.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessora {

namespace {

// Rounds half away from zero into the int range; not-a-number gives 0.
int roundedToInt(double value) {
    // An infinity goes to the int limit of its sign. Not-a-number fails both comparisons and ends
    // as 0; std::clamp would let it through to the conversion.
    if (!std::isfinite(value))
        return value > 0 ? std::numeric_limits<int>::max()
                         : (value < 0 ? std::numeric_limits<int>::min() : 0);
    // Both int limits are exact as doubles, so clamping first keeps std::lround within int: 2.5
    // gives 3, -2.5 gives -3 and 1e12 gives the largest int.
    constexpr double top = double(std::numeric_limits<int>::max());
    constexpr double bottom = double(std::numeric_limits<int>::min());
    return int(std::lround(std::clamp(value, bottom, top)));
}

// A null bitmap, the sign of a failed scale, becomes an empty optional here, so callers can pass
// on a scaling result unchecked.
std::optional<ImageObject> premultipliedImage(ArgbBitmap bitmap) {
    if (bitmap.isNull()) return std::nullopt;
    bitmap.premultiply(); // 1:1 keeps a straight source as it is
    return ImageObject(std::move(bitmap));
}

bool holdsBitmap(const ImageObject& image, const char* operation) {
    if (image.hasBitmap()) return true;
    logMessage(QLatin1String(operation) + QStringLiteral(": the image holds no picture"));
    return false;
}

} // namespace

ArgbBitmap scaleBitmapWithPreShrink(const ArgbBitmap& source, int width, int height,
                                    QSize ruleSourceSize) {
    // A default QSize is (-1, -1) and so not valid, which selects the source's own size.
    const QSize rule = ruleSourceSize.isValid() ? ruleSourceSize : source.size();
    if (!preShrinkApplies(rule.width(), rule.height(), width, height))
        return scaleArgbBitmap(source, width, height);
    // 1000 x 800 going to 100 x 75 passes through 160 x 160; going to 200 x 150 it is scaled
    // directly, and so is a 160 x 800 source whatever the target.
    const ArgbBitmap intermediate = scaleArgbBitmap(source, kPreShrinkSide, kPreShrinkSide);
    if (intermediate.isNull()) return {};
    return scaleArgbBitmap(intermediate, width, height);
}

std::optional<ImageObject> scaleImageToSize(const ImageObject& image, qint32 width, qint32 height) {
    if (!holdsBitmap(image, "scaleImageToSize")) return std::nullopt;
    return premultipliedImage(scaleBitmapWithPreShrink(image.bitmap(), width, height));
}

std::optional<ImageObject> scaleImageToFitSize(const ImageObject& image, qint32 boxWidth,
                                               qint32 boxHeight) {
    if (!holdsBitmap(image, "scaleImageToFitSize")) return std::nullopt;
    const ArgbBitmap& source = image.bitmap();
    // Box sides below 1 count as 1, which keeps the factor above zero. A 400 x 300 picture in a
    // 100 x 100 box has the ratios 0.25 and 0.333; 0.25 wins and gives 100 x 75.
    const float factor = std::min(float(std::max(boxWidth, 1)) / float(source.width()),
                                  float(std::max(boxHeight, 1)) / float(source.height()));
    // Very flat pictures need the lower bound: 1000 x 2 in a 100 x 100 box gives a height of 0.2,
    // which rounds to 0 and is raised to 1.
    const int width = std::max(1, roundedToInt(double(float(source.width()) * factor)));
    const int height = std::max(1, roundedToInt(double(float(source.height()) * factor)));
    return premultipliedImage(scaleBitmapWithPreShrink(source, width, height));
}

std::optional<ImageObject> scaleImageToSizeNormalized(const ImageObject& image, qint32 width,
                                                      qint32 height) {
    if (!holdsBitmap(image, "scaleImageToSizeNormalized")) return std::nullopt;
    const ArgbBitmap normalized = argbBitmapRep(image.bitmap().qImage());
    if (normalized.isNull()) return std::nullopt;
    return premultipliedImage(scaleBitmapWithPreShrink(normalized, width, height));
}

std::optional<ImageObject> cropAndScaleImage(const ImageObject& image, qint32 width, qint32 height,
                                             QRectF rect) {
    if (!holdsBitmap(image, "cropAndScaleImage")) return std::nullopt;
    const ArgbBitmap& source = image.bitmap();
    const int x = roundedToInt(rect.x());
    const int y = roundedToInt(rect.y());
    const int rectWidth = roundedToInt(rect.width());
    const int rectHeight = roundedToInt(rect.height());
    // y up from the bottom edge to rows counted from the top; in 64 bits, since the
    // rectangle comes from outside and may be anything.
    const qint64 top = qint64(source.height()) - rectHeight - y;
    // For a 100 x 80 picture and the rectangle (10, 20, 30, 40), top is 80 - 40 - 20 = 20, so
    // columns 10 to 39 and rows 20 to 59 are cut.
    const qint64 left = std::max<qint64>(x, 0);
    const qint64 right = std::min<qint64>(qint64(x) + rectWidth, source.width());
    const qint64 upper = std::max<qint64>(top, 0);
    const qint64 lower = std::min<qint64>(top + rectHeight, source.height());
    // Rectangles with a zero or negative side end here too, as do those that merely touch an edge.
    if (right <= left || lower <= upper) {
        logMessage(QStringLiteral("cropAndScaleImage: the rectangle (%1, %2, %3, %4) lies "
                                  "outside the picture of %5 x %6 pixels")
                       .arg(rect.x())
                       .arg(rect.y())
                       .arg(rect.width())
                       .arg(rect.height())
                       .arg(source.width())
                       .arg(source.height()));
        return std::nullopt;
    }
    // The narrowing to int loses nothing, since all four bounds now lie between 0 and the
    // picture's sides.
    const QRect window(int(left), int(upper), int(right - left), int(lower - upper));
    const ArgbBitmap cut = window == QRect(QPoint(0, 0), source.size())
                               ? source
                               : ArgbBitmap::adopt(source.qImage().copy(window));
    if (cut.isNull()) {
        logMessage(QStringLiteral("cropAndScaleImage: can not cut the picture"));
        return std::nullopt;
    }
    // Judging the rule on the whole picture matters for small cuts: 100 x 100 pixels cut from 1000
    // x 800 for a 50 x 50 target still pass through 160 x 160.
    ArgbBitmap scaled = scaleBitmapWithPreShrink(cut, width, height, source.size());
    if (scaled.isNull()) return std::nullopt;
    return ImageObject(std::move(scaled));
}

} // namespace tessora
