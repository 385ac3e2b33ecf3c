#include "export/SectionPainting.h"

#include "tiles/TileShadow.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessora {

namespace {

// --- Premultiplied words ----------------------------------------------------------------

// Each of the four bytes of `word` times a / 255, rounded to nearest.
inline quint32 byteMul(quint32 word, quint32 a) {
    quint32 low = (word & 0x00ff00ffu) * a + 0x00800080u;
    low = ((low + ((low >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    quint32 high = ((word >> 8) & 0x00ff00ffu) * a + 0x00800080u;
    high = (high + ((high >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
    return high | low;
}

inline void sourceOver(quint32& dst, quint32 src) {
    const quint32 alpha = src >> 24;
    if (alpha == 255) {
        dst = src;
    } else if (src != 0) {
        dst = src + byteMul(dst, 255 - alpha);
    }
}

inline quint32* rowOf(ArgbBitmap& bitmap, qint64 row) {
    return reinterpret_cast<quint32*>(bitmap.bits()) + row * bitmap.width();
}

// --- A tile's frame ---------------------------------------------------------------------

inline double coverage1(double d) {
    return d >= 0.5 ? 1.0 : d <= -0.5 ? 0.0 : d + 0.5;
}

// How much of the pixel whose centre lies at (ex, ey) in the tile's frame the rectangle
// covers: per edge the signed distance of the centre, as a box filter one pixel wide
// sees a straight edge; exact for edges along the pixel grid.
inline double rectCoverage(const RectD& r, double ex, double ey) {
    return coverage1(ex - r.x) * coverage1(r.x + r.width - ex) * coverage1(ey - r.y) *
           coverage1(r.y + r.height - ey);
}

inline quint32 coverageByte(double c) {
    return quint32(c * 255 + 0.5);
}

// The offsets dx from the centre along one row (dy fixed) for which the frame point
// k * dx + m can lie within (lo, hi); a conservative interval.
void narrow(double k, double m, double lo, double hi, double& first, double& last) {
    if (std::abs(k) < 1e-12) {
        if (!(m > lo && m < hi)) last = first - 1; // the whole row misses
        return;
    }
    double a = (lo - m) / k, b = (hi - m) / k;
    if (a > b) std::swap(a, b);
    first = std::max(first, a);
    last = std::min(last, b);
}

// Calls fn(column, ex, ey) for the pixels of `window` that the rectangle `r` of the
// placement's frame may touch, row by row; `fn` gets the row first through row(Y).
template <typename RowFn, typename PixelFn>
void forEachPixelNear(const TilePlacement& p, const RectD& r, const PixelRect& window, RowFn row,
                      PixelFn fn) {
    const PixelRect box = window.intersected(p.extent);
    if (box.isEmpty() || r.isEmpty()) return;
    const double c = p.cosine, s = p.sine;
    for (qint64 y = box.y; y < box.bottom(); ++y) {
        const double dy = (double(y) + 0.5) - p.centreY;
        const double sdy = s * dy, cdy = c * dy;
        // ex = c dx - s dy and ey = -s dx - c dy must lie within the rectangle grown by
        // half a pixel.
        double first = -1e300, last = 1e300;
        narrow(c, -sdy, r.x - 0.5, r.x + r.width + 0.5, first, last);
        narrow(-s, -cdy, r.y - 0.5, r.y + r.height + 0.5, first, last);
        if (!(last >= first)) continue;
        const qint64 x0 = std::max(box.x, qint64(std::floor(p.centreX + first - 0.5)) - 1);
        const qint64 x1 = std::min(box.right(), qint64(std::ceil(p.centreX + last - 0.5)) + 2);
        if (x0 >= x1) continue;
        row(y);
        for (qint64 x = x0; x < x1; ++x) {
            const double dx = (double(x) + 0.5) - p.centreX;
            fn(x, c * dx - sdy, -s * dx - cdy);
        }
    }
}

// A word's four bytes spread over two 64-bit values, one byte in each 32-bit half, so
// that weighted sums of up to 2^24 per byte do not spill into each other.
inline void spread(quint32 word, quint64& ag, quint64& rb) {
    ag = (quint64(word & 0xff000000u) << 8) | ((word >> 8) & 0xffu);
    rb = (quint64(word & 0x00ff0000u) << 16) | (word & 0xffu);
}

// The premultiplied picture at (sx, sy) in its pixels (centres at half-integers),
// bilinear with weights in 256ths, edges clamped.
inline quint32 samplePicture(const quint32* pixels, int width, int height, double sx, double sy) {
    const double fx = std::floor(sx), fy = std::floor(sy);
    const quint64 wx = quint64((sx - fx) * 256 + 0.5), wy = quint64((sy - fy) * 256 + 0.5);
    const long ix = long(fx), iy = long(fy);
    const auto clampIndex = [](long i, int n) { return int(i < 0 ? 0 : i >= n ? n - 1 : i); };
    const int x0 = clampIndex(ix, width), x1 = clampIndex(ix + 1, width);
    const int y0 = clampIndex(iy, height), y1 = clampIndex(iy + 1, height);
    const quint32* r0 = pixels + qsizetype(y0) * width;
    const quint32* r1 = pixels + qsizetype(y1) * width;
    quint64 ag[4], rb[4];
    spread(r0[x0], ag[0], rb[0]);
    spread(r0[x1], ag[1], rb[1]);
    spread(r1[x0], ag[2], rb[2]);
    spread(r1[x1], ag[3], rb[3]);
    const quint64 ax = 256 - wx, ay = 256 - wy;
    const quint64 round = (quint64(32768) << 32) | 32768;
    const quint64 mask = (quint64(0xff) << 32) | 0xff;
    const quint64 sumAg =
        ((ag[0] * ax + ag[1] * wx) * ay + (ag[2] * ax + ag[3] * wx) * wy + round) >> 16;
    const quint64 sumRb =
        ((rb[0] * ax + rb[1] * wx) * ay + (rb[2] * ax + rb[3] * wx) * wy + round) >> 16;
    const quint64 a = sumAg & mask, c = sumRb & mask;
    return quint32(a >> 8) | quint32(a << 8) | quint32(c >> 16) | quint32(c);
}

// Maps a frame point to the picture's pixels, stretched over `r`.
struct PictureMap {
    const quint32* pixels;
    int width, height;
    double left, top, kx, ky;

    PictureMap(const ArgbBitmap& picture, const RectD& r)
        : pixels(reinterpret_cast<const quint32*>(picture.constBits())), width(picture.width()),
          height(picture.height()), left(r.x), top(r.y + r.height), kx(picture.width() / r.width),
          ky(picture.height() / r.height) {}

    quint32 at(double ex, double ey) const {
        return samplePicture(pixels, width, height, (ex - left) * kx - 0.5, (top - ey) * ky - 0.5);
    }
};

// The sum of the box radii that the shadow blur of `sigma` uses, or more: how far a
// blurred value reaches.
int blurReach(double sigma) {
    if (!(sigma > 0)) return 0;
    return int(std::ceil(1.5 * (std::sqrt(4 * sigma * sigma + 1) + 1))) + 1;
}

// --- Main image ---------------------------------------------------------------------------

// Tent-filter taps of one output pixel: source indices [first, first + count) with
// weights summing to 1 << 14.
struct Taps {
    int first = 0;
    std::vector<int> weights;
};

Taps tapsFor(qint64 output, qint64 outputSize, int sourceSize) {
    const double ratio = double(sourceSize) / double(outputSize);
    const double centre = (double(output) + 0.5) * ratio - 0.5;
    const double support = std::max(1.0, ratio);
    int lo = int(std::ceil(centre - support));
    int hi = int(std::floor(centre + support));
    std::vector<double> w;
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
        const double v = std::max(0.0, 1 - std::abs(i - centre) / support);
        w.push_back(v);
        sum += v;
    }
    // Taps beyond the picture fold onto its edge pixels.
    Taps taps;
    const int first = std::clamp(lo, 0, sourceSize - 1);
    const int last = std::clamp(hi, 0, sourceSize - 1);
    taps.first = first;
    taps.weights.assign(size_t(last - first + 1), 0);
    if (!(sum > 0)) {
        taps.weights[0] = 1 << 14;
        return taps;
    }
    int total = 0, biggest = 0;
    for (int i = lo; i <= hi; ++i) {
        const int at = std::clamp(i, 0, sourceSize - 1) - first;
        const int v = int(std::lround(w[size_t(i - lo)] / sum * (1 << 14)));
        taps.weights[size_t(at)] += v;
        total += v;
    }
    for (size_t i = 1; i < taps.weights.size(); ++i)
        if (taps.weights[i] > taps.weights[size_t(biggest)]) biggest = int(i);
    taps.weights[size_t(biggest)] += (1 << 14) - total;
    return taps;
}

} // namespace

PixelRect PixelRect::intersected(const PixelRect& other) const {
    const qint64 left = std::max(x, other.x), top = std::max(y, other.y);
    const qint64 r = std::min(right(), other.right()), b = std::min(bottom(), other.bottom());
    if (r <= left || b <= top) return {};
    return {left, top, r - left, b - top};
}

TilePlacement placeTile(const RectD& bounds, double angle, const RectD& fitted, const RectD& inner,
                        const OutputFrame& frame) {
    TilePlacement p;
    const double k = frame.scale;
    const PointD centre = bounds.center();
    p.centreX = centre.x * k;
    p.centreY = double(frame.height) - centre.y * k;
    const double radians = degreesToRadians(angle);
    p.cosine = std::cos(radians);
    p.sine = std::sin(radians);
    const auto inFrame = [&](const RectD& r) {
        return RectD{(r.x - centre.x) * k, (r.y - centre.y) * k, r.width * k, r.height * k};
    };
    p.picture = inFrame(fitted);
    p.inner = inFrame(inner);
    if (p.picture.isEmpty() || !std::isfinite(p.centreX) || !std::isfinite(p.centreY)) {
        p.picture = {};
        return p;
    }
    // The frame's inverse is the frame itself: dx = c ex - s ey, dy = -s ex - c ey.
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    const RectD& r = p.picture;
    for (double ex : {r.x, r.x + r.width})
        for (double ey : {r.y, r.y + r.height}) {
            const double dx = p.cosine * ex - p.sine * ey;
            const double dy = -p.sine * ex - p.cosine * ey;
            minX = std::min(minX, dx);
            maxX = std::max(maxX, dx);
            minY = std::min(minY, dy);
            maxY = std::max(maxY, dy);
        }
    const qint64 x0 = qint64(std::floor(p.centreX + minX)) - 1;
    const qint64 y0 = qint64(std::floor(p.centreY + minY)) - 1;
    const qint64 x1 = qint64(std::ceil(p.centreX + maxX)) + 1;
    const qint64 y1 = qint64(std::ceil(p.centreY + maxY)) + 1;
    p.extent = {x0, y0, x1 - x0, y1 - y0};
    return p;
}

PixelRect shadowExtent(const TilePlacement& placement, const ShadowStyle& shadow) {
    if (placement.isEmpty()) return {};
    const qint64 reach = blurReach(shadow.sigma) + 1;
    const qint64 dx = qint64(std::floor(shadow.offsetX)), dy = qint64(std::floor(-shadow.offsetY));
    const PixelRect& e = placement.extent;
    return {e.x + dx - reach, e.y + dy - reach, e.width + 2 * reach + 1, e.height + 2 * reach + 1};
}

void fillSection(ArgbBitmap& section, quint32 word) {
    auto* words = reinterpret_cast<quint32*>(section.bits());
    std::fill(words, words + qsizetype(section.width()) * section.height(), word);
}

void paintMainImage(ArgbBitmap& section, const PixelRect& area, const ArgbBitmap& mainImage,
                    const OutputFrame& frame) {
    const PixelRect box = area.intersected({0, 0, frame.width, frame.height});
    if (box.isEmpty() || mainImage.isNull()) return;
    const int iw = mainImage.width(), ih = mainImage.height();
    const auto* source = reinterpret_cast<const quint32*>(mainImage.constBits());

    std::vector<Taps> columns(size_t(box.width));
    for (qint64 i = 0; i < box.width; ++i)
        columns[size_t(i)] = tapsFor(box.x + i, frame.width, iw);

    // Rows go in strips, each with the horizontally filtered source rows it needs; a row
    // filtered twice comes out the same both times.
    constexpr qint64 kStripRows = 32;
    std::vector<qint32> filtered;
    for (qint64 strip = box.y; strip < box.bottom(); strip += kStripRows) {
        const qint64 stripEnd = std::min(box.bottom(), strip + kStripRows);
        std::vector<Taps> rows;
        int firstSource = ih, lastSource = -1;
        for (qint64 y = strip; y < stripEnd; ++y) {
            rows.push_back(tapsFor(y, frame.height, ih));
            firstSource = std::min(firstSource, rows.back().first);
            lastSource =
                std::max(lastSource, rows.back().first + int(rows.back().weights.size()) - 1);
        }
        const qsizetype stride = qsizetype(box.width) * 4;
        filtered.assign(size_t(lastSource - firstSource + 1) * size_t(stride), 0);
        for (int j = firstSource; j <= lastSource; ++j) {
            const quint32* in = source + qsizetype(j) * iw;
            qint32* out = filtered.data() + qsizetype(j - firstSource) * stride;
            for (qint64 i = 0; i < box.width; ++i, out += 4) {
                const Taps& t = columns[size_t(i)];
                qint32 a = 0, r = 0, g = 0, b = 0;
                for (size_t k = 0; k < t.weights.size(); ++k) {
                    const quint32 p = in[t.first + int(k)];
                    const qint32 w = t.weights[k];
                    a += qint32(p >> 24) * w;
                    r += qint32((p >> 16) & 0xff) * w;
                    g += qint32((p >> 8) & 0xff) * w;
                    b += qint32(p & 0xff) * w;
                }
                out[0] = a, out[1] = r, out[2] = g, out[3] = b;
            }
        }
        for (qint64 y = strip; y < stripEnd; ++y) {
            const Taps& t = rows[size_t(y - strip)];
            quint32* dst = rowOf(section, y - area.y) + (box.x - area.x);
            for (qint64 i = 0; i < box.width; ++i) {
                qint64 sum[4] = {0, 0, 0, 0};
                for (size_t k = 0; k < t.weights.size(); ++k) {
                    const qint32* in = filtered.data() +
                                       qsizetype(t.first + int(k) - firstSource) * stride + i * 4;
                    for (int c = 0; c < 4; ++c)
                        sum[c] += qint64(in[c]) * t.weights[k];
                }
                quint32 word = 0;
                for (int c = 0; c < 4; ++c) {
                    const qint64 v = std::clamp<qint64>((sum[c] + (qint64(1) << 27)) >> 28, 0, 255);
                    word |= quint32(v) << (24 - 8 * c);
                }
                sourceOver(dst[i], word);
            }
        }
    }
}

void paintTilePicture(ArgbBitmap& section, const PixelRect& area, const TilePlacement& placement,
                      const ArgbBitmap& picture) {
    if (placement.isEmpty() || picture.isNull()) return;
    const PictureMap map(picture, placement.picture);
    quint32* dst = nullptr;
    forEachPixelNear(
        placement, placement.picture, area, [&](qint64 y) { dst = rowOf(section, y - area.y); },
        [&](qint64 x, double ex, double ey) {
            const quint32 cover = coverageByte(rectCoverage(placement.picture, ex, ey));
            if (cover == 0) return;
            quint32 word = map.at(ex, ey);
            if (cover < 255) word = byteMul(word, cover);
            sourceOver(dst[x - area.x], word);
        });
}

void paintTileShadow(ArgbBitmap& section, const PixelRect& area, const TilePlacement& placement,
                     const ArgbBitmap& picture, const ShadowStyle& shadow) {
    if (placement.isEmpty() || picture.isNull() || (shadow.colour >> 24) == 0) return;
    // The shadow is the picture's alpha drawn at the offset, then blurred. The alpha is
    // computed for the area grown by the blur's reach, so that every blurred value in the
    // area is the one the whole picture's shadow has there.
    TilePlacement moved = placement;
    moved.centreX += shadow.offsetX;
    moved.centreY -= shadow.offsetY; // the offset is y up
    const qint64 shiftX = qint64(std::floor(shadow.offsetX));
    const qint64 shiftY = qint64(std::floor(-shadow.offsetY));
    moved.extent = {placement.extent.x + shiftX, placement.extent.y + shiftY,
                    placement.extent.width + 2, placement.extent.height + 2};
    const qint64 reach = blurReach(shadow.sigma);
    const PixelRect target = area.intersected(shadowExtent(placement, shadow));
    if (target.isEmpty()) return;
    const PixelRect plane = PixelRect{target.x - reach, target.y - reach, target.width + 2 * reach,
                                      target.height + 2 * reach}
                                .intersected(moved.extent);
    if (plane.isEmpty()) return;

    std::vector<quint8> alpha(size_t(plane.width * plane.height), 0);
    const PictureMap map(picture, placement.picture);
    quint8* row = nullptr;
    forEachPixelNear(
        moved, moved.picture, plane,
        [&](qint64 y) { row = alpha.data() + (y - plane.y) * plane.width; },
        [&](qint64 x, double ex, double ey) {
            const quint32 cover = coverageByte(rectCoverage(moved.picture, ex, ey));
            if (cover == 0) return;
            const quint32 a = map.at(ex, ey) >> 24;
            row[x - plane.x] = quint8((a * cover + 127) / 255);
        });
    blurAlphaPlane(alpha, int(plane.width), int(plane.height), shadow.sigma);

    const PixelRect paint = target.intersected(plane);
    for (qint64 y = paint.y; y < paint.bottom(); ++y) {
        const quint8* in = alpha.data() + (y - plane.y) * plane.width + (paint.x - plane.x);
        quint32* dst = rowOf(section, y - area.y) + (paint.x - area.x);
        for (qint64 i = 0; i < paint.width; ++i)
            if (in[i]) sourceOver(dst[i], byteMul(shadow.colour, in[i]));
    }
}

void paintTileBorder(ArgbBitmap& section, const PixelRect& area, const TilePlacement& placement,
                     quint32 colour) {
    if (placement.isEmpty() || placement.inner == placement.picture || (colour >> 24) == 0) return;
    const RectD& in = placement.inner;
    const double c = placement.cosine, s = placement.sine;
    quint32* dst = nullptr;
    // Per row, the run of pixels well inside the inner rectangle, where the ring is
    // certainly empty, is passed over.
    qint64 skipFrom = 1, skipTo = 0;
    forEachPixelNear(
        placement, placement.picture, area,
        [&](qint64 y) {
            dst = rowOf(section, y - area.y);
            skipFrom = 1, skipTo = 0; // none
            const double dy = (double(y) + 0.5) - placement.centreY;
            double first = -1e300, last = 1e300;
            narrow(c, -s * dy, in.x + 1, in.x + in.width - 1, first, last);
            narrow(-s, -c * dy, in.y + 1, in.y + in.height - 1, first, last);
            if (!(last > first)) return;
            skipFrom = qint64(std::ceil(placement.centreX + first - 0.5)) + 1;
            skipTo = qint64(std::floor(placement.centreX + last - 0.5)) - 1;
        },
        [&](qint64 x, double ex, double ey) {
            if (x >= skipFrom && x <= skipTo) return;
            const double ring =
                rectCoverage(placement.picture, ex, ey) - rectCoverage(placement.inner, ex, ey);
            const quint32 cover = coverageByte(std::max(0.0, ring));
            if (cover == 0) return;
            sourceOver(dst[x - area.x], cover == 255 ? colour : byteMul(colour, cover));
        });
}

} // namespace tessora
