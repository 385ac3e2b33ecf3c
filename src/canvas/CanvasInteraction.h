#pragma once

#include "canvas/TSView.h"

#include <QStringList>

#include <optional>
#include <vector>

// Editing the canvas with the mouse and the keyboard: the tile and the handle under the
// pointer, the cursor areas of the active tile, selecting by click and rubber band,
// drawing a new tile, moving, resizing with the aspect kept, rotating, and nudging with
// the arrow keys. Everything takes canvas points (y up), so the whole of it runs without
// a window; the canvas widget only converts its events.

namespace tessora {

// The handle codes of the active tile (the values of mouseMoveType): 1 to 9 in reading
// order from the top-left corner (5 the body), 10 to 13 the rotation handles beyond the
// top-right, bottom-left, top-left and bottom-right corners, 100 a rubber band, 200
// drawing a new tile. The hit test reports every rotation handle as 10.
namespace handle {
inline constexpr int kNone = 0;
inline constexpr int kTopLeft = 1;
inline constexpr int kTop = 2;
inline constexpr int kTopRight = 3;
inline constexpr int kLeft = 4;
inline constexpr int kBody = 5;
inline constexpr int kRight = 6;
inline constexpr int kBottomLeft = 7;
inline constexpr int kBottom = 8;
inline constexpr int kBottomRight = 9;
inline constexpr int kRotation = 10;
inline constexpr int kRotationBottomLeft = 11;
inline constexpr int kRotationTopLeft = 12;
inline constexpr int kRotationBottomRight = 13;
inline constexpr int kRubberBand = 100;
inline constexpr int kNewLayer = 200;
} // namespace handle

// The modifier keys as the canvas understands them. The widget maps the keyboard onto
// them (on Linux: Alt is `option`, Ctrl is `command` on a press and `control` on the
// arrow keys, the Meta key is `control` on a press).
struct CanvasModifiers {
    bool shift = false;
    bool control = false; // a press starts a rubber band; arrow keys step by 10
    bool option = false;  // a press draws a new tile
    bool command = false; // a press toggles the tile under the pointer in the selection
};

enum class CanvasCursor { Arrow, NwSe, SwNe, UpDown, LeftRight, Move, Rotate };

struct CursorArea {
    RectD rect;
    int code = handle::kNone;
    CanvasCursor cursor = CanvasCursor::Arrow;
};

enum class ArrowKey { Up, Down, Left, Right };

// The new rectangle of the active tile during a move (code 5) or a resize (1 to 4, 6 to
// 9) by the pointer going from `start` to `current`: `aspect` is width / height of
// `bounds`, the tile's current rectangle; `original` its rectangle at the press; the
// canvas is `frameWidth` x `frameHeight`. Resizes keep the aspect; a tile without a
// usable aspect (zero width or height) resizes freely. Sizes never become negative, and a
// tile whose size fits in the canvas is kept inside it. Any other code only clamps
// `bounds` into the canvas.
RectD dragRectByHandle(int code, PointD start, PointD current, double aspect, double frameWidth,
                       double frameHeight, const RectD& bounds, const RectD& original);

// The cursor of each handle code.
CanvasCursor cursorForHandle(int code);

class CanvasInteraction {
public:
    explicit CanvasInteraction(TSView& view);

    TSView& view() const { return view_; }

    // The part of the canvas shown on the screen, canvas coordinates: handles outside it
    // are inert. Without one the whole canvas counts as shown.
    void setVisibleRect(std::optional<RectD> rect) { visibleRect_ = rect; }
    RectD visibleRect() const;

    // The topmost tile under the point, or null.
    LayerPtr layerAtPoint(PointD point) const;
    // The handle of the active tile under the point (0 for none; a handle wins over the
    // body).
    int gripPoint(PointD point) const;
    // The area in which the handle `code` of the rectangle `rect` reacts, for handle
    // squares of half-size `size`, cut to the visible part of the canvas.
    RectD makeActiveRectForRect(const RectD& rect, int code, float size) const;
    // The half-size of the handles' active squares at the current zoom: twice the
    // handle size, in canvas units.
    float activeHandleSize() const;
    // The cursor areas of the active tile, body first; none without an active tile.
    std::vector<CursorArea> cursorAreas() const;
    // The cursor to show at the point: that of the handle a press there would take.
    CanvasCursor cursorAt(PointD point) const;

    // The mouse state machine; only the primary button drives it. `clickCount` is 1 for
    // a single press, 2 or more for a double click.
    void mouseDown(PointD point, CanvasModifiers modifiers, int clickCount);
    void mouseDragged(PointD point);
    void mouseUp(CanvasModifiers modifiers);

    // Moves every selected tile by 1 canvas unit, or by 10 with `control`; also with the
    // tiles locked.
    void keyDown(ArrowKey key, CanvasModifiers modifiers);

    // Files dropped at the point: a project or library file is handed to the application
    // ("loadDroppedTessoraFile"), else a picture dropped on a tile goes into it and one
    // dropped beside the tiles is offered as the main image ("loadDroppedSourceImage").
    // False when no path names a file.
    bool performDragOperation(const QStringList& paths, PointD point);

private:
    double zoom() const;
    void setEdited();
    void rotateActiveLayer(PointD point);
    void dragActiveLayer(PointD point);
    void rebuildChangedPreviews();

    TSView& view_;
    std::optional<RectD> visibleRect_;
};

} // namespace tessora
