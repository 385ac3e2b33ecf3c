/*
 * Computes zoom factors, the canvas transform and clip view scroll origins as pure functions that
 * share no state. A zoom request is a raw ratio that may lie out of range until
 * acceptedZoomFactor() rejects or clamps it. Scroll origins are worked out one axis at a time, and
 * centring on a point ends in the same constraint as ordinary scrolling.
 */
#include "canvas/ZoomArithmetic.h"

#include <algorithm>
#include <cmath>

namespace tessora {

namespace {

// Rounding of the clip view: 32-bit float, halves away from zero.
double roundFloat(double value) {
    // The narrowing to float comes first, so rounding sees the 32-bit value; -2.5 gives -3.
    return std::round(float(value));
}

bool positiveFinite(double v) {
    return std::isfinite(v) && v > 0;
}

} // namespace

std::optional<float> acceptedZoomFactor(float factor) {
    // Infinity has to be rejected before the clamp, which would turn it into the maximum factor.
    if (!std::isfinite(factor) || !(factor > 0)) return std::nullopt;
    return std::clamp(factor, kMinimumZoomFactor, kMaximumZoomFactor);
}

float zoomInRequest(double current) {
    return float(current * kZoomStep);
}

float zoomOutRequest(double current) {
    return float(current / kZoomStep);
}

std::optional<float> zoomToFitRequest(SizeD visibleContent, SizeD canvas) {
    if (!positiveFinite(canvas.width) || !positiveFinite(canvas.height)) return std::nullopt;
    if (!positiveFinite(visibleContent.width) || !positiveFinite(visibleContent.height))
        return std::nullopt;
    // The smaller ratio lets both sides fit: 900 x 600 visible over an 1800 x 1000 canvas gives
    // min(0.5, 0.6) = 0.5.
    return float(
        std::min(visibleContent.width / canvas.width, visibleContent.height / canvas.height));
}

QTransform canvasToDeviceTransform(double factor, SizeD canvas, PointD scroll) {
    // At factor 2, height 100 and no scroll, canvas y 0 maps to 200 and y 100 maps to 0.
    return QTransform(factor, 0, 0, -factor, -scroll.x, canvas.height * factor - scroll.y);
}

int scrollRangeFor(double scaledDocument, int viewport) {
    if (!std::isfinite(scaledDocument)) return 0;
    // Rounding up keeps a last partial pixel reachable: 1000.2 in 800 gives 201.
    const double range = std::ceil(scaledDocument - viewport);
    if (!(range > 0)) return 0;
    // The cap keeps the conversion to int from overflowing.
    return int(std::min(range, 1.0e9));
}

PointD constrainScrollPoint(PointD proposed, SizeD document, SizeD frame) {
    auto axis = [](double q, double d, double f) {
        // The strict comparison keeps the upper clamp bound above zero; equal sizes fall through
        // to origin 0.
        if (f < d) return roundFloat(std::clamp(q, 0.0, d - f));
        return roundFloat((d - f) / 2);
    };
    return {axis(proposed.x, document.width, frame.width),
            axis(proposed.y, document.height, frame.height)};
}

PointD scrollOriginCentringPoint(PointD point, SizeD document, SizeD bounds, SizeD frame) {
    PointD origin;
    origin.x = document.width > bounds.width ? roundFloat(point.x - bounds.width / 2) : 0;
    // A document no taller than the clip view is centred by the constraint below.
    origin.y = document.height > bounds.height ? roundFloat(point.y - bounds.height / 2) : 0;
    // Near an edge the point cannot be centred: point 900, document 1000 and view 400 propose 700,
    // held to 600.
    return constrainScrollPoint(origin, document, frame);
}

PointD clipViewCenterPoint(RectD visible, SizeD document) {
    auto axis = [](double origin, double size, double d) {
        return roundFloat(d > size ? origin + size / 2 : d / 2);
    };
    return {axis(visible.x, visible.width, document.width),
            axis(visible.y, visible.height, document.height)};
}

ScrollerLayout updatedScrollerLayout(SizeD frame, SizeD document, PointD origin, bool hasHorizontal,
                                     bool hasVertical) {
    const float W = float(frame.width), H = float(frame.height);
    const float dw = float(document.width), dh = float(document.height);
    const float x0 = float(origin.x), y0 = float(origin.y);
    // Without the other axis's scroller the frame would gain its room, so u and t are the sizes
    // available once that scroller goes.
    const float u = hasVertical ? W + kScrollerAllowance : W;
    const float t = hasHorizontal ? H + kScrollerAllowance : H;
    auto centred = [&] {
        return ScrollerLayout{
            false, false, {std::round((dw - u) / 2.0f), std::round((dh - t) / 2.0f)}};
    };
    if (W >= dw && H >= dh) return centred();
    if (dw > u && dh < H) {
        // A horizontal scroller not yet recorded will take height, so centring allows for it:
        // document height 200 in 400 gives -92.5, rounded to -93.
        const float e = hasHorizontal ? 0.0f : kScrollerAllowance;
        return {true, false, {x0, std::round((dh - H + e) / 2.0f)}};
    }
    if (dh > t && dw < W) {
        const float e = hasVertical ? 0.0f : kScrollerAllowance;
        return {false, true, {std::round((dw - W + e) / 2.0f), y0}};
    }
    if (dw > u || dh > t) return {true, true, {x0, y0}};
    // Reached when the overflow is no more than the room the recorded scrollers occupy: 300 x 300
    // in 290 x 290 with both gives u = t = 305, hence no scrollers and origin -3.
    return centred();
}

} // namespace tessora
