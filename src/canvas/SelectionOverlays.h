#pragma once

#include "canvas/TSView.h"

#include <QColor>
#include <QPainterPath>
#include <QRegion>
#include <QTransform>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QPainter;

// The selection shown above the painted canvas: outlines of the selected tiles, the
// active tile's box with marching ants and its handles, the rubber band, and a square that
// flashes to show the minimum distance between equal pictures. The overlays hold only
// geometry, rebuilt from the selection; they are painted over the canvas in device space
// with cosmetic pens, so a change of selection or a step of the ants never repaints the
// tiles underneath. Geometry is in canvas coordinates; line widths, dashes and handle
// sizes are canvas units divided by the zoom (currentZoomScale), a constant size on the
// screen.

namespace tessora {

// An immutable copy of the path with its last open subpath closed; nothing for a path
// without elements.
std::optional<QPainterPath> quartzPath(const QPainterPath& path);
// The same without closing.
std::optional<QPainterPath> quartzPathNotClosed(const QPainterPath& path);

// One overlay: a path stroked (and filled) with its style.
struct ShapeLayer {
    std::optional<QPainterPath> path; // none: nothing shows
    double lineWidth = 1;             // canvas units
    std::vector<double> lineDash;     // on, off, ... in canvas units; empty: solid
    QColor fillColor = Qt::transparent;
    QColor strokeColor = Qt::black;
    double zPosition = 0;
    bool hidden = false;
    // Antialiased strokes for curves and turned outlines; axis-aligned boxes stay crisp.
    bool smooth = false;
};

class SelectionOverlays {
public:
    // The overlays in the order they are created; equal z positions keep this order.
    enum Layer {
        selectionDash1,    // the active tile's box, solid white
        selectionDash2,    // the same box, the marching ants
        selectionHandles,  // the active tile's corner handles
        selectionGuides1,  // outlines of the selected tiles, solid
        selectionGuides2,  // the same outlines, dashed
        selectionBoxDash1, // the rubber band, solid yellow
        selectionBoxDash2, // the rubber band, dashed red
        distanceBoxDash1,  // the distance square, wide
        distanceBoxDash2,  // the distance square, thin
        kLayerCount
    };

    // Seconds on a steady clock; tests pass their own.
    using Clock = std::function<double()>;
    static constexpr double kAntsCycle = 12;           // screen points per dash cycle
    static constexpr double kAntsPeriod = 1;           // seconds per cycle
    static constexpr double kAntsRepeats = 1000000;    // cycles before the ants stop
    static constexpr double kDistanceSquareTime = 1.5; // seconds the square shows

    // Creates and styles the nine overlays (setUpCALayers), all without a path.
    explicit SelectionOverlays(Clock clock = {});

    // Rebuilds the paths from the selection and the zoom; the ants restart at phase 0.
    void updateCALayers(const TSView& view);
    // Shows the distance square, centred in `visible` (the canvas part on the screen),
    // for 1.5 seconds; nothing while the application is still loading.
    void updateDistanceCALayer(const TSView& view, const RectD& visible);
    // The centre of the visible part of the main image.
    static PointD midTSPoint(const TSView& view, const RectD& visible);

    // Moves the ants on to the clock's time; only the phase changes.
    void advanceAnts();
    // The ants' dash phase in screen points, from 0 up to 12.
    double antsPhase() const { return antsPhase_; }
    bool antsShown() const { return layers_[selectionDash2].path.has_value(); }
    // Whether the distance square shows at the clock's time, and when it hides.
    bool distanceSquareShown() const;
    double distanceSquareHidesAt() const { return distanceShownUntil_; }

    const ShapeLayer& layer(Layer which) const { return layers_[which]; }
    double now() const { return clock_(); }

    // The device pixels the overlays cover, as wide as their strokes and handles reach.
    QRegion deviceRegion(const QTransform& canvasToDevice) const;
    // The device pixels the ants cover: the four sides of the active box.
    QRegion antsRegion(const QTransform& canvasToDevice) const;
    // The device pixels of the distance square.
    QRegion distanceRegion(const QTransform& canvasToDevice) const;

    // Paints every overlay that shows, by z position, with `painter` in device
    // coordinates and `canvasToDevice` mapping the geometry there.
    void paint(QPainter& painter, const QTransform& canvasToDevice) const;

private:
    QRegion layerRegion(const ShapeLayer& layer, const QTransform& canvasToDevice) const;

    Clock clock_;
    std::array<ShapeLayer, kLayerCount> layers_;
    // The outlines one by one with their bounds, so that a paint of a small area strokes
    // only the outlines that reach it.
    std::vector<std::pair<QRectF, QPainterPath>> outlines_;
    std::array<Layer, kLayerCount> paintOrder_;
    double antsStart_ = 0;
    double antsPhase_ = 0;
    double distanceShownUntil_ = -1;
};

} // namespace tessora
