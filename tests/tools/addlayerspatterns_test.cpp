/*
 * Runs the pattern generator against a recording sink and compares what arrives there with
 * geometry worked out by hand. A test fills an AddLayersSettings, usually through pattern(), and
 * passes it to lay(), which calls addLayersWithPattern and hands back the recorded tiles, progress
 * fractions and call order. Random draws come from a Script of fixed numbers, or from noRandom(),
 * which fails the test on any draw, so both the values and the number of draws are under test.
 * Rectangles have their origin at the bottom left with y growing upwards, so row 0 is the lowest
 * row. The tile counts that the preview and the settings check report are held against the same
 * generator.
 */
#include "tools/AddLayersPatterns.h"
#include "tools/AddLayersPreviewDrawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

using namespace tessora;

namespace {

// One recorded addLayer call. The angle is in degrees and counter-clockwise is positive: a ring
// tile 60 degrees clockwise from the top is recorded with -60.
struct Tile {
    RectD rect;
    double angle;
};

// Every call the generator makes, in order.
struct RecordingSink : PatternSink {
    std::vector<Tile> tiles;
    std::vector<float> fractions;
    // Order of the calls that change layers. Progress is kept out of this list, so reports between
    // two tiles do not split a run of adds.
    QStringList calls;
    void removeAllLayers() override { calls << QStringLiteral("removeAll"); }
    void addLayer(const RectD& rect, double angle, bool circular) override {
        // No pattern or quick fill tested here may ask for a circular layer, not even the rings,
        // whose tiles are upright or turned rectangles.
        EXPECT_FALSE(circular);
        // A run of adds is logged once, so a 512-tile grid still compares equal to the short list
        // "removeAll", "add". An add after a shuffle would show up as a second entry.
        if (calls.isEmpty() || calls.last() != QStringLiteral("add"))
            calls << QStringLiteral("add");
        tiles.push_back({rect, angle});
    }
    void shaffleLayers() override { calls << QStringLiteral("shuffle"); }
    void progress(float f) override { fractions.push_back(f); }
};

// Gives the scripted numbers in turn, then fails the test if asked for more.
struct Script {
    std::deque<int> numbers;
    RandomSource source() {
        // The returned function keeps a pointer to this Script and eats from its deque. The Script
        // must therefore outlive the source and stay where it is while the source is in use.
        return [this] {
            if (numbers.empty()) {
                ADD_FAILURE() << "more random numbers drawn than scripted";
                return 0;
            }
            const int r = numbers.front();
            numbers.pop_front();
            return r;
        };
    }
};

// Default source for lay(): a pattern that draws although no random option is set, or that ought
// to ignore those options, fails instead of passing by luck.
RandomSource noRandom() {
    return [] {
        ADD_FAILURE() << "no random number should be drawn";
        return 0;
    };
}

// At 2:1, a 32-column grid divides without a remainder: 1800 / 32 = 56.25 and 900 / 56.25 = 16
// rows.
constexpr SizeD kCanvas{1800, 900};
constexpr PointD kMiddle{900, 450};

AddLayersSettings pattern(qint32 type, qint32 columns) {
    AddLayersSettings s;
    s.patternType = type;
    s.columnsCount = columns;
    // Shuffling is off so that tiles can be checked by index and "shuffle" stays out of the
    // expected call lists. Tests of the shuffle turn it on again.
    s.shffleTiles = false;
    return s;
}

// Only for settings that must be accepted, since a refusal fails the test here. Refused settings
// are tested by calling the generator directly.
RecordingSink lay(const AddLayersSettings& s, SizeD canvas = kCanvas, PointD centre = kMiddle,
                  RandomSource random = noRandom()) {
    RecordingSink sink;
    const PatternResult result = addLayersWithPattern(s, canvas, centre, random, sink);
    EXPECT_TRUE(result.ok()) << result.problem.toStdString();
    // The reported total must equal the number of addLayer calls, also for an unknown pattern,
    // where both are 0.
    EXPECT_EQ(result.tilesAdded, qint64(sink.tiles.size()));
    return sink;
}

} // namespace

