/*
 * Mouse presses, arrow keys and dropped files become changes to the tiles and selection of a
 * TSView. mouseDown decides what the gesture does and stores that choice, the press point and the
 * starting bounds or angle in the view; mouseDragged reads them back on each move, and mouseUp
 * rebuilds previews and puts the selection box away, so the three must run in that order. The
 * geometry sits in free functions that take numbers and return a rectangle, with y growing
 * upwards. Hit testing and cursor areas both get their handle rectangles from
 * makeActiveRectForRect.
 */
#include "canvas/CanvasInteraction.h"

#include "platform/NotificationCenter.h"
#include "tiles/TileDrawing.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace tessora {

namespace {

const QString kSavedState = QStringLiteral("SinchronizeProjectSavedState");

// The order in which the hit test tries the handles: corners, then edges, then the
// rotation handles. The cursor areas are listed body first, then in this order.
constexpr int kGripOrder[] = {1, 3, 7, 9, 4, 6, 2, 8, 10, 11, 12, 13};

// The mouse-in-rectangle test of a y-up view: the left and top edges are inside.
bool mouseInRect(PointD p, const RectD& r) {
    // Each axis includes just one of its edges, so a point on the border between two touching
    // rectangles belongs to one of them: at x = 10, the one starting at 10 has it and the one
    // ending there does not.
    return p.x >= r.x && p.x < r.x + r.width && p.y > r.y && p.y <= r.y + r.height;
}

// The common part of two rectangles; the zero rectangle when they do not overlap.
RectD intersectionRect(const RectD& a, const RectD& b) {
    const double left = std::max(a.x, b.x);
    const double bottom = std::max(a.y, b.y);
    const double right = std::min(a.x + a.width, b.x + b.width);
    const double top = std::min(a.y + a.height, b.y + b.height);
    // Rectangles that merely touch count as not overlapping. The negated comparisons also send NaN
    // coordinates and negative sizes to the zero rectangle.
    if (!(right > left) || !(top > bottom)) return {};
    return {left, bottom, right - left, top - bottom};
}

bool rectContainsRect(const RectD& outer, const RectD& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

bool isResizeCode(int code) {
    return code >= 1 && code <= 9 && code != handle::kBody;
}

// The edges a resize handle drags.
bool movesLeftEdge(int code) {
    return code == handle::kTopLeft || code == handle::kLeft || code == handle::kBottomLeft;
}
bool movesRightEdge(int code) {
    return code == handle::kTopRight || code == handle::kRight || code == handle::kBottomRight;
}
bool movesTopEdge(int code) {
    return code == handle::kTopLeft || code == handle::kTop || code == handle::kTopRight;
}
bool movesBottomEdge(int code) {
    return code == handle::kBottomLeft || code == handle::kBottom || code == handle::kBottomRight;
}

// Keeps the rectangle inside the canvas where its size allows.
RectD finalClamp(RectD r, double fw, double fh) {
    // An axis longer than the canvas is left alone, since no position would fit it. On the other
    // axes the near edge is corrected first and the far edge second: with a canvas 100 wide, a
    // rectangle 30 wide goes from x = -5 to 0 and from x = 80 to 70.
    if (rectContainsRect({0, 0, fw, fh}, r)) return r;
    if (r.x < 0 && r.width <= fw) r.x = 0;
    if (r.y < 0 && r.height <= fh) r.y = 0;
    if (r.width <= fw && r.x + r.width > fw) r.x = fw - r.width;
    if (r.height <= fh && r.y + r.height > fh) r.y = fh - r.height;
    return r;
}

// The resize that follows the pointer with every moving edge: for tiles without aspect.
RectD freeResize(int code, RectD r, const RectD& o, double dx, double dy, double fw, double fh) {
    // Every edge is computed from `o`, the bounds at the press, plus the whole pointer travel, so
    // rounding and clamping do not add up over many moves. With o.x = 10, a width of 30 and dx =
    // -20, the left edge stops at 0 and the width becomes 40, which leaves the right edge at 40.
    // Sizes may come out negative here; withoutNegativeSize deals with them afterwards.
    if (movesLeftEdge(code)) {
        r.x = std::max(0.0, o.x + dx);
        r.width = o.x + o.width - r.x;
    }
    if (movesRightEdge(code)) r.width = std::min(o.width + dx, fw - r.x);
    if (movesTopEdge(code)) r.height = std::min(o.height + dy, fh - r.y);
    if (movesBottomEdge(code)) {
        r.y = std::max(0.0, o.y + dy);
        r.height = o.y + o.height - r.y;
    }
    return r;
}

// Brings one axis of a rectangle (origin `pos`, length `size`) into [0, limit]: longer
// than the canvas it fills it; a far edge beyond the canvas is pulled back
// (`pullFarEdge`) or the rectangle moves in; a near edge below 0 moves it up to 0.
void fitAxis(double& pos, double& size, double limit, bool pullFarEdge) {
    // With a limit of 100: position -5 and size 120 become 0 and 100. Position 80 and size 30 keep
    // the position and shrink to 20 with `pullFarEdge`, or keep the size and move to 70 without
    // it.
    if (pos < 0 && pos + size > limit) {
        pos = 0;
        size = limit;
    } else if (pos + size > limit) {
        if (pullFarEdge)
            size = limit - pos;
        else
            pos = limit - size;
    } else if (pos < 0) {
        pos = 0;
    }
}

// The resize that keeps the aspect `a` (width / height): one dimension follows the
// pointer, the other is derived in single precision, and the result is fitted into the
// canvas about the edges the handle keeps fixed.
RectD aspectResize(int code, RectD r, const RectD& o, double dx, double dy, float a, double fw,
                   double fh) {
    // `b` holds the bounds as they were before this move and `o` those at the press. The dimension
    // under the pointer starts from `o`; the centre line or edge that stays put is mostly taken
    // from `b`.
    const RectD b = r;
    const auto heightFor = [a](double w) { return double(float(w) / a); };
    const auto widthFor = [a](double h) { return double(a * float(h)); };

    // Bottom fixed: a top beyond the canvas is pulled back.
    const auto verticalFitA = [&] {
        // Fitting may change the height, so the width is derived again from it; otherwise the
        // aspect would be lost at the canvas edge. The other two fits do the same for their axis.
        fitAxis(r.y, r.height, fh, true);
        r.width = widthFor(r.height);
    };
    // The rectangle moves back into the canvas, its height kept.
    const auto verticalFitB = [&] {
        fitAxis(r.y, r.height, fh, false);
        r.width = widthFor(r.height);
    };
    const auto horizontalFit = [&] {
        fitAxis(r.x, r.width, fw, false);
        r.height = heightFor(r.width);
    };

    // The left-hand codes record their width before fitting, so that the last step can tell how
    // much the fit changed it and restore the right edge.
    double leftEdge = 0; // x' of the codes whose right edge stays
    double widthBeforeFit = 0;
    switch (code) {
    case handle::kTopLeft:
        leftEdge = std::max(0.0, o.x + dx);
        r.x = leftEdge;
        r.width = o.x + o.width - leftEdge;
        r.height = heightFor(r.width);
        widthBeforeFit = r.width;
        verticalFitA();
        break;
    case handle::kTopRight:
        r.width = std::min(o.width + dx, fw - b.x);
        r.height = heightFor(r.width);
        verticalFitA();
        break;
    case handle::kLeft:
        leftEdge = std::max(0.0, o.x + dx);
        r.x = leftEdge;
        r.width = o.x + o.width - leftEdge;
        r.height = heightFor(r.width);
        // Dragging a side edge grows or shrinks the height evenly about the tile's horizontal
        // centre line. The fit then moves the tile if that carries it over the canvas's top or
        // bottom.
        r.y = b.y + (b.height - r.height) / 2;
        widthBeforeFit = r.width;
        verticalFitB();
        break;
    case handle::kRight:
        r.width = std::min(o.width + dx, fw - b.x);
        r.height = heightFor(r.width);
        r.y = b.y + (b.height - r.height) / 2;
        verticalFitB();
        break;
    case handle::kBottomLeft: {
        const double top = b.y + b.height;
        // The height can grow at most to `top`, where the bottom edge reaches 0, so the width is
        // limited to top * a. With the top at 60 and an aspect of 2 the tile can be at most 120
        // wide, and the left edge stops accordingly.
        leftEdge = std::max({0.0, o.x + dx, (b.x + b.width) - top * a});
        r.x = leftEdge;
        r.width = std::min(o.x + o.width - leftEdge, top * a);
        r.height = heightFor(r.width);
        r.y = b.y + (b.height - r.height);
        widthBeforeFit = r.width;
        verticalFitB();
        break;
    }
    case handle::kBottomRight:
        // Three limits apply: the pointer, the canvas's right edge, and the width at which the
        // bottom edge would reach 0.
        r.width = std::min({o.width + dx, fw - b.x, (b.y + b.height) * a});
        r.height = heightFor(r.width);
        r.y = b.y + (b.height - r.height);
        verticalFitB();
        break;
    case handle::kTop:
        r.height = std::min(o.height + dy, fh - b.y);
        r.width = widthFor(r.height);
        // The width follows the height and spreads evenly about the tile's vertical centre line.
        // If horizontalFit then has to cut the width, the height shrinks with it.
        r.x = b.x + (b.width - r.width) / 2;
        horizontalFit();
        break;
    case handle::kBottom: {
        const double top = o.y + o.height;
        const double bottomEdge = std::max(0.0, o.y + dy);
        r.y = bottomEdge;
        r.height = top - bottomEdge;
        r.width = widthFor(r.height);
        r.x = b.x + (b.width - r.width) / 2;
        horizontalFit();
        // The top edge stays where it was.
        r.y = bottomEdge - (r.height - (top - bottomEdge));
        break;
    }
    default:
        break;
    }
    // Moves the left edge by what the fit took off the width. In a canvas 80 high, a 40 x 20 tile
    // at (50, 50) with its top left dragged by dx = -30 first gets x = 20, width 70 and height 35.
    // The top is pulled back to 80, leaving 60 x 30, and x becomes 20 - (60 - 70) = 30, so the
    // right edge is still at 90.
    if (movesLeftEdge(code)) r.x = leftEdge - (r.width - widthBeforeFit);
    return r;
}

// A pointer dragged past the opposite edge leaves an empty tile at that edge, never a
// rectangle of negative size.
RectD withoutNegativeSize(int code, RectD r) {
    if (r.width < 0) {
        // With the right edge at 50 and the left one dragged to 70, the width is -20; adding it to
        // x gives 50 and an empty tile there.
        if (movesLeftEdge(code)) r.x += r.width; // the right edge stays
        r.width = 0;
    }
    if (r.height < 0) {
        if (movesBottomEdge(code)) r.y += r.height; // the top edge stays
        r.height = 0;
    }
    return r;
}

bool isPlainFile(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

} // namespace

// `bounds` is the tile before this move and `original` the tile at the press; `start` and
// `current` are the pointer at the same press and now. A body drag keeps the size from `bounds`
// and places it by the total travel. Codes that are neither the body nor a resize handle change
// nothing except through finalClamp.
RectD dragRectByHandle(int code, PointD start, PointD current, double aspect, double frameWidth,
                       double frameHeight, const RectD& bounds, const RectD& original) {
    const double dx = current.x - start.x;
    const double dy = current.y - start.y;
    RectD r = bounds;
    if (code == handle::kBody) {
        r.x = std::max(0.0, original.x + dx);
        r.y = std::max(0.0, original.y + dy);
        if (r.x + r.width > frameWidth) r.x = frameWidth - r.width;
        if (r.y + r.height > frameHeight) r.y = frameHeight - r.height;
    } else if (isResizeCode(code)) {
        const float a = float(aspect);
        // A zero-size or zero-height tile has no aspect to keep.
        if (a != 0 && std::isfinite(a))
            r = aspectResize(code, r, original, dx, dy, a, frameWidth, frameHeight);
        else
            r = freeResize(code, r, original, dx, dy, frameWidth, frameHeight);
        r = withoutNegativeSize(code, r);
    }
    return finalClamp(r, frameWidth, frameHeight);
}

CanvasCursor cursorForHandle(int code) {
    switch (code) {
    case handle::kTopLeft:
    case handle::kBottomRight:
        return CanvasCursor::NwSe;
    case handle::kTopRight:
    case handle::kBottomLeft:
        return CanvasCursor::SwNe;
    case handle::kTop:
    case handle::kBottom:
        return CanvasCursor::UpDown;
    case handle::kLeft:
    case handle::kRight:
        return CanvasCursor::LeftRight;
    case handle::kBody:
        return CanvasCursor::Move;
    case handle::kRotation:
    case handle::kRotationBottomLeft:
    case handle::kRotationTopLeft:
    case handle::kRotationBottomRight:
        return CanvasCursor::Rotate;
    default:
        return CanvasCursor::Arrow;
    }
}

CanvasInteraction::CanvasInteraction(TSView& view) : view_(view) {}

// Never returns zero, a negative number or NaN, because the handle sizes are divided by it.
double CanvasInteraction::zoom() const {
    const double z = view_.scaleFactor();
    return z > 0 && std::isfinite(z) ? z : 1.0;
}

RectD CanvasInteraction::visibleRect() const {
    if (visibleRect_) return *visibleRect_;
    const SizeD size = view_.defaultSize();
    return {0, 0, size.width, size.height};
}

// Half the side of a handle's square in canvas units. Dividing by the zoom keeps handles the same
// size on the screen: a handleSize of 5 at zoom 2 gives 5 units, which is 10 device pixels.
float CanvasInteraction::activeHandleSize() const {
    return float(view_.handleSize() * 2 / zoom());
}

LayerPtr CanvasInteraction::layerAtPoint(PointD point) const {
    // The first match in list order wins. Drawing runs through the list backwards, so this is the
    // tile the user sees on top.
    for (const LayerPtr& layer : view_.layers())
        if (mouseInRect(point, layerRotatedBounds(layer.get())) &&
            layerContainsPoint(layer.get(), point))
            return layer;
    return nullptr;
}

// Corner areas are squares of side 2 * s centred on the corners, and rotation areas are equal
// squares pushed out diagonally by m. An edge strip starts s after its first corner but runs to
// the far corner itself: with w = 100 and s = 5, the top strip covers x + 5 to x + 100 and
// overlaps the right corner's square, which is why callers must try corners before edges.
RectD CanvasInteraction::makeActiveRectForRect(const RectD& rect, int code, float size) const {
    const double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    const double s = size;
    const double m = float(view_.visibleHandleSize() * 3 / zoom());
    RectD r;
    switch (code) {
    case 1:
        r = {x - s, y + h - s, 2 * s, 2 * s};
        break;
    case 2:
        r = {x + s, y + h - s, w - s, 2 * s};
        break;
    case 3:
        r = {x + w - s, y + h - s, 2 * s, 2 * s};
        break;
    case 4:
        r = {x - s, y + s, 2 * s, h - s};
        break;
    case 5:
        r = {x + s, y + s, w - s, h - s};
        break;
    case 6:
        r = {x + w - s, y + s, 2 * s, h - s};
        break;
    case 7:
        r = {x - s, y - s, 2 * s, 2 * s};
        break;
    case 8:
        r = {x + s, y - s, w - s, 2 * s};
        break;
    case 9:
        r = {x + w - s, y - s, 2 * s, 2 * s};
        break;
    case 10:
        r = {x + w + m - s, y + h + m - s, 2 * s, 2 * s};
        break;
    case 11:
        r = {x - m - s, y - m - s, 2 * s, 2 * s};
        break;
    case 12:
        r = {x - m - s, y + h + m - s, 2 * s, 2 * s};
        break;
    case 13:
        r = {x + w + m - s, y - m - s, 2 * s, 2 * s};
        break;
    default:
        r = rect;
        break;
    }
    // Clipping to the visible part gives the zero rectangle for a handle scrolled out of view, and
    // also for a strip of negative length on a tile smaller than s.
    return intersectionRect(r, visibleRect());
}

int CanvasInteraction::gripPoint(PointD point) const {
    const TSLayer* active = view_.oneSelectedLayer().get();
    const RectD r = layerRotatedBounds(active);
    const float s = activeHandleSize();
    // The body is the provisional answer; a handle found below replaces it, so handles win where
    // they lie over the tile. mouseDown calls this only when there is an active tile.
    int result = rectContainsPoint(r, point) && layerContainsPoint(active, point) ? handle::kBody
                                                                                  : handle::kNone;
    for (int code : kGripOrder) {
        if (rectContainsPoint(makeActiveRectForRect(r, code, s), point)) {
            // Codes above kRotation are folded into it, so the code that starts and follows a
            // rotation has a single value to test.
            result = std::min(code, handle::kRotation);
            break;
        }
    }
    return result;
}

std::vector<CursorArea> CanvasInteraction::cursorAreas() const {
    std::vector<CursorArea> areas;
    const TSLayer* active = view_.oneSelectedLayer().get();
    if (!active) return areas;
    const RectD r = rotatedBoundingRect(active->bounds(), active->angle());
    const float s = activeHandleSize();
    // The body has to stay at index 0, because cursorAt treats that entry as the last resort.
    areas.push_back({makeActiveRectForRect(r, handle::kBody, s), handle::kBody,
                     cursorForHandle(handle::kBody)});
    for (int code : kGripOrder)
        areas.push_back({makeActiveRectForRect(r, code, s), code, cursorForHandle(code)});
    return areas;
}

CanvasCursor CanvasInteraction::cursorAt(PointD point) const {
    // Where areas overlap, the one a press would take: the handles before the body.
    const std::vector<CursorArea> areas = cursorAreas();
    for (size_t i = 1; i < areas.size(); ++i)
        if (rectContainsPoint(areas[i].rect, point)) return areas[i].cursor;
    if (!areas.empty() && rectContainsPoint(areas[0].rect, point)) return areas[0].cursor;
    return CanvasCursor::Arrow;
}

// Sets the view's modified flag and announces the change. The drag, rotation and arrow-key paths
// end here once they have changed something.
void CanvasInteraction::setEdited() {
    view_.setIsModifyed(true);
    view_.notificationCenter().postNotification(kSavedState, {}, &view_);
}

void CanvasInteraction::mouseDown(PointD p, CanvasModifiers modifiers, int clickCount) {
    TSView& v = view_;
    v.setMouseIsPressed(true);
    v.setDragOffsetPoint(p);
    // Only the origin moves to the press point. mouseUp resets the box, so its size is normally
    // zero and a click without a drag leaves an empty box.
    RectD box = v.selectionBox();
    box.x = p.x;
    box.y = p.y;
    v.setSelectionBox(box);

    const auto startRubberBand = [&] {
        v.setSelectionBoxVisible(true);
        v.setMouseMoveType(handle::kRubberBand);
    };
    // Control is tested before Option and Option before Shift, so the earlier one decides when
    // several are held. None of these branches touches the selection; that waits for mouseUp,
    // which still gets the Shift state.
    if (modifiers.control) return startRubberBand();
    if (modifiers.option) {
        v.setSelectionBoxVisible(true);
        v.setMouseMoveType(handle::kNewLayer);
        return;
    }
    if (modifiers.shift) return startRubberBand();

    // Cleared first, so that a double click on a handle, which returns without choosing a type,
    // does not go on with the previous gesture.
    v.setMouseMoveType(handle::kNone);
    if (const LayerPtr active = v.oneSelectedLayer()) {
        const int code = gripPoint(p);
        if (code != handle::kNone) {
            if (clickCount < 2) {
                v.setMouseMoveType(code);
                const RectD bounds = active->bounds();
                // Later moves are measured from this rectangle and the press point, not from the
                // previous move.
                v.setOriginalDragRect(bounds);
                if (code == handle::kRotation) {
                    const PointD c = bounds.center();
                    v.setCenterOfRotation(c);
                    // Pointer angle plus tile angle at the press; rotateActiveLayer subtracts the
                    // new pointer angle from it, so the tile does not jump when the drag starts.
                    // Pressing right of the centre on a tile at 30 degrees stores -90 + 30 = -60;
                    // with the pointer then straight below, its angle is 0 and the tile turns to
                    // -60, a quarter turn clockwise.
                    v.setOffsetAngleOfRotation(std::atan2(c.x - p.x, c.y - p.y) +
                                               degreesToRadians(active->angle()));
                    v.setAngleOfRotation(0);
                }
            } else {
                // A double click on a handle is a request of its own, not a drag.
                v.notificationCenter().postNotification(
                    QStringLiteral("SelectedLayerWasDoubleClicked"), QVariant::fromValue(active),
                    &v);
            }
            // Ends here even if another tile lies above the active one at this point: the active
            // tile keeps presses on its body and handles.
            return;
        }
    }

    const LayerPtr layer = layerAtPoint(p);
    if (!layer) {
        // A plain press on empty canvas drops the selection at once, unlike the Control and Shift
        // rubber bands above.
        v.clearSelection();
        v.setOneSelectedLayer(nullptr);
        return startRubberBand();
    }
    if (modifiers.command) {
        if (v.isLayerSelected(layer.get())) {
            v.removeFromSelection(layer);
            layer->setSelected(false);
            if (v.oneSelectedLayer() == layer) v.setOneSelectedLayer(nullptr);
            v.setMouseMoveType(handle::kNone);
            return;
        }
        v.addToSelection(layer);
    } else if (!v.isLayerSelected(layer.get())) {
        v.clearSelection();
        v.setOneSelectedLayer(nullptr);
        v.addToSelection(layer);
    }
    // The pressed tile becomes the active one and is ready to be dragged by its body within the
    // same press.
    layer->setSelected(true);
    v.setOneSelectedLayer(layer);
    v.setOriginalDragRect(layer->bounds());
    v.setMouseMoveType(handle::kBody);
}

void CanvasInteraction::mouseDragged(PointD p) {
    TSView& v = view_;
    // Both the rubber band and the outline of a new tile are drawn this way, and neither is
    // stopped by lockTiles, which holds back only moving, resizing and rotating.
    if (v.selectionBoxVisible()) {
        v.setSelectionBox(rectFromPoints(v.dragOffsetPoint(), p));
        return;
    }
    if (v.lockTiles() || !v.oneSelectedLayer()) return;
    if (v.mouseMoveType() == handle::kRotation)
        rotateActiveLayer(p);
    else
        dragActiveLayer(p);
}

void CanvasInteraction::rotateActiveLayer(PointD p) {
    TSView& v = view_;
    TSLayer& layer = *v.oneSelectedLayer();
    // Called before and after the angle changes, so that both the area the tile leaves and the one
    // it now covers are repainted.
    v.needRreshOneLayer(layer);
    const PointD c = v.centerOfRotation();
    v.setAngleOfRotation(v.offsetAngleOfRotation() - std::atan2(c.x - p.x, c.y - p.y));
    const float angle = float(radiansToDegrees(v.angleOfRotation()));
    if (angle == layer.angle()) return;
    layer.setAngle(angle);
    v.listener().resetCursorRects();
    v.needRreshOneLayer(layer);
    setEdited();
}

void CanvasInteraction::dragActiveLayer(PointD p) {
    TSView& v = view_;
    const LayerPtr active = v.oneSelectedLayer();
    const RectD before = active->bounds();
    v.needRreshOneLayer(*active);
    const SizeD frame = v.defaultSize();
    // The aspect comes from the current bounds. A zero height makes the quotient infinite or NaN,
    // and dragRectByHandle then resizes freely.
    const RectD after =
        dragRectByHandle(v.mouseMoveType(), v.dragOffsetPoint(), p, before.width / before.height,
                         frame.width, frame.height, before, v.originalDragRect());
    if (after == before) return;
    active->setBounds(after);
    v.setOneSelectedLayer(active);
    v.needRreshOneLayer(*active);
    // The other selected tiles follow by the distance the active tile really moved, not by the
    // pointer's. If the active tile starts at x = 5 and the pointer goes 20 to the left, it stops
    // at 0 and the others move by 5, so the group keeps its spacing.
    if (v.mouseMoveType() == handle::kBody) {
        const double dx = after.x - before.x;
        const double dy = after.y - before.y;
        for (const LayerPtr& layer : v.selectedLayers()) {
            // Its bounds are already set; shifting it here would move it twice.
            if (layer == active) continue;
            v.needRreshOneLayer(*layer);
            RectD b = layer->bounds();
            b.x += dx;
            b.y += dy;
            layer->setBounds(b);
            v.needRreshOneLayer(*layer);
        }
    }
    setEdited();
}

// Runs once when the button is released rather than on every move. Only tiles marked as modified
// get new colours and a new preview, but each one visited is repainted.
void CanvasInteraction::rebuildChangedPreviews() {
    TSView& v = view_;
    const float correction = v.drawingSettings().appliedCorrection();
    const float blending = v.drawingSettings().appliedBlending();
    const std::optional<ImageObject> mainImage = v.image();
    const auto rebuild = [&](TSLayer& layer) {
        if (layer.isModified()) {
            layer.calculateMeanBackgroundColorValue();
            updatePreviewWithMainImage(layer, mainImage, correction, blending,
                                       v.previewTimeStamp());
        }
        v.needRreshOneLayer(layer);
    };
    for (const LayerPtr& layer : v.selectedLayers())
        rebuild(*layer);
    // The active tile can lie outside the selection (a rubber band left it out); its
    // colours must follow its new place too.
    if (const LayerPtr& active = v.oneSelectedLayer(); active && !v.isLayerSelected(active.get()))
        rebuild(*active);
}

void CanvasInteraction::mouseUp(CanvasModifiers modifiers) {
    TSView& v = view_;
    v.setMouseIsPressed(false);
    rebuildChangedPreviews();
    v.listener().displayIfNeeded();

    // Copied because the view's box is reset below, while its area is still needed for the new
    // tile or selection and for the repaint.
    const RectD box = v.selectionBox();
    if (v.selectionBoxVisible()) {
        if (v.mouseMoveType() == handle::kNewLayer) {
            // The new tile replaces the selection and becomes the active tile, so the next press
            // can take its handles.
            v.clearSelection();
            v.setMouseMoveType(handle::kNone);
            const LayerPtr layer = v.addLayerAtRect(box, 0, false);
            v.addToSelection(layer);
            layer->setSelected(true);
            v.setOneSelectedLayer(layer);
            v.needRreshOneLayer(*layer);
        } else {
            v.selectLayersAtRect(box, modifiers.shift);
        }
    }
    // Hidden before its area is marked for repainting, so that the repaint wipes it out. An empty
    // box left by a plain click has no area to mark.
    v.setSelectionBoxVisible(false);
    if (box.width > 0 && box.height > 0) v.listener().setNeedsDisplayInRect(box);
    v.setSelectionBox({});
    // Posted directly instead of through setEdited, so that a click which only selects does not
    // set the modified flag here.
    v.notificationCenter().postNotification(kSavedState, {}, &v);
}

void CanvasInteraction::keyDown(ArrowKey key, CanvasModifiers modifiers) {
    TSView& v = view_;
    // One canvas unit per key press, or ten with Control. Since y grows upwards, Up adds to it.
    const double step = modifiers.control ? 10 : 1;
    double dx = 0, dy = 0;
    switch (key) {
    case ArrowKey::Up:
        dy = step;
        break;
    case ArrowKey::Down:
        dy = -step;
        break;
    case ArrowKey::Left:
        dx = -step;
        break;
    case ArrowKey::Right:
        dx = step;
        break;
    }
    // All selected tiles move by the same step, with no limit at the canvas edges such as a drag
    // has.
    for (const LayerPtr& layer : v.selectedLayers()) {
        // The shadow's area too: a moved shadow must not leave its old pixels behind.
        v.needRreshOneLayer(*layer);
        RectD b = layer->bounds();
        b.x += dx;
        b.y += dy;
        layer->setBounds(b);
        layer->calculateMeanBackgroundColorValue();
        v.needRreshOneLayer(*layer);
    }
    if (const LayerPtr& active = v.oneSelectedLayer()) v.setOneSelectedLayer(active);
    setEdited();
}

bool CanvasInteraction::performDragOperation(const QStringList& paths, PointD point) {
    TSView& v = view_;
    for (const QString& path : paths) {
        // Lower-cased so that an ending such as .TSPROJ is recognised too.
        const QString extension = QFileInfo(path).suffix().toLower();
        if (isPlainFile(path) &&
            (extension == QLatin1String("tsproj") || extension == QLatin1String("tslib") ||
             extension == QLatin1String("kvlib"))) {
            v.notificationCenter().postNotification(QStringLiteral("loadDroppedTessoraFile"), path,
                                                    &v);
            return true;
        }
    }
    const auto first = std::find_if(paths.begin(), paths.end(), isPlainFile);
    if (first == paths.end()) return false;
    // Where the file is dropped decides its use: over a tile it is loaded into that tile, on empty
    // canvas it is announced as a source image. Only the first usable path is taken.
    const LayerPtr layer = layerAtPoint(point);
    if (!layer) {
        v.notificationCenter().postNotification(QStringLiteral("loadDroppedSourceImage"), *first,
                                                &v);
        return true;
    }
    layer->loadImageFromFile(*first);
    v.needRreshLayer(*layer);
    v.notificationCenter().postNotification(QStringLiteral("ProjectWasCanged"), {}, &v);
    return true;
}

} // namespace tessora
