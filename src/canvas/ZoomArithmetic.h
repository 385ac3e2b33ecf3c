#pragma once

#include "tiles/LayerGeometry.h"

#include <QTransform>

#include <optional>

// The arithmetic of the zoomable canvas view and of the centring clip view, kept apart
// from the widgets so that it can be tested without a display. Canvas coordinates are
// y-up (origin bottom left); scroll origins of the clip view are in document units, y-up
// too, and may be negative when a small document is centred.

namespace tessora {

// Zoom factors, 1 = 100 %. Factors outside [kMinimumZoomFactor, kMaximumZoomFactor] are
// brought to the nearer bound: below 1 % a canvas is a speck, above 3200 % a single
// canvas unit fills the screen and the scaled background pattern would shrink to nothing.
inline constexpr float kMinimumZoomFactor = 0.01f;
inline constexpr float kMaximumZoomFactor = 32.0f;
// One zoom-in or zoom-out step.
inline constexpr double kZoomStep = 1.2;
// The room a scroller takes on the other axis, in points.
inline constexpr float kScrollerAllowance = 15.0f;

// The factor a zoom request becomes: nothing for a factor that is not finite or not
// above 0 (a programming error; the view keeps its factor), else the factor held
// within the bounds above.
std::optional<float> acceptedZoomFactor(float factor);

// The requests of the zoom actions, before acceptedZoomFactor().
float zoomInRequest(double current);
float zoomOutRequest(double current);
// The smaller of the two ratios visible size / canvas size; nothing for a canvas or a
// visible area without a positive, finite size.
std::optional<float> zoomToFitRequest(SizeD visibleContent, SizeD canvas);

// Maps canvas coordinates to the pixels of a viewport that shows the canvas at `factor`
// and is scrolled by `scroll` device pixels from the top-left corner of the scaled
// canvas (the scroll bars' values; negative to leave a margin). y-up to y-down.
QTransform canvasToDeviceTransform(double factor, SizeD canvas, PointD scroll);

// The largest scroll-bar values for a scaled document of `scaledDocument` device pixels
// in a viewport of `viewport` pixels: 0 when it fits.
int scrollRangeFor(double scaledDocument, int viewport);

// The clip view's scroll origin for a proposed one: on each axis clamped into
// [0, document - frame] while the frame is smaller than the document, otherwise
// (document - frame) / 2, a negative origin that centres the document. Rounded to whole
// units, half away from zero.
PointD constrainScrollPoint(PointD proposed, SizeD document, SizeD frame);

// The scroll origin that puts `point` in the middle of a clip view with bounds of size
// `bounds` and frame of size `frame`, already constrained.
PointD scrollOriginCentringPoint(PointD point, SizeD document, SizeD bounds, SizeD frame);

// The point the clip view shows in its middle: on each axis the centre of the visible
// part `visible` (origin and size in document units) when the document is larger than
// the clip view, else the middle of the document; rounded to whole units.
PointD clipViewCenterPoint(RectD visible, SizeD document);

// Whether the document needs scrollers, and where the clip view then scrolls to, for a
// clip view whose frame became `frame`, with the current origin and the scrollers as
// last recorded. Worked in 32-bit float as the clip view does.
struct ScrollerLayout {
    bool horizontal = false;
    bool vertical = false;
    PointD origin;
    bool operator==(const ScrollerLayout&) const = default;
};
ScrollerLayout updatedScrollerLayout(SizeD frame, SizeD document, PointD origin, bool hasHorizontal,
                                     bool hasVertical);

} // namespace tessora
