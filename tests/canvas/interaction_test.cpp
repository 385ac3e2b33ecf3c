/*
 * Checks how canvas input changes the tiles: handle areas and cursors, the geometry of a dragged
 * rectangle, presses, drags and releases, arrow keys and dropped files. A test usually builds a
 * fresh Canvas, puts tiles into the selection, feeds CanvasInteraction points in canvas units, and
 * then reads the outcome from the view, the recorded notifications or the recorded repaint
 * requests. A mouse gesture has to run as press, drags, release, because the press chooses what
 * the drags do and the release ends it. Most cases are table rows that carry their own expected
 * values, with y growing upwards.
 */
#include "canvas/CanvasInteraction.h"
#include "pictures/BitmapConversions.h"
#include "platform/NotificationCenter.h"
#include "tiles/TileDrawing.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace tessora;

namespace {

// Keeps partial repaint requests apart from whole ones, so a test can tell a drag that repaints a
// few areas from one that repaints the canvas. Set-up requests land here too, so a test must clear
// both fields before it measures.
struct Recorder : TSViewListener {
    std::vector<RectD> dirty;
    int wholeRedraws = 0;
    void setNeedsDisplayInRect(const RectD& rect) override { dirty.push_back(rect); }
    void setNeedsDisplay() override { ++wholeRedraws; }
};

// A canvas of 1800 x 1350 with a small grey main image and three empty tiles, named for
// the tests: A (100, 100, 200, 100) on top, B (600, 600, 100, 100) and C
// (250, 130, 200, 100) at the bottom, overlapping A.
struct Canvas {
    // Members are destroyed in reverse order, so the notification centre and the recorder outlive
    // the view that holds pointers to them, and the interaction goes before the view it refers to.
    // Keep this order when adding members.
    NotificationCenter centre;
    std::vector<Notification> posted;
    std::vector<ObserverToken> tokens;
    Recorder listener;
    TSView view{&centre};
    CanvasInteraction interaction{view};
    std::map<std::string, LayerPtr> tiles;

    // The observers and the listener are attached before the picture and tiles exist, so anything
    // sent during set-up is recorded as well. Counts are therefore totals since construction.
    Canvas() {
        for (const char* name :
             {"SinchronizeProjectSavedState", "SelectedLayerWasDoubleClicked",
              "loadDroppedTessoraFile", "loadDroppedSourceImage", "ProjectWasCanged"})
            tokens.push_back(
                observeNotification(centre, QString::fromLatin1(name),
                                    [this](const Notification& n) { posted.push_back(n); }));
        view.setListener(&listener);
        QImage grey(180, 135, QImage::Format_ARGB32_Premultiplied);
        grey.fill(qRgb(128, 128, 128));
        view.openMainImage(ImageObject(argbBitmapRep(grey)), QStringLiteral("main"));
        // Tiles are added bottom first: the last one added, A, ends on top. The expected selection
        // order C, B, A of the rubber band row rests on this.
        tiles["C"] = view.addLayerAtRect({250, 130, 200, 100}, 0, false);
        tiles["B"] = view.addLayerAtRect({600, 600, 100, 100}, 0, false);
        tiles["A"] = view.addLayerAtRect({100, 100, 200, 100}, 0, false);
        // Cleared last, so a later check of the flag reports only what the test itself did.
        view.setIsModifyed(false);
    }