TEST(AddLayersPatterns, PatternsLayTheirTilesOnTheCanvas) {
    // The count fixes how many rows fit, and the first tile fixes the cell size and the margin
    // that centres the rows vertically.
    struct Row {
        const char* name;
        AddLayersSettings settings;
        size_t count;
        RectD first;
    };
    AddLayersSettings gaps = pattern(kPatternGrid, 32);
    // 31 gaps of 10 leave 1490 for 32 cells, so a cell is 46.5625. 16 rows and 15 gaps take 895 of
    // the 900, which puts the first row at (900 - 895) / 2 = 2.5.
    gaps.gapRow = gaps.gapColumn = 10;
    AddLayersSettings wide = pattern(kPatternGrid, 10);
    wide.cellAspectX = 2;
    // The half extra cell makes room for the shifted rows: 32 bricks plus half a brick span the
    // whole width.
    const double brickW = 1800 / 32.5;
    // Honeycomb rows overlap: the pitch is 0.86 of a cell, 154.8, and the last row adds the
    // remaining 0.14. Five rows take 799.2 and a sixth would need 954, so the margin is (900 -
    // 799.2) / 2 = 50.4.
    const double honey = 180;
    const Row rows[] = {
        {"grid", pattern(kPatternGrid, 32), 512, {0, 0, 56.25, 56.25}},
        {"grid with gaps", gaps, 512, {0, 2.5, 46.5625, 46.5625}},
        // 90 high cells: 10 rows.
        {"grid 2:1", wide, 100, {0, 0, 180, 90}},
        // Row 0 is the shifted one; 16 rows of 32.
        {"bricks",
         pattern(kPatternBrickRows, 32),
         512,
         {brickW / 2, (900 - 16 * brickW) / 2, brickW, brickW}},
        // 15 rows: column 0 is lifted by half a cell.
        {"staggered",
         pattern(kPatternStaggeredColumns, 32),
         480,
         {0, (900 - 15.5 * 56.25) / 2 + 56.25 / 2, 56.25, 56.25}},
        {"honeycomb",
         pattern(kPatternHoneycomb, 10),
         47,
         {90, (900 - 0.86 * 5 * honey - 0.14 * honey) / 2, honey, honey}},
        // Squares of a quarter of the width, from the bottom-left corner over W x W.
        {"square grid", pattern(kPatternSquareGrid, 4), 16, {0, 0, 450, 450}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RecordingSink sink = lay(row.settings);
        ASSERT_EQ(sink.tiles.size(), row.count);
        // Clearing has to come before the first tile, and with shuffling off nothing may follow
        // the last one.
        EXPECT_EQ(sink.calls, (QStringList{QStringLiteral("removeAll"), QStringLiteral("add")}));
        const RectD first = sink.tiles.front().rect;
        EXPECT_DOUBLE_EQ(first.x, row.first.x);
        EXPECT_DOUBLE_EQ(first.y, row.first.y);
        EXPECT_DOUBLE_EQ(first.width, row.first.width);
        EXPECT_DOUBLE_EQ(first.height, row.first.height);
        for (const Tile& tile : sink.tiles)
            EXPECT_EQ(tile.angle, 0);
    }
}

TEST(AddLayersPatterns, RowsHoldTheirShareOfTiles) {
    // Bricks: N in every row, even rows shifted by half a pitch.
    const RecordingSink bricks = lay(pattern(kPatternBrickRows, 4));
    const double cw = 1800 / 4.5;
    ASSERT_EQ(bricks.tiles.size(), 8u); // 2 rows of 400 x 400
    EXPECT_DOUBLE_EQ(bricks.tiles[0].rect.x, cw / 2);
    // The fourth and last brick of row 0 starts at 3 * 400 + 200 = 1400 and ends at 1800, flush
    // with the right edge.
    EXPECT_DOUBLE_EQ(bricks.tiles[3].rect.x, 3 * cw + cw / 2);
    EXPECT_DOUBLE_EQ(bricks.tiles[4].rect.x, 0);
    EXPECT_DOUBLE_EQ(bricks.tiles[4].rect.y, bricks.tiles[0].rect.y + cw);

    // Honeycomb: even rows hold N - 1 shifted tiles, odd rows N from the left edge.
    const RecordingSink honey = lay(pattern(kPatternHoneycomb, 10));
    std::vector<double> rowStarts;
    std::vector<int> perRow;
    for (const Tile& t : honey.tiles) {
        // Tiles arrive row by row and those of a row share one exact y, so a changed y starts a
        // new row. The exact comparison holds only while the generator computes y per row and not
        // per tile.
        if (rowStarts.empty() || t.rect.y != rowStarts.back()) {
            rowStarts.push_back(t.rect.y);
            perRow.push_back(0);
        }
        ++perRow.back();
    }
    EXPECT_EQ(perRow, (std::vector<int>{9, 10, 9, 10, 9}));
    EXPECT_NEAR(rowStarts[1] - rowStarts[0], 0.86 * 180, 1e-9);
    // Row 0 holds nine tiles, so index 9 is the first tile of row 1.
    EXPECT_DOUBLE_EQ(honey.tiles[9].rect.x, 0);

    // Staggered: even columns lifted by half a row pitch, odd ones not.
    const RecordingSink staggered = lay(pattern(kPatternStaggeredColumns, 32));
    // Tiles 0 and 1 are neighbours in the same row, columns 0 and 1, so their difference in y is
    // the lift alone: 28.125.
    EXPECT_DOUBLE_EQ(staggered.tiles[0].rect.y - staggered.tiles[1].rect.y, 56.25 / 2);
}

// The count must be obtainable without laying a tile and still agree with the generator, or the
// number shown to the user would differ from the layers they get.
TEST(AddLayersPatterns, TheCountIsTheGeneratorsForEveryPattern) {
    // 7 is no known pattern: it must count and lay nothing, while each of the others must give at
    // least one tile in every case.
    const qint32 types[] = {kPatternGrid,
                            kPatternRings,
                            kPatternBrickRows,
                            kPatternStaggeredColumns,
                            kPatternHoneycomb,
                            kPatternSquareGrid,
                            7};
    struct Case {
        SizeD canvas;
        qint32 columns, aspectX, aspectY;
        PointD centre;
    };
    const Case cases[] = {
        {kCanvas, 32, 1, 1, kMiddle},
        {{1800, 1012.5}, 17, 3, 2, {300, 800}},
        // The rings' centre off the canvas: only the tiles that touch it count.
        {{1800, 1350}, 9, 1, 1, {-400, 1500}},
    };
    for (const Case& c : cases) {
        for (const qint32 type : types) {
            SCOPED_TRACE(testing::Message() << "pattern " << type << " N " << c.columns);
            const PreviewPattern preview{type, c.aspectX, c.aspectY, c.columns, c.canvas};
            const qint64 counted = previewTileCount(preview, c.centre);
            // previewSettings turns the preview's values into generator settings, so this also
            // checks that type, aspect and columns survive the conversion.
            const RecordingSink sink = lay(previewSettings(preview), c.canvas, c.centre);
            EXPECT_EQ(counted, qint64(sink.tiles.size()));
            EXPECT_EQ(counted == 0, type == 7);
            // Holds for every tile, so no odd canvas size or distant centre may yield an empty or
            // non-finite rectangle.
            for (const Tile& t : sink.tiles) {
                ASSERT_TRUE(std::isfinite(t.rect.x) && std::isfinite(t.rect.y));
                ASSERT_GT(t.rect.width, 0);
                ASSERT_GT(t.rect.height, 0);
            }
        }
    }
    // With gaps the generator's own count still matches what it lays.
    AddLayersSettings rings = pattern(kPatternRings, 20);
    rings.gapRow = 7;
    rings.gapColumn = 4;
    // This centre lies near a corner, so many ring positions fall outside the canvas and have to
    // be left out of both numbers alike.
    EXPECT_EQ(patternTileCount(rings, kCanvas, {100, 100}),
              qint64(lay(rings, kCanvas, {100, 100}).tiles.size()));
    EXPECT_EQ(previewTileCount({kPatternGrid, 1, 1, 32, kCanvas}, kMiddle), 512);
    EXPECT_EQ(previewTileCount({kPatternHoneycomb, 1, 1, 10, kCanvas}, kMiddle), 47);
}

TEST(AddLayersPatterns, RingsCircleTheCentre) {
    const RecordingSink inside = lay(pattern(kPatternRings, 32));
    ASSERT_GT(inside.tiles.size(), 100u);
    // The centre tile first, upright; ring 1 starts straight above the centre.
    EXPECT_EQ(inside.tiles[0].rect, rectCenteredAt(900, 450, 56.25, 56.25));
    EXPECT_EQ(inside.tiles[0].angle, 0);
    EXPECT_NEAR(inside.tiles[1].rect.center().x, 900, 1e-9);
    // Above means a larger y here: ring 1 has a radius of one tile, 56.25.
    EXPECT_NEAR(inside.tiles[1].rect.center().y, 450 + 56.25, 1e-9);
    EXPECT_EQ(inside.tiles[1].angle, 0);
    // Ring 1 holds trunc(2 pi) = 6 tiles, 60 degrees apart: clockwise from the top, with
    // the tiles below the centre turned half round.
    EXPECT_NEAR(inside.tiles[2].angle, -60, 1e-9);
    // Index 3 sits 120 degrees clockwise from the top, below the centre, so its -120 becomes 180 -
    // 120 = 60. Index 4, straight below, ends at 180 - 180 = 0, upright again.
    EXPECT_NEAR(inside.tiles[3].angle, 180 - 120, 1e-9);
    EXPECT_NEAR(inside.tiles[4].angle, 0, 1e-9);
    // Ring 2 is turned by half a step.
    const double step2 = 2 * M_PI / std::trunc(2 * 56.25 * 2 * M_PI / 56.25);
    // Index 7 follows the centre tile and the six of ring 1. Ring 2 holds trunc(4 pi) = 12 tiles
    // at 30 degrees, so its first one stands 15 degrees from the top, at x of about 929.1.
    EXPECT_NEAR(inside.tiles[7].rect.center().x, 900 + 112.5 * std::sin(step2 / 2), 1e-9);

    // A centre off the canvas: no centre tile, and every tile touches the canvas.
    const RecordingSink outside = lay(pattern(kPatternRings, 32), kCanvas, {-200, -200});
    ASSERT_FALSE(outside.tiles.empty());
    const RectD canvas{0, 0, 1800, 900};
    for (const Tile& t : outside.tiles)
        ASSERT_TRUE(rectsIntersect(t.rect, canvas));
    EXPECT_NE(outside.tiles[0].rect.center(), (PointD{-200, -200}));
}

TEST(AddLayersPatterns, RandomSizeAndRotationRules) {
    struct Row {
        double min, max;
        int r; // -1: none drawn
        double expected;
    };
    // The factor is the first bound plus the draw modulo the whole-percent span, over 100:
    // 100..150 with 49 gives 1.49. Reversed bounds still count up from the first, so 150..100
    // reaches 1.99, and 50 wraps round to 1.5. A span below one percent draws nothing and gives
    // the first bound.
    const Row sizes[] = {
        {100, 150, 49, 1.49}, {100, 150, 0, 1.0},   {100, 100.5, -1, 1.0},
        {150, 100, 0, 1.5},   {150, 100, 49, 1.99}, {150, 100, 50, 1.5},
    };
    for (const Row& row : sizes) {
        SCOPED_TRACE(testing::Message() << "size " << row.min << ".." << row.max << " r " << row.r);
        AddLayersSettings s;
        s.randomSizeMin = row.min;
        s.randomSizeMax = row.max;
        Script script;
        // With -1 the script stays empty, so any draw fails the test.
        if (row.r >= 0) script.numbers.push_back(row.r);
        EXPECT_DOUBLE_EQ(randomSizeFactor(s, script.source()), row.expected);
        // Shows that the scripted number was really consumed and the result did not come from a
        // shortcut.
        EXPECT_TRUE(script.numbers.empty());
    }
    // Angles count down from the second bound: -60..60 with 119 gives 60 - 119 = -59, and 120
    // wraps to 60. A span below one degree draws nothing and gives the second bound, unlike the
    // size.
    const Row angles[] = {
        {-60, 60, 0, 60},
        {-60, 60, 119, -59},
        {-60, 60, 120, 60},
        {10, 10.4, -1, 10.4},
        // Reversed: counted up from the second bound.
        {60, -60, 0, -60},
        {60, -60, 119, 59},
    };
    for (const Row& row : angles) {
        SCOPED_TRACE(testing::Message()
                     << "angle " << row.min << ".." << row.max << " r " << row.r);
        AddLayersSettings s;
        s.randomRotationMin = row.min;
        s.randomRotationMax = row.max;
        Script script;
        if (row.r >= 0) script.numbers.push_back(row.r);
        EXPECT_DOUBLE_EQ(randomRotationAngle(s, script.source()), row.expected);
        EXPECT_TRUE(script.numbers.empty());
    }
}

TEST(AddLayersPatterns, RandomValuesReachTheTiles) {
    // Grid: size first, then angle, for each tile in turn.
    AddLayersSettings s = pattern(kPatternGrid, 2);
    s.useRandomSize = s.useRandomRotation = true;
    // Two draws per tile: 49 gives size 1.49 and 0 gives angle 60, then 0 gives size 1.0 and 119
    // gives angle -59. With any other order of draws the tiles below would not match.
    Script script{{49, 0, 0, 119}};
    const RecordingSink grid = lay(s, {1800, 900}, kMiddle, script.source());
    ASSERT_EQ(grid.tiles.size(), 2u);
    EXPECT_EQ(grid.tiles[0].rect, scaleRectAboutCenter({0, 0, 900, 900}, 1.49, 1.49));
    EXPECT_EQ(grid.tiles[0].angle, 60);
    EXPECT_EQ(grid.tiles[1].rect, (RectD{900, 0, 900, 900}));
    EXPECT_EQ(grid.tiles[1].angle, -59);

    // Rings: random sizes, but the angles stay the ring's own.
    AddLayersSettings rings = pattern(kPatternRings, 1);
    rings.useRandomSize = rings.useRandomRotation = true;
    // The script needs exactly one number per tile, so the count is taken first. If the rings also
    // drew an angle, the script would run dry and fail the test.
    const qint64 count = patternTileCount(rings, {100, 100}, {50, 50});
    Script sizes;
    for (qint64 i = 0; i < count; ++i)
        sizes.numbers.push_back(10);
    const RecordingSink ringTiles = lay(rings, {100, 100}, {50, 50}, sizes.source());
    ASSERT_EQ(qint64(ringTiles.tiles.size()), count);
    EXPECT_EQ(ringTiles.tiles[0].rect,
              scaleRectAboutCenter(rectCenteredAt(50, 50, 100, 100), 1.1, 1.1));
    EXPECT_EQ(ringTiles.tiles[0].angle, 0);

    // The square grid takes no random values.
    AddLayersSettings squares = pattern(kPatternSquareGrid, 3);
    squares.useRandomSize = squares.useRandomRotation = true;
    // lay() uses noRandom() here, so a single draw would fail although both random options are on.
    EXPECT_EQ(lay(squares).tiles.size(), 9u);
}

// Validation has to finish before the sink is touched, so that refused settings leave the user's
// existing layers as they were.
TEST(AddLayersPatterns, UnsoundSettingsAreRefusedBeforeAnythingChanges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* name;
        std::function<void(AddLayersSettings&)> change;
        const char* fragment;
    };
    // Each row spoils one aspect of sound settings and names a piece of the message, which ties
    // the refusal to its cause and not merely to some failure.
    const Row rows[] = {
        {"no columns", [](auto& s) { s.columnsCount = 0; }, "columns must be 1 or more"},
        {"negative columns", [](auto& s) { s.columnsCount = -3; }, "columns must be 1 or more"},
        {"aspect 0", [](auto& s) { s.cellAspectX = 0; }, "cell aspect"},
        {"aspect below 0", [](auto& s) { s.cellAspectY = -1; }, "cell aspect"},
        {"column gaps wider than the canvas", [](auto& s) { s.gapColumn = 100; },
         "gaps between columns are too wide"},
        {"column gap swallows the cell",
         [](auto& s) {
             // The cell itself stays positive, (1800 + 2000) / 2 = 1900, but the step to the next
             // column is 1900 - 2000 = -100. The step needs its own check.
             s.columnsCount = 2;
             s.gapColumn = -2000;
         },
         "gap between columns"},
        {"row gap swallows the cell", [](auto& s) { s.gapRow = -60; }, "gap between rows"},
        {"honeycomb row gap",
         [](auto& s) {
             // A grid would accept -50, as 56.25 - 50 is still positive. Honeycomb rows are only
             // 0.86 * 56.25 = 48.375 apart, so the same gap makes the step negative.
             s.patternType = kPatternHoneycomb;
             s.gapRow = -50;
         },
         "gap between rows"},
        {"rings row gap",
         [](auto& s) {
             // The step between rings is one tile plus the gap: 56.25 - 57 is below 0, and the
             // radius would never grow.
             s.patternType = kPatternRings;
             s.gapRow = -57;
         },
         "gap between rows"},
        {"random size 0",
         [](auto& s) {
             s.useRandomSize = true;
             s.randomSizeMin = 0;
         },
         "more than 0 %"},
        {"random size not a number",
         [nan](auto& s) {
             s.useRandomSize = true;
             s.randomSizeMax = nan;
         },
         "random size must be numbers"},
        {"random rotation infinite",
         [](auto& s) {
             s.useRandomRotation = true;
             s.randomRotationMin = -std::numeric_limits<double>::infinity();
         },
         "random rotation must be numbers"},
        {"too many tiles", [](auto& s) { s.columnsCount = 2000; }, "at most 1000000"},
        {"too many squares",
         [](auto& s) {
             // The square grid lays N x N whatever the canvas height, and 1001 is the first N
             // beyond a million tiles.
             s.patternType = kPatternSquareGrid;
             s.columnsCount = 1001;
         },
         "1002001 tiles"},
        {"too many rings",
         [](auto& s) {
             s.patternType = kPatternRings;
             s.columnsCount = 100000;
         },
         "too many tiles"},
        {"square grid with no columns",
         [](auto& s) {
             s.patternType = kPatternSquareGrid;
             s.columnsCount = 0;
         },
         "columns must be 1 or more"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AddLayersSettings s = pattern(kPatternGrid, 32);
        // With shuffling on, the empty call list below also proves that a refusal skips the
        // shuffle.
        s.shffleTiles = true;
        row.change(s);
        RecordingSink sink;
        const PatternResult result = addLayersWithPattern(s, kCanvas, kMiddle, noRandom(), sink);
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.problem.contains(QString::fromLatin1(row.fragment)))
            << result.problem.toStdString();
        EXPECT_TRUE(sink.calls.isEmpty());
        // The check alone must give the same text as the generator, so a caller can ask beforehand
        // and show the same reason.
        EXPECT_EQ(patternSettingsProblem(s, kCanvas, kMiddle), result.problem);
        EXPECT_EQ(patternTileCount(s, kCanvas, kMiddle), 0);
    }
    // A square grid reads no aspect, and negative gaps that leave the cells are fine.
    AddLayersSettings squares = pattern(kPatternSquareGrid, 3);
    squares.cellAspectX = 0;
    EXPECT_FALSE(patternSettingsProblem(squares, kCanvas, kMiddle));
    AddLayersSettings overlap = pattern(kPatternGrid, 32);
    // Tiles overlap by 10 but still advance: cells are (1800 + 310) / 32 = 65.9375 wide and the
    // step is 55.9375.
    overlap.gapColumn = overlap.gapRow = -10;
    EXPECT_FALSE(patternSettingsProblem(overlap, kCanvas, kMiddle));

    // An unknown pattern lays nothing, but still clears and shuffles.
    AddLayersSettings unknown = pattern(5, 32);
    unknown.shffleTiles = true;
    const RecordingSink none = lay(unknown);
    EXPECT_EQ(none.calls, (QStringList{QStringLiteral("removeAll"), QStringLiteral("shuffle")}));
    AddLayersSettings keep = pattern(kPatternGrid, 4);
    keep.addToExisted = true;
    // Adding to existing layers drops the clearing call and leaves the laying unchanged.
    EXPECT_EQ(lay(keep).calls, QStringList{QStringLiteral("add")});
}

