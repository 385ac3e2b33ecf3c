/*
 * Draws the marks that lie over the canvas: outlines of the selected tiles, the dashed frame and
 * handles of the active one, the rubber band and a square showing the minimum distance between
 * equal pictures. The update methods read the view and store paths, widths and dashes in canvas
 * units, scaled for the current zoom, so they have to run again after the zoom or selection
 * changes. Painting and the region methods work from that stored state and a canvas-to-device
 * transform. The clock drives the moving dashes and the time limit of the distance square;
 * advanceAnts has to be called before a repaint for the dashes to move.
 */
#include "canvas/SelectionOverlays.h"

#include "canvas/ZoomScale.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tessora {

namespace {

double steadySeconds() {
    using namespace std::chrono;
    // Steady time never jumps when the wall clock is set; just differences between two readings
    // have a meaning.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Canvas units per screen point.
double unitsPerPoint() {
    // At zoom 2 one screen point covers 0.5 canvas units; a zoom of 0 counts as 1 to avoid the
    // division.
    const double zoom = currentZoomScale();
    return zoom == 0 ? 1.0 : 1.0 / zoom;
}

// A closed rectangle drawn from its bottom-left corner up, across, down and back.
QPainterPath boxPath(double x, double y, double w, double h) {
    QPainterPath path;
    path.moveTo(x, y);
    path.lineTo(x, y + h);
    path.lineTo(x + w, y + h);
    path.lineTo(x + w, y);
    path.closeSubpath();
    return path;
}

// Device pixels per canvas unit of the transform.
double deviceScale(const QTransform& t) {
    // The root of the determinant is the mean scale of both axes. A y flip makes the determinant
    // negative, hence the abs: scales 2 and -2 give 2.
    return std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
}

} // namespace

std::optional<QPainterPath> quartzPath(const QPainterPath& path) {
    // An empty path becomes no path at all, which is what painting and the regions test for to
    // skip a layer.
    if (path.elementCount() == 0) return std::nullopt;
    QPainterPath closed = path;
    closed.closeSubpath();
    return closed;
}

std::optional<QPainterPath> quartzPathNotClosed(const QPainterPath& path) {
    if (path.elementCount() == 0) return std::nullopt;
    return path;
}

// An empty clock is replaced by the steady one, so clock_ can be called without a check.
SelectionOverlays::SelectionOverlays(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(steadySeconds)) {
    const auto style = [this](Layer which, double z, QColor fill, QColor stroke, bool smooth) {
        ShapeLayer& layer = layers_[which];
        layer.zPosition = z;
        layer.fillColor = fill;
        layer.strokeColor = stroke;
        layer.smooth = smooth;
    };
    style(selectionGuides1, 1030, Qt::transparent, QColor::fromRgbF(0, 0, 0.2f, 0.8f), true);
    style(selectionGuides2, 1040, Qt::transparent, Qt::white, true);
    style(selectionDash1, 1050, Qt::transparent, Qt::white, false);
    style(selectionDash2, 1060, Qt::transparent, Qt::black, false);
    style(selectionHandles, 1070, Qt::white, Qt::black, true);
    style(selectionBoxDash1, 1070, Qt::transparent, Qt::yellow, false);
    style(selectionBoxDash2, 1080, Qt::transparent, Qt::red, false);
    style(distanceBoxDash1, 1090, QColor::fromRgbF(1, 1, 1, 0.5f), QColor::fromRgbF(1, 1, 1, 0.8f),
          false);
    style(distanceBoxDash2, 1095, Qt::transparent, Qt::black, false);
    // Black dashes over a solid white line of the same path leave white gaps, so the frame shows
    // on dark and light pictures alike.
    layers_[selectionDash2].lineDash = {6, 6};
    layers_[selectionBoxDash2].lineDash = {6, 6};
    // For these two layers paint goes by distanceSquareShown and does not read the flag.
    layers_[distanceBoxDash1].hidden = true;
    layers_[distanceBoxDash2].hidden = true;

    for (int i = 0; i < kLayerCount; ++i)
        paintOrder_[i] = Layer(i);
    // The handles and the first rubber band layer share z 1070; the stable sort keeps such ties in
    // the order of the enum.
    std::stable_sort(paintOrder_.begin(), paintOrder_.end(), [this](Layer a, Layer b) {
        return layers_[a].zPosition < layers_[b].zPosition;
    });
}

void SelectionOverlays::updateCALayers(const TSView& view) {
    // Multiplying by k keeps sizes constant on the screen: at zoom 2, k is 0.5 and a dash of 6 * k
    // is 3 canvas units, again 6 points.
    const double k = unitsPerPoint();
    layers_[selectionDash1].lineWidth = k;
    layers_[selectionDash2].lineWidth = k;
    layers_[selectionDash2].lineDash = {6 * k, 6 * k};
    layers_[selectionGuides1].lineWidth = 2 * k;
    layers_[selectionGuides2].lineWidth = k;
    layers_[selectionGuides2].lineDash = {3 * k, 3 * k};

    // The ants start again from phase 0.
    antsStart_ = clock_();
    antsPhase_ = 0;

    const SizeD size = view.defaultSize();
    const RectD canvas{0, 0, size.width, size.height};
    QPainterPath outlines;
    outlines_.clear();
    const LayerList& selected = view.selectedLayers();
    // Tiles whose rotated bounds miss the canvas get no outline, though they stay selected.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it)
        if (rectsIntersect((*it)->rotatedBounds(), canvas)) {
            const QPainterPath outline = (*it)->layerOutlinePath();
            // Each outline is also kept apart with its bounds, so that paint can pick those near
            // the clip instead of stroking the joined path.
            outlines_.emplace_back(outline.boundingRect(), outline);
            outlines.addPath(outline);
        }
    // With no outline collected this clears both guide layers.
    layers_[selectionGuides1].path = quartzPath(outlines);
    layers_[selectionGuides2].path = layers_[selectionGuides1].path;

    if (const TSLayer* active = view.oneSelectedLayer().get()) {
        // Frame and handles sit on the upright box around the rotated tile; they do not turn with
        // it.
        const RectD r = rotatedBoundingRect(active->bounds(), active->angle());
        layers_[selectionDash1].path = quartzPath(boxPath(r.x, r.y, r.width, r.height));
        layers_[selectionDash2].path = layers_[selectionDash1].path;
        const double f = view.visibleHandleSize() * k;
        const PointD corners[] = {{r.x, r.y},
                                  {r.x + r.width, r.y},
                                  {r.x, r.y + r.height},
                                  {r.x + r.width, r.y + r.height}};
        QPainterPath handles;
        for (const PointD& c : corners) {
            // The rotation handles lie beyond the corner on both axes.
            const double cx = c.x + (c.x > r.x ? 3 * f : -3 * f);
            const double cy = c.y + (c.y > r.y ? 3 * f : -3 * f);
            // With f = 5 the circle's centre is 15 units out on each axis and its radius is 6,
            // while the corner square reaches 4 units from the corner, so the two stay apart.
            handles.addEllipse(QPointF(cx, cy), 1.2 * f, 1.2 * f);
        }
        for (const PointD& c : corners)
            handles.addRect(QRectF(c.x - 0.8 * f, c.y - 0.8 * f, 1.6 * f, 1.6 * f));
        layers_[selectionHandles].lineWidth = k;
        layers_[selectionHandles].path = quartzPath(handles);
    } else {
        // Without an active tile the old frame and handles must go, or they would still be
        // painted.
        layers_[selectionDash1].path.reset();
        layers_[selectionDash2].path.reset();
        layers_[selectionHandles].path.reset();
    }

    if (view.selectionBoxVisible()) {
        const RectD b = view.selectionBox();
        layers_[selectionBoxDash1].lineWidth = k;
        layers_[selectionBoxDash2].lineWidth = k;
        layers_[selectionBoxDash2].lineDash = {6 * k, 6 * k};
        // The inset of one line width on each side keeps the stroke within the box: at zoom 1 a
        // box from 0 to 100 is drawn from 1 to 99.
        layers_[selectionBoxDash1].path =
            quartzPath(boxPath(b.x + k, b.y + k, b.width - 2 * k, b.height - 2 * k));
        layers_[selectionBoxDash2].path = layers_[selectionBoxDash1].path;
    } else {
        layers_[selectionBoxDash1].path.reset();
        layers_[selectionBoxDash2].path.reset();
    }
}

// The centre of the picture's shown part, where the distance square is placed.
PointD SelectionOverlays::midTSPoint(const TSView& view, const RectD& visible) {
    const SizeD size = view.defaultSize();
    // The visible part of the canvas itself; a view larger than the canvas shows margins
    // that are no part of the picture.
    RectD v = visible;
    const double left = std::max(v.x, 0.0), bottom = std::max(v.y, 0.0);
    const double right = std::min(v.x + v.width, size.width);
    const double top = std::min(v.y + v.height, size.height);
    // When the view and the canvas do not overlap, the uncut rectangle is used, so width and
    // height never come from a negative overlap.
    if (right > left && top > bottom) v = {left, bottom, right - left, top - bottom};
    double width = std::min(v.width, size.width);
    double height = v.height;
    // The picture is taken to fill the canvas width. A 4000 x 2000 image on a canvas 1000 wide is
    // 500 high, so a visible height of 800 is cut to 500 and the centre lies 250 above the bottom.
    if (const std::optional<ImageObject> image = view.image(); image && image->size().width() > 0)
        height = std::min(height, image->size().height() * size.width / image->size().width());
    return {v.x + width / 2, v.y + height / 2};
}

void SelectionOverlays::updateDistanceCALayer(const TSView& view, const RectD& visible) {
    if (view.appIsStillLoading()) return;
    const double k = unitsPerPoint();
    layers_[distanceBoxDash1].lineWidth = 3 * k;
    layers_[distanceBoxDash2].lineWidth = k;
    // The distance is a fraction of the canvas width: 0.1 on a canvas 1000 wide gives a square
    // with sides of 100.
    const double s = view.koravelDistance() * view.defaultSize().width;
    const PointD c = midTSPoint(view, visible);
    layers_[distanceBoxDash1].path = quartzPath(boxPath(c.x - s / 2, c.y - s / 2, s, s));
    layers_[distanceBoxDash2].path = layers_[distanceBoxDash1].path;
    // Each call starts the display time afresh, so the square stays while the value keeps
    // changing.
    distanceShownUntil_ = clock_() + kDistanceSquareTime;
}

bool SelectionOverlays::distanceSquareShown() const {
    return layers_[distanceBoxDash1].path && clock_() < distanceShownUntil_;
}

void SelectionOverlays::advanceAnts() {
    const double elapsed = clock_() - antsStart_;
    // Written as a negation so that a NaN also ends here. Once all repeats have run, the dashes
    // rest at phase 0.
    if (!(elapsed > 0) || elapsed >= kAntsPeriod * kAntsRepeats) {
        antsPhase_ = 0;
        return;
    }
    // The fraction of the current period scales the cycle: a quarter of a period in, the phase is
    // a quarter of kAntsCycle.
    antsPhase_ = std::fmod(elapsed / kAntsPeriod, 1.0) * kAntsCycle;
}

QRegion SelectionOverlays::layerRegion(const ShapeLayer& layer,
                                       const QTransform& canvasToDevice) const {
    if (!layer.path) return {};
    const double pixels = layer.lineWidth * deviceScale(canvasToDevice);
    // Half the stroke, and a pixel on each side for the antialiased edge and rounding.
    const int grow = int(std::ceil(pixels / 2)) + 2;
    const QRect r = canvasToDevice.mapRect(layer.path->boundingRect()).toAlignedRect();
    return QRegion(r.adjusted(-grow, -grow, grow, grow));
}

QRegion SelectionOverlays::deviceRegion(const QTransform& canvasToDevice) const {
    QRegion region;
    for (int i = 0; i < kLayerCount; ++i) {
        // The square's path outlives its display time, so the time has to be checked here too.
        if ((i == distanceBoxDash1 || i == distanceBoxDash2) && !distanceSquareShown()) continue;
        region += layerRegion(layers_[i], canvasToDevice);
    }
    return region;
}

// Four strips along the frame instead of its whole box, so that a step of the animation does not
// repaint the tile inside.
QRegion SelectionOverlays::antsRegion(const QTransform& canvasToDevice) const {
    const ShapeLayer& ants = layers_[selectionDash2];
    if (!ants.path) return {};
    const QRect r = canvasToDevice.mapRect(ants.path->boundingRect()).toAlignedRect();
    const int grow = int(std::ceil(ants.lineWidth * deviceScale(canvasToDevice) / 2)) + 2;
    // Each strip is centred on its edge: a 1 pixel line gives grow = 3 and a strip 6 pixels thick.
    const int t = 2 * grow;
    QRegion region;
    region += QRect(r.left() - grow, r.top() - grow, r.width() + t, t);
    // QRect's bottom() and right() name the last pixel inside, so 1 is added to reach the edge
    // itself.
    region += QRect(r.left() - grow, r.bottom() + 1 - grow, r.width() + t, t);
    region += QRect(r.left() - grow, r.top() - grow, t, r.height() + t);
    region += QRect(r.right() + 1 - grow, r.top() - grow, t, r.height() + t);
    return region;
}

// Does not ask whether the square is still shown, so the same area can be had for erasing it once
// its time is up.
QRegion SelectionOverlays::distanceRegion(const QTransform& canvasToDevice) const {
    return layerRegion(layers_[distanceBoxDash1], canvasToDevice) +
           layerRegion(layers_[distanceBoxDash2], canvasToDevice);
}

void SelectionOverlays::paint(QPainter& painter, const QTransform& canvasToDevice) const {
    const double scale = deviceScale(canvasToDevice);
    // Rejects zero, NaN and infinite scales before the divisions below, and before save() so that
    // the painter's state stays balanced.
    if (!(scale > 0) || !std::isfinite(scale)) return;
    const bool distanceShown = distanceSquareShown();
    painter.save();
    painter.setTransform(canvasToDevice);
    // Only the outlines that reach the painted area, grown by the widest stroke.
    std::optional<QPainterPath> outlines = layers_[selectionGuides1].path;
    if (outlines && painter.hasClipping()) {
        const double margin = 4 / scale;
        // clipBoundingRect answers in logical coordinates, so the transform must already be set
        // for it to compare with the canvas bounds.
        const QRectF area = painter.clipBoundingRect().adjusted(-margin, -margin, margin, margin);
        QPainterPath reaching;
        for (const auto& [bounds, outline] : outlines_)
            if (bounds.intersects(area)) reaching.addPath(outline);
        outlines = reaching;
    }
    for (Layer which : paintOrder_) {
        const ShapeLayer& layer = layers_[which];
        const bool distance = which == distanceBoxDash1 || which == distanceBoxDash2;
        if (!layer.path || (distance ? !distanceShown : layer.hidden)) continue;
        painter.setRenderHint(QPainter::Antialiasing, layer.smooth);
        const bool guides = which == selectionGuides1 || which == selectionGuides2;
        // Both guide layers hold the same path, so the check of layer.path above also guarantees
        // that outlines has a value.
        const QPainterPath& path = guides ? *outlines : *layer.path;
        if (layer.fillColor.alpha() > 0) painter.fillPath(path, layer.fillColor);
        // Widths and dashes in screen pixels: a cosmetic pen ignores the zoom.
        const double width = std::max(layer.lineWidth * scale, 1.0);
        QPen pen(layer.strokeColor, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setCosmetic(true);
        if (!layer.lineDash.empty()) {
            QList<qreal> dashes;
            for (double d : layer.lineDash)
                dashes.append(std::max(d * scale / width, 0.01));
            pen.setDashPattern(dashes);
            // The offset is in pen widths as well. Just the black dashes move; the white line
            // under them is solid.
            if (which == selectionDash2) pen.setDashOffset(antsPhase_ / width);
        }
        painter.setPen(pen);
        // The fill is already done, and drawPath would fill again with whatever brush the painter
        // has.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    painter.restore();
}

} // namespace tessora
