/*
 * Turns a picture into its shadow: renderShadow paints it into a larger bitmap, lifts the alpha
 * out into a byte plane, lets blurAlphaPlane soften it, and writes the tinted result back into the
 * same bitmap. The blur is separable, so boxLine serves both rows and columns through its stride.
 * Nothing is kept between calls.
 */
#include "tiles/TileShadow.h"

#include "pictures/PictureIO.h"
#include "platform/Log.h"
#include "tiles/YUpPainting.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace tessora {

namespace {

// Widths of three boxes whose sequence has about the variance of the Gaussian.
std::array<int, 3> boxWidths(double sigma) {
    // For sigma 3 the ideal width is 6.08, so the odd widths around it are 5 and 7, and a count of
    // 1.5 rounds to two narrow boxes: 5, 5, 7. Widths stay odd so that each box centres on a
    // pixel.
    constexpr int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    lower = std::max(lower, 1);
    const int upper = lower + 2;
    const double lowerCount =
        (12 * sigma * sigma - n * lower * lower - 4.0 * n * lower - 3 * n) / (-4.0 * lower - 4);
    const long m = std::lround(lowerCount);
    std::array<int, 3> widths{};
    for (int i = 0; i < n; ++i)
        widths[i] = i < m ? lower : upper;
    return widths;
}

// One box pass over `count` values `stride` apart, starting at `first`.
void boxLine(const quint8* in, quint8* out, int count, qsizetype stride, int radius) {
    // A running sum makes the cost independent of the radius. It divides by the full width even at
    // the ends, so missing neighbours count as 0. `in` and `out` must not overlap: values leaving
    // the window are read after their position in `out` was written.
    const int width = 2 * radius + 1;
    int sum = 0;
    for (int i = 0; i <= std::min(radius, count - 1); ++i)
        sum += in[i * stride];
    for (int i = 0; i < count; ++i) {
        out[i * stride] = quint8((sum + width / 2) / width);
        const int entering = i + radius + 1;
        const int leaving = i - radius;
        if (entering < count) sum += in[entering * stride];
        if (leaving >= 0) sum -= in[leaving * stride];
    }
}

} // namespace

void blurAlphaPlane(std::vector<quint8>& plane, int width, int height, double sigma) {
    if (width < 1 || height < 1 || !(sigma > 0) || plane.size() < size_t(width) * size_t(height))
        return;
    std::vector<quint8> scratch(plane.size());
    for (int boxWidth : boxWidths(sigma)) {
        const int radius = (boxWidth - 1) / 2;
        // A box one pixel wide changes nothing. Skipping it is sound because every pass ends with
        // its result back in `plane`.
        if (radius < 1) continue;
        for (int row = 0; row < height; ++row)
            boxLine(plane.data() + qsizetype(row) * width, scratch.data() + qsizetype(row) * width,
                    width, 1, radius);
        for (int column = 0; column < width; ++column)
            boxLine(scratch.data() + column, plane.data() + column, height, width, radius);
    }
}

ShadowImage renderShadow(const ArgbBitmap& picture, double width, double height, double blurRadius,
                         const QColor& colour) {
    if (picture.isNull() || !(width >= 1) || !(height >= 1)) return {};
    // A desktop shadow's blur radius spans about two standard deviations.
    const double sigma = std::max(blurRadius, 0.0) / 2;
    // Three sigmas exceed the reach of the three boxes: a blur radius of 6 gives sigma 3 and
    // margin 10, while the box radii add up to 2 + 2 + 3 = 7.
    const int margin = int(std::ceil(3 * sigma)) + 1;
    const double fullWidth = std::ceil(width) + 2.0 * margin;
    const double fullHeight = std::ceil(height) + 2.0 * margin;
    if (!pictureSizeAllowed(qint64(std::min(fullWidth, 1e12)), qint64(std::min(fullHeight, 1e12)),
                            QStringLiteral("renderShadow"), QStringLiteral("a shadow")))
        return {};
    const int w = int(fullWidth);
    const int h = int(fullHeight);
    ArgbBitmap mask = ArgbBitmap::create(w, h);
    if (mask.isNull()) return {};
    {
        // Scoped so that painting has ended before the pixels are read.
        QPainter painter;
        beginYUpPainting(painter, mask);
        drawImageYUp(painter, picture, RectD{double(margin), double(margin), width, height});
    }

    std::vector<quint8> alpha(size_t(w) * size_t(h));
    const auto* words = reinterpret_cast<const quint32*>(mask.constBits());
    for (size_t i = 0; i < alpha.size(); ++i)
        alpha[i] = quint8(words[i] >> 24);
    blurAlphaPlane(alpha, w, h, sigma);

    const QRgb tint = qPremultiply(colour.rgba());
    const quint32 ta = qAlpha(tint), tr = qRed(tint), tg = qGreen(tint), tb = qBlue(tint);
    auto* out = reinterpret_cast<quint32*>(mask.bits());
    for (size_t i = 0; i < alpha.size(); ++i) {
        const quint32 a = alpha[i];
        // Scaling all four premultiplied channels by the same coverage keeps each colour at or
        // below its alpha. Tint alpha 102 at coverage 128 gives 51.
        const auto scaled = [a](quint32 v) { return (v * a + 127) / 255; };
        out[i] = (scaled(ta) << 24) | (scaled(tr) << 16) | (scaled(tg) << 8) | scaled(tb);
    }
    return {mask, margin};
}

} // namespace tessora