TEST(AddLayersPatterns, ProgressStepsByHundredths) {
    for (const qint32 type : {kPatternGrid, kPatternHoneycomb, kPatternRings}) {
        SCOPED_TRACE(type);
        const RecordingSink sink = lay(pattern(type, 64));
        // 64 columns give the grid 2048 tiles, far more than there are reports. One tile is 1/2048
        // of the work, so a step above 0.01 takes at least 21 tiles.
        ASSERT_GT(sink.fractions.size(), 50u);
        EXPECT_LE(sink.fractions.size(), 100u);
        float last = 0;
        for (const float f : sink.fractions) {
            // The first report is measured from 0, so it too must exceed one hundredth.
            EXPECT_GT(f - last, 0.01);
            EXPECT_LE(f, 1.0f);
            last = f;
        }
        // The last report need not be exactly 1: the remaining tiles may amount to less than a
        // step.
        EXPECT_GT(last, 0.97f);
    }
    // No progress for the square grid.
    EXPECT_TRUE(lay(pattern(kPatternSquareGrid, 40)).fractions.empty());
}

TEST(AddLayersPatterns, QuickFills) {
    RecordingSink squares;
    addSquareLayers(kCanvas, squares);
    // 30 columns of 1800 / 30 = 60, repeated for 30 rows over width x width. The upper rows
    // therefore lie above the 900-high canvas, up to y = 1800.
    ASSERT_EQ(squares.tiles.size(), 900u);
    EXPECT_EQ(squares.tiles[0].rect, (RectD{0, 0, 60, 60}));
    // Index 31 is the second tile of the second row, which fixes the order as row by row.
    EXPECT_EQ(squares.tiles[31].rect, (RectD{60, 60, 60, 60}));
    EXPECT_EQ(squares.tiles[899].rect, (RectD{1740, 1740, 60, 60}));
    // The quick fills neither clear nor shuffle; they only add.
    EXPECT_EQ(squares.calls, QStringList{QStringLiteral("add")});

    // One number for each of the 20 strips; a second draw for any strip would exhaust the script.
    Script script;
    for (int i = 0; i < 20; ++i)
        script.numbers.push_back(i == 0 ? 0 : i == 1 ? 29 : 44);
    RecordingSink strips;
    addHSliceLayers(kCanvas, script.source(), strips);
    ASSERT_EQ(strips.tiles.size(), 20u);
    // Strips are 144 wide but only 90 apart, so neighbours overlap by 54.
    EXPECT_EQ(strips.tiles[0].rect, (RectD{0, 0, 1.6 * 1800 / 20, 0.8 * 900}));
    EXPECT_EQ(strips.tiles[19].rect.x, 19 * 1800.0 / 20);
    // The angle is the draw modulo 30, less 15, giving -15 to 14: 0 gives -15, 29 gives 14, and 44
    // wraps to 14 and gives -1.
    EXPECT_EQ(strips.tiles[0].angle, -15);
    EXPECT_EQ(strips.tiles[1].angle, 14);
    EXPECT_EQ(strips.tiles[2].angle, -1);
}