    // Turns a tile into a word for failure messages and comparisons: "none" for a null pointer,
    // "new" for a tile that the fixture did not create, such as one dragged out with the option
    // key.
    std::string nameOf(const LayerPtr& layer) const {
        if (!layer) return "none";
        for (const auto& [name, tile] : tiles)
            if (tile == layer) return name;
        return "new";
    }
    // Names come in the order in which the view holds the selection, and the tests compare them as
    // a list, so a change of order fails too.
    std::vector<std::string> selection() const {
        std::vector<std::string> names;
        for (const LayerPtr& layer : view.selectedLayers())
            names.push_back(nameOf(layer));
        return names;
    }
    // Sets the selection and the active tile directly, without a press. The two are independent:
    // "none" leaves selected tiles with no active one. An unknown name throws from at().
    void select(const std::vector<std::string>& names, const std::string& active) {
        for (const std::string& name : names)
            view.addToSelection(tiles.at(name));
        view.setOneSelectedLayer(active == "none" ? nullptr : tiles.at(active));
    }
    int count(const char* name) const {
        return int(std::count_if(posted.begin(), posted.end(), [&](const Notification& n) {
            return n.name == QLatin1String(name);
        }));
    }
};

// Compares with a tolerance, since the expected values come from divisions and ratios. The context
// names the table row, which gtest would not show otherwise.
void expectRect(const RectD& actual, const RectD& expected, const std::string& context) {
    const double e = 1e-9;
    EXPECT_NEAR(actual.x, expected.x, e) << context;
    EXPECT_NEAR(actual.y, expected.y, e) << context;
    EXPECT_NEAR(actual.width, expected.width, e) << context;
    EXPECT_NEAR(actual.height, expected.height, e) << context;
}

// The flags are filled by position: shift, control, option, command. Reordering the fields of
// CanvasModifiers would silently change what these constants mean.
constexpr CanvasModifiers kNone{};
constexpr CanvasModifiers kShift{true, false, false, false};
constexpr CanvasModifiers kControl{false, true, false, false};
constexpr CanvasModifiers kOption{false, false, true, false};
constexpr CanvasModifiers kCommand{false, false, false, true};

} // namespace

TEST(CanvasHandles, ActiveRectanglesOfATileAtZoomOneAndTwo) {
    Canvas canvas;
    const RectD r{100, 100, 200, 100};
    struct Row {
        double zoom;
        int code;
        RectD expected;
    };
    // Codes 1 to 9 run row by row from the top-left, with 5 as the body, and 10 to 13 are the
    // rotation areas. At zoom 1 a corner square reaches 6 units each way, so code 1 on the corner
    // (100, 200) gives 94 to 106 and 194 to 206. Rotation areas centre 9 units beyond the corner:
    // 300 + 9 - 6 = 303. Zoom 2 halves these canvas distances, hence 301.5 and a side of 6, so the
    // handles keep their size on the screen.
    const Row rows[] = {
        {1, 1, {94, 194, 12, 12}},     {1, 2, {106, 194, 194, 12}},  {1, 3, {294, 194, 12, 12}},
        {1, 4, {94, 106, 12, 94}},     {1, 5, {106, 106, 194, 94}},  {1, 6, {294, 106, 12, 94}},
        {1, 7, {94, 94, 12, 12}},      {1, 8, {106, 94, 194, 12}},   {1, 9, {294, 94, 12, 12}},
        {1, 10, {303, 203, 12, 12}},   {1, 11, {85, 85, 12, 12}},    {1, 12, {85, 203, 12, 12}},
        {1, 13, {303, 85, 12, 12}},    {1, 0, {100, 100, 200, 100}}, {2, 1, {97, 197, 6, 6}},
        {2, 10, {301.5, 201.5, 6, 6}},
    };
    for (const Row& row : rows) {
        canvas.view.setScaleFactor(row.zoom);
        const RectD active = canvas.interaction.makeActiveRectForRect(
            r, row.code, canvas.interaction.activeHandleSize());
        expectRect(active, row.expected, "code " + std::to_string(row.code));
    }
    // Handles outside the part of the canvas on the screen do not react.
    canvas.view.setScaleFactor(1);
    // The left edge area spans y 106 to 200 and is cut at the visible top, 150, leaving a height
    // of 44. The top-right corner starts at x 294, past the visible 250, and comes back as an
    // empty rectangle.
    canvas.interaction.setVisibleRect(RectD{0, 0, 250, 150});
    EXPECT_EQ(canvas.interaction.makeActiveRectForRect(r, 3, 6), RectD{});
    expectRect(canvas.interaction.makeActiveRectForRect(r, 4, 6), {94, 106, 12, 44}, "cut");
}

