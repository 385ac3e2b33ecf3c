/*
 * Computes new rectangles from given ones without keeping any state, so the functions can be
 * called in any order and from any thread. Turning, aspect fitting and scaling about the centre
 * share one pattern: work out the new width and height, then shift the origin by half the
 * difference so that the centre stays put.
 */
#include "tiles/LayerGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessora {

double degreesToRadians(double degrees) {
    return degrees * 0.017453292519943295;
}

double radiansToDegrees(double radians) {
    return radians * 180.0 / std::numbers::pi;
}

RectD rectCenteredAt(double centerX, double centerY, double width, double height) {
    return {centerX - width / 2, centerY - height / 2, width, height};
}

RectD rectFromPoints(PointD a, PointD b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

// Absolute values make the sum hold in every quadrant. A 100 x 50 rectangle at 90 degrees gives w
// = 50 and h = 100, its origin moving by 25 and -25.
RectD rotatedBoundingRect(const RectD& rect, double angle) {
    const double radians = degreesToRadians(angle);
    const double s = std::sin(radians);
    const double c = std::cos(radians);
    const double w = std::abs(rect.width * c) + std::abs(rect.height * s);
    const double h = std::abs(rect.width * s) + std::abs(rect.height * c);
    return {rect.x + (rect.width - w) / 2, rect.y + (rect.height - h) / 2, w, h};
}

RectD outsetRect(const RectD& rect, double distance) {
    return {rect.x - distance, rect.y - distance, rect.width + 2 * distance,
            rect.height + 2 * distance};
}

namespace {

// The larger scale covers, the smaller fits. For a 100 x 50 rectangle and a 1:1 ratio, kx = 100
// and ky = 50: fill gives 100 x 100 starting 25 below, fit gives 50 x 50 starting 25 to the right.
RectD aspectRect(const RectD& rect, SizeD ratio, bool fill) {
    // Written as negations so that NaN is refused too.
    if (!(ratio.width > 0) || !(ratio.height > 0)) return {};
    const double kx = rect.width / ratio.width;
    const double ky = rect.height / ratio.height;
    const double k = fill ? std::max(kx, ky) : std::min(kx, ky);
    const double w = k * ratio.width;
    const double h = k * ratio.height;
    if (!std::isfinite(w) || !std::isfinite(h)) return {};
    return {rect.x + (rect.width - w) / 2, rect.y + (rect.height - h) / 2, w, h};
}

} // namespace

RectD aspectFillRect(const RectD& rect, SizeD ratio) {
    return aspectRect(rect, ratio, true);
}

RectD aspectFitRect(const RectD& rect, SizeD ratio) {
    return aspectRect(rect, ratio, false);
}

RectD scaleRect(const RectD& rect, double factorX, double factorY) {
    return {rect.x * factorX, rect.y * factorY, rect.width * factorX, rect.height * factorY};
}

RectD scaleRectAboutCenter(const RectD& rect, double factorX, double factorY) {
    const double w = rect.width * factorX;
    const double h = rect.height * factorY;
    return {rect.x + (rect.width - w) / 2, rect.y + (rect.height - h) / 2, w, h};
}

RectD insetRectForBorders(const RectD& rect, const RectD& borders) {
    const double unit = std::min(rect.width, rect.height) / 100;
    // In a 200 x 100 rectangle the unit is 1, so a border of 5 takes 5 canvas units. The 0.4 is in
    // canvas units already and does not grow with the tile.
    const auto side = [unit](double value) { return value > 0.01 ? unit * value : 0.4; };
    const double left = side(borders.x);
    const double bottom = side(borders.y);
    const double right = side(borders.width);
    const double top = side(borders.height);
    return {rect.x + left, rect.y + bottom, rect.width - left - right, rect.height - bottom - top};
}

} // namespace tessora