TEST(CanvasHandles, GripPointPrefersCornersThenEdgesOverTheBody) {
    Canvas canvas;
    canvas.select({"A"}, "A");
    struct Row {
        PointD point;
        int expected;
    };
    // Areas overlap on purpose. The top edge runs from x 106 to 300 while the corner square begins
    // at 294, so (298, 200) lies in both and must give the corner, 3.
    const Row rows[] = {
        {{200, 150}, 5},  // inside the tile
        {{105, 105}, 7},  // inside the tile, on the bottom-left corner's square
        {{298, 200}, 3},  // where the top edge's area reaches into the corner
        {{200, 200}, 2},  // top edge
        {{100, 150}, 4},  // left edge
        {{299, 150}, 6},  // right edge
        {{200, 99}, 8},   // bottom edge
        {{309, 209}, 10}, // beyond the top-right corner
        {{91, 91}, 10},   // beyond the bottom-left corner: still reported as 10
        {{91, 209}, 10},  // beyond the top-left corner
        {{500, 500}, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(canvas.interaction.gripPoint(row.point), row.expected)
            << row.point.x << ", " << row.point.y;

    // The cursor areas follow the handles, body first; the cursor is the pressed handle's.
    const std::vector<CursorArea> areas = canvas.interaction.cursorAreas();
    // One area for each code from 1 to 13. Here the four rotation areas keep their own codes,
    // although gripPoint reports 10 for each of those tested.
    ASSERT_EQ(areas.size(), 13u);
    EXPECT_EQ(areas[0].code, 5);
    EXPECT_EQ(canvas.interaction.cursorAt({95, 195}), CanvasCursor::NwSe);
    EXPECT_EQ(canvas.interaction.cursorAt({298, 200}), CanvasCursor::SwNe);
    EXPECT_EQ(canvas.interaction.cursorAt({200, 200}), CanvasCursor::UpDown);
    EXPECT_EQ(canvas.interaction.cursorAt({200, 150}), CanvasCursor::Move);
    EXPECT_EQ(canvas.interaction.cursorAt({309, 209}), CanvasCursor::Rotate);
    EXPECT_EQ(canvas.interaction.cursorAt({86, 214}), CanvasCursor::Rotate);
    EXPECT_EQ(canvas.interaction.cursorAt({500, 500}), CanvasCursor::Arrow);
    // Areas depend on the active tile, not on the selection: A is still selected here, yet there
    // is nothing to grab.
    canvas.view.setOneSelectedLayer(nullptr);
    EXPECT_TRUE(canvas.interaction.cursorAreas().empty());
}

TEST(CanvasHandles, LayerAtPointIsTheTopmostUnderThePoint) {
    Canvas canvas;
    // A covers x 100 to 300 and C covers 250 to 450, so x 275 is in both and x 400 only in C.
    EXPECT_EQ(canvas.nameOf(canvas.interaction.layerAtPoint({275, 150})), "A");
    EXPECT_EQ(canvas.nameOf(canvas.interaction.layerAtPoint({400, 150})), "C");
    EXPECT_EQ(canvas.nameOf(canvas.interaction.layerAtPoint({50, 50})), "none");
    // Turned, the tile answers where it lies now.
    canvas.tiles["A"]->setAngle(90);
    EXPECT_EQ(canvas.nameOf(canvas.interaction.layerAtPoint({200, 60})), "A");
    EXPECT_EQ(canvas.nameOf(canvas.interaction.layerAtPoint({120, 150})), "none");
}

TEST(CanvasDragRect, ResizesMovesAndClampsPerHandle) {
    struct Row {
        const char* name;
        int code;
        RectD bounds;
        PointD delta;
        RectD expected;
    };
    const RectD t{100, 100, 200, 100};
    // Resizing keeps the 2:1 shape of the tile. Right edge by 100: width 300, so height 150,
    // centred on the old middle y 150, which puts the bottom at 75. Near the canvas top, a 200 x
    // 40 tile widened to 300 becomes 60 high; centred on 1330 it would reach 1360, so it is moved
    // down to 1290. Past the opposite edge the width would be -100 and the height -50; the
    // expected y 175 is 150 + 25, with the size then cut to zero.
    const Row rows[] = {
        {"right edge grows about the vertical centre", 6, t, {100, 0}, {100, 75, 300, 150}},
        {"top-right corner stops at the canvas",
         3,
         {1500, 1200, 200, 100},
         {200, 0},
         {1500, 1200, 300, 150}},
        {"top-left keeps the bottom and right", 1, t, {-50, 0}, {50, 100, 250, 125}},
        {"left edge about the vertical centre", 4, t, {-50, 0}, {50, 87.5, 250, 125}},
        {"bottom-left keeps the top and right", 7, t, {-50, 0}, {50, 75, 250, 125}},
        {"bottom-right keeps the top and left", 9, t, {50, 0}, {100, 75, 250, 125}},
        {"top edge about the horizontal centre", 2, t, {0, 50}, {50, 100, 300, 150}},
        {"bottom edge keeps the top", 8, t, {0, -50}, {50, 50, 300, 150}},
        {"top-left at the canvas's left edge", 1, t, {-150, 0}, {0, 100, 300, 150}},
        {"right edge moved back under the canvas top",
         6,
         {1500, 1310, 200, 40},
         {100, 0},
         {1500, 1290, 300, 60}},
        {"move", 5, t, {30, -20}, {130, 80, 200, 100}},
        {"move stops at the right edge", 5, {1500, 100, 200, 100}, {200, 0}, {1600, 100, 200, 100}},
        {"move stops at the bottom", 5, t, {0, -300}, {100, 0, 200, 100}},
        {"zero height resizes freely", 3, {100, 100, 200, 0}, {50, 30}, {100, 100, 250, 30}},
        {"zero size resizes freely", 9, {100, 100, 0, 0}, {40, -20}, {100, 80, 40, 20}},
        {"zero size, top-left", 1, {100, 100, 0, 0}, {-40, 20}, {60, 100, 40, 20}},
        {"past the opposite edge leaves no negative size", 6, t, {-300, 0}, {100, 175, 0, 0}},
        {"no handle only clamps", 0, {1750, -10, 200, 100}, {5, 5}, {1600, 0, 200, 100}},
    };
    for (const Row& row : rows) {
        // Only the distance between the two points matters to the expected values; (500, 500) is
        // an arbitrary press point. For tiles of zero height or zero size the ratio passed here is
        // infinite or not a number, and the function has to cope with that.
        const RectD result = dragRectByHandle(
            row.code, {500, 500}, {500 + row.delta.x, 500 + row.delta.y},
            row.bounds.width / row.bounds.height, 1800, 1350, row.bounds, row.bounds);
        expectRect(result, row.expected, row.name);
        // Guards against a ratio of infinity or NaN leaking into the result, which would otherwise
        // spoil the tile's bounds for good.
        EXPECT_TRUE(std::isfinite(result.x) && std::isfinite(result.width)) << row.name;
    }
}

// Press, drag and release with the modifier keys: selection, active tile, bounds and the
// modified flag afterwards.
TEST(CanvasMouse, StateMachineTable) {
    // One gesture and the state it must leave. Drag points are absolute canvas positions, not
    // steps. The bounds map lists only the tiles worth checking; a tile left out is not compared.
    struct Row {
        const char* name;
        std::vector<std::string> selectedBefore;
        std::string activeBefore;
        CanvasModifiers modifiers;
        PointD press;
        std::vector<PointD> drags;
        // The code of what the press started: 5 for moving the body, 100 for a rubber band, 200
        // for a new tile, 0 when the drag has nothing to do.
        int typeAfterPress;
        std::vector<std::string> selectedAfter;
        std::string activeAfter;
        std::map<std::string, RectD> bounds;
        bool modified;
    };
    // A band only has to touch a tile: the one ending at (700, 650) takes B, which reaches up to y
    // 700. In the row at the canvas edge the pointer moves 1600, but A can go only from 100 to
    // 1600, that is 1500; B moves by the same 1500 to 2100 and leaves the canvas, so the spacing
    // between the tiles is kept.
    const Row rows[] = {
        {"a plain press selects the tile and a drag moves it",
         {},
         "none",
         kNone,
         {150, 150},
         {{160, 145}, {170, 140}},
         5,
         {"A"},
         "A",
         {{"A", {120, 90, 200, 100}}, {"C", {250, 130, 200, 100}}},
         true},
        {"the top tile takes a press on an overlap",
         {},
         "none",
         kNone,
         {275, 150},
         {},
         5,
         {"A"},
         "A",
         {},
         false},
        {"a press beside the tiles drags a rubber band",
         {"B"},
         "B",
         kNone,
         {50, 50},
         {{700, 650}},
         100,
         {"C", "B", "A"},
         "none",
         {},
         false},
        {"shift on a tile toggles it into the selection",
         {"B"},
         "B",
         kShift,
         {150, 150},
         {},
         100,
         {"B", "A"},
         "B",
         {},
         false},
        {"shift on a selected tile toggles it out",
         {"A", "B"},
         "B",
         kShift,
         {150, 150},
         {},
         100,
         {"B"},
         "B",
         {},
         false},
        {"control drags a band over the tiles",
         {},
         "none",
         kControl,
         {150, 150},
         {{160, 160}},
         100,
         {"A"},
         "none",
         {},
         false},
        {"option drags a new tile",
         {"A"},
         "A",
         kOption,
         {1000, 1000},
         {{1100, 1050}},
         200,
         {"new"},
         "new",
         {{"new", {1000, 1000, 100, 50}}},
         true},
        {"option without moving adds an empty tile at the click",
         {},
         "none",
         kOption,
         {1000, 1000},
         {},
         200,
         {"new"},
         "new",
         {{"new", {1000, 1000, 0, 0}}},
         true},
        {"command adds the tile to the selection",
         {"B"},
         "B",
         kCommand,
         {150, 150},
         {},
         5,
         {"B", "A"},
         "A",
         {},
         false},
        {"command takes a selected tile out",
         {"A", "B"},
         "A",
         kCommand,
         {650, 650},
         {{700, 700}},
         0,
         {"A"},
         "A",
         {{"A", {100, 100, 200, 100}}, {"B", {600, 600, 100, 100}}},
         false},
        {"the active tile stops at the canvas edge, the others move on",
         {"B", "A"},
         "A",
         kNone,
         {150, 150},
         {{1750, 150}},
         5,
         {"B", "A"},
         "A",
         {{"A", {1600, 100, 200, 100}}, {"B", {2100, 600, 100, 100}}},
         true},
        {"a drag back to the press point changes nothing",
         {},
         "none",
         kNone,
         {150, 150},
         {{150, 150}},
         5,
         {"A"},
         "A",
         {{"A", {100, 100, 200, 100}}},
         false},
    };
    for (const Row& row : rows) {
        // A new canvas for each row, since a gesture changes the selection, the tiles and the
        // modified flag.
        Canvas canvas;
        canvas.select(row.selectedBefore, row.activeBefore);
        canvas.interaction.mouseDown(row.press, row.modifiers, 1);
        EXPECT_EQ(canvas.view.mouseMoveType(), row.typeAfterPress) << row.name;
        for (PointD p : row.drags)
            canvas.interaction.mouseDragged(p);
        canvas.interaction.mouseUp(row.modifiers);
        EXPECT_EQ(canvas.selection(), row.selectedAfter) << row.name;
        EXPECT_EQ(canvas.nameOf(canvas.view.oneSelectedLayer()), row.activeAfter) << row.name;
        for (const auto& [name, expected] : row.bounds) {
            // A dragged-out tile has no entry in the map, so it is found as the active tile. A row
            // that lists "new" must therefore expect that tile to be active at the end.
            const LayerPtr tile =
                name == "new" ? canvas.view.oneSelectedLayer() : canvas.tiles.at(name);
            ASSERT_TRUE(tile) << row.name;
            expectRect(tile->bounds(), expected, std::string(row.name) + ": " + name);
        }
        EXPECT_EQ(canvas.view.isModifyed(), row.modified) << row.name;
        EXPECT_FALSE(canvas.view.mouseIsPressed()) << row.name;
        EXPECT_FALSE(canvas.view.selectionBoxVisible()) << row.name;
        EXPECT_EQ(canvas.view.selectionBox(), RectD{}) << row.name;
        // A lower bound, because the count also includes whatever was posted during set-up.
        EXPECT_GE(canvas.count("SinchronizeProjectSavedState"), 1) << row.name;
    }
}

TEST(CanvasMouse, LockedTilesAndDoubleClicksStartNoDrag) {
    {
        Canvas canvas;
        // Locking stops the move but not the selection, so the press still has to be handled.
        canvas.view.setLockTiles(true);
        canvas.interaction.mouseDown({150, 150}, kNone, 1);
        canvas.interaction.mouseDragged({250, 250});
        canvas.interaction.mouseUp(kNone);
        EXPECT_EQ(canvas.tiles["A"]->bounds(), (RectD{100, 100, 200, 100}));
        EXPECT_EQ(canvas.selection(), std::vector<std::string>{"A"}); // clicking still selects
        EXPECT_FALSE(canvas.view.isModifyed());
    }
    {
        Canvas canvas;
        canvas.select({"A"}, "A");
        // This point is left of the tile but inside its top-left corner handle. With a click count
        // of 1 the drag below would resize A; the count of 2 must prevent that.
        canvas.interaction.mouseDown({95, 195}, kNone, 2);
        // Has to be an ASSERT: the search below dereferences its result, which would be the end
        // iterator if nothing had been posted.
        ASSERT_EQ(canvas.count("SelectedLayerWasDoubleClicked"), 1);
        const Notification& n =
            *std::find_if(canvas.posted.begin(), canvas.posted.end(), [](const Notification& n) {
                return n.name == QLatin1String("SelectedLayerWasDoubleClicked");
            });
        EXPECT_EQ(n.object.value<LayerPtr>(), canvas.tiles["A"]);
        canvas.interaction.mouseDragged({50, 250});
        canvas.interaction.mouseUp(kNone);
        EXPECT_EQ(canvas.tiles["A"]->bounds(), (RectD{100, 100, 200, 100}));
        EXPECT_FALSE(canvas.view.isModifyed());
    }
    {
        // A drag whose active tile went away (a command-click took it out) does nothing.
        Canvas canvas;
        // The state is forced through the view: a body drag is under way and A is selected, but no
        // tile is active. The drag must cope with the null active tile.
        canvas.select({"A"}, "none");
        canvas.view.setMouseMoveType(handle::kBody);
        canvas.view.setMouseIsPressed(true);
        canvas.interaction.mouseDragged({400, 400});
        EXPECT_EQ(canvas.tiles["A"]->bounds(), (RectD{100, 100, 200, 100}));
        EXPECT_FALSE(canvas.view.isModifyed());
    }
}

TEST(CanvasMouse, AQuarterTurnOfThePointerTurnsTheTileByNinetyDegrees) {
    Canvas canvas;
    canvas.select({"A"}, "A");
    canvas.tiles["A"]->setAngle(30);
    // The rotation handle beyond the top-right corner of the turned tile's box.
    const RectD box = layerRotatedBounds(canvas.tiles["A"].get());
    // A's box at 30 degrees reaches about 111.6 to the right of the centre and 93.3 above it, so
    // the press is near (320.6, 252.3), the middle of the rotation area.
    const PointD press{box.x + box.width + 9, box.y + box.height + 9};
    canvas.interaction.mouseDown(press, kNone, 1);
    ASSERT_EQ(canvas.view.mouseMoveType(), handle::kRotation);
    // The pointer turns a quarter counter-clockwise about the tile's centre.
    const PointD c{200, 150};
    // A quarter turn maps an offset (dx, dy) from the centre to (-dy, dx), here to about (97.7,
    // 270.6). The distance stays the same, so only the angle changes.
    const PointD turned{c.x - (press.y - c.y), c.y + (press.x - c.x)};
    canvas.interaction.mouseDragged(turned);
    // Brings the angle into 0 to 360 first, so that -240 would count as 120 as well: 30 + 90.
    EXPECT_NEAR(std::fmod(canvas.tiles["A"]->angle() + 360.0, 360.0), 120.0, 1e-3);
    EXPECT_TRUE(canvas.view.isModifyed());
    canvas.interaction.mouseUp(kNone);
    // Bounds describe the unturned tile, so a rotation must leave them alone.
    EXPECT_EQ(canvas.tiles["A"]->bounds(), (RectD{100, 100, 200, 100}));
}

TEST(CanvasMouse, ReleaseRebuildsThePreviewsOfMovedTilesOnly) {
    Canvas canvas;
    canvas.select({"A", "B"}, "A");
    canvas.view.setUseBlending(true);
    canvas.view.setBlendingPercent(0.5);
    // Both tiles need a preview before the drag, otherwise there would be no earlier image to
    // compare with after the release.
    for (const char* name : {"A", "B"}) {
        updatePreviewWithMainImage(*canvas.tiles[name], canvas.view.image(), 0, 0.5f,
                                   canvas.view.previewTimeStamp());
        canvas.tiles[name]->calculateMeanBackgroundColorValue();
    }
    // QImage's cache key identifies its contents, so a different key means that the preview was
    // made anew and an equal one that it was left as it was.
    const qint64 previewOfB = canvas.tiles["B"]->correctedPreview().qImage().cacheKey();
    // Drops the requests made during set-up, so that the checks below see the drag alone.
    canvas.listener.dirty.clear();
    canvas.listener.wholeRedraws = 0;
    canvas.interaction.mouseDown({150, 150}, kNone, 1);
    // Both tiles go up by 850. A ends at y 950 to 1050, still on the canvas; B starts at 1450,
    // above the canvas top of 1350.
    canvas.interaction.mouseDragged({150, 1000}); // B leaves the canvas, A stays on it
    // A drag repaints the tiles' areas, never the whole canvas.
    EXPECT_EQ(canvas.listener.wholeRedraws, 0);
    // The limit is 160000 square units, while the canvas has 2430000, so a rectangle near the size
    // of the canvas fails.
    for (const RectD& r : canvas.listener.dirty)
        EXPECT_LT(r.width * r.height, 4 * 200 * 200);
    // Read after the drag but before the release, so the difference found below can only come from
    // the release.
    const qint64 previewOfA = canvas.tiles["A"]->correctedPreview().qImage().cacheKey();
    EXPECT_TRUE(canvas.tiles["A"]->isModified());
    canvas.interaction.mouseUp(kNone);
    EXPECT_FALSE(canvas.tiles["A"]->isModified());
    EXPECT_FALSE(canvas.tiles["B"]->isModified());
    EXPECT_NE(canvas.tiles["A"]->correctedPreview().qImage().cacheKey(), previewOfA);
    EXPECT_EQ(canvas.tiles["A"]->previewValidLocation(), canvas.tiles["A"]->fittedPictureRect());
    EXPECT_NE(canvas.tiles["B"]->correctedPreview().qImage().cacheKey(), previewOfB);
    // A tile that did not move keeps its preview.
    Canvas still;
    still.select({"A", "B"}, "A");
    updatePreviewWithMainImage(*still.tiles["B"], still.view.image(), 0, 0, 0);
    still.tiles["B"]->calculateMeanBackgroundColorValue();
    const qint64 kept = still.tiles["B"]->correctedPreview().qImage().cacheKey();
    // A press and release without a drag in between: B is selected and active but has not moved,
    // so the release must not spend time on its preview.
    still.interaction.mouseDown({650, 650}, kNone, 1);
    still.interaction.mouseUp(kNone);
    EXPECT_EQ(still.tiles["B"]->correctedPreview().qImage().cacheKey(), kept);
}

TEST(CanvasKeys, ArrowKeysMoveTheSelectionAlsoWhenLocked) {
    struct Row {
        ArrowKey key;
        bool control;
        double dx;
        double dy;
    };
    const Row rows[] = {
        {ArrowKey::Up, true, 0, 10},
        {ArrowKey::Down, false, 0, -1},
        {ArrowKey::Left, true, -10, 0},
        {ArrowKey::Right, false, 1, 0},
    };
    for (const Row& row : rows) {
        Canvas canvas;
        canvas.view.setLockTiles(true);
        // The tile's top is at 1400, beyond 1350. Keys add their step without clamping: with Up
        // and control A goes on to y 1310, whereas a mouse drag would hold the active tile at the
        // canvas edge.
        canvas.tiles["A"]->setBounds({100, 1300, 200, 100}); // already past the top
        canvas.select({"A", "B"}, "A");
        // Control makes the step 10 instead of 1.
        canvas.interaction.keyDown(row.key, {false, row.control, false, false});
        expectRect(canvas.tiles["A"]->bounds(), {100 + row.dx, 1300 + row.dy, 200, 100}, "A");
        expectRect(canvas.tiles["B"]->bounds(), {600 + row.dx, 600 + row.dy, 100, 100}, "B");
        expectRect(canvas.tiles["C"]->bounds(), {250, 130, 200, 100}, "C");
        EXPECT_TRUE(canvas.view.isModifyed());
    }
    // With nothing selected a key press moves no tile, yet it still marks the project as modified
    // and posts one notification. The count is taken beforehand because set-up may have posted
    // some.
    Canvas empty;
    const int before = empty.count("SinchronizeProjectSavedState");
    empty.interaction.keyDown(ArrowKey::Up, kNone);
    EXPECT_TRUE(empty.view.isModifyed());
    EXPECT_EQ(empty.count("SinchronizeProjectSavedState"), before + 1);
}

TEST(CanvasDrops, ProjectsFirstThenPicturesOnTilesOrAsTheMainImage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Makes a real 8 x 6 picture for names ending in .png and a one-byte file for others. The
    // project file is thus not a valid project, which is enough here: the drop only passes its
    // path on.
    const auto file = [&](const QString& name) {
        const QString path = dir.filePath(name);
        QImage picture(8, 6, QImage::Format_RGB32);
        picture.fill(qRgb(200, 20, 20));
        if (name.endsWith(QLatin1String(".png")))
            picture.save(path);
        else {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write("x");
        }
        return path;
    };
    const QString picture = file(QStringLiteral("red.png"));
    // The upper-case ending checks that project files are recognised whatever the case of their
    // extension.
    const QString project = file(QStringLiteral("Trip.TSPROJ"));
    const QString folder = dir.filePath(QStringLiteral("folder.png"));
    // A folder with a picture's name, so the ending alone must not be enough for a drop to be
    // accepted.
    QDir().mkdir(folder);
    const QString missing = dir.filePath(QStringLiteral("missing.png"));

    Canvas canvas;
    // The picture comes first in the list and the point lies on A, but the project still wins and
    // A stays empty.
    EXPECT_TRUE(canvas.interaction.performDragOperation({picture, project}, {150, 150}));
    ASSERT_EQ(canvas.count("loadDroppedTessoraFile"), 1);
    EXPECT_EQ(canvas.posted.back().object.toString(), project);
    EXPECT_FALSE(canvas.tiles["A"]->isNotEmpty());

    // Unusable entries are passed over until a picture is found, and that one goes into the tile
    // under the point.
    EXPECT_TRUE(canvas.interaction.performDragOperation({missing, folder, picture}, {150, 150}));
    EXPECT_TRUE(canvas.tiles["A"]->isNotEmpty());
    EXPECT_EQ(canvas.tiles["A"]->imageName(), picture);
    EXPECT_EQ(canvas.count("ProjectWasCanged"), 1);

    // No tile lies at this point, so the picture is offered as the main image through a
    // notification that carries its path.
    EXPECT_TRUE(canvas.interaction.performDragOperation({picture}, {1500, 1200}));
    ASSERT_EQ(canvas.count("loadDroppedSourceImage"), 1);
    EXPECT_EQ(canvas.posted.back().object.toString(), picture);

    // False tells the caller that nothing in the drop could be used, even though the point is on a
    // tile.
    EXPECT_FALSE(canvas.interaction.performDragOperation({folder, missing}, {150, 150}));
}
