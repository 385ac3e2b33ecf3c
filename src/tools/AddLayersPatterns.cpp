/*
 * Turns pattern settings into rectangles and angles for a PatternSink in two stages. planPattern
 * checks the settings and works out cell sizes, rows or rings and the tile count as a Plan,
 * without touching the sink. The query functions stop there, while addLayersWithPattern goes on to
 * lay tiles from the same kind of Plan, so the counts reported beforehand and the tiles laid
 * agree. Random numbers are drawn while laying, not while planning. The two quick fills skip the
 * planning and check the canvas size themselves.
 */
#include "tools/AddLayersPatterns.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace tessora {

namespace {

// Laying the rings visits every place on every ring, touching the canvas or not; this
// bounds that work before the exact count is known.
constexpr double kMaxRingPlaces = 20'000'000;

// The patterns that planGrid measures and layGrid lays; the rings and the square grid have their
// own paths. A pattern added here also needs its cases in both of those functions.
bool isGridFamily(qint32 pattern) {
    return pattern == kPatternGrid || pattern == kPatternBrickRows ||
           pattern == kPatternStaggeredColumns || pattern == kPatternHoneycomb;
}

QString number(double value) {
    return QLocale::c().toString(value, 'g', 10);
}

// The count comes as a double because it may lie far beyond qint64 at this point; it is printed
// with no decimals.
QString tooManyTiles(double count) {
    return QStringLiteral("These settings would add %1 tiles; at most %2 can be added at once.")
        .arg(QLocale::c().toString(count, 'f', 0), QLocale::c().toString(kMaxPatternTiles));
}

// Cells of the grid, brick, staggered and honeycomb patterns, in canvas units.
struct GridLayout {
    double cw = 0; // cell width
    double ch = 0; // cell height
    double pC = 0; // column pitch
    double pR = 0; // row pitch
    // Half of the height the rows leave over, so the pattern sits centred from bottom to top.
    double y0 = 0; // bottom of row 0
    qint64 rows = 0;
};

// The rings: the centre tile and ringCount rings of tiles around the centre.
struct RingLayout {
    PointD centre;
    RectD canvas;
    double cw = 0;
    double ch = 0;
    double pitch = 0; // radius step
    qint64 ringCount = 0;
};

// A non-empty problem means refused settings, and the other members must then not be used.
// Otherwise count holds the tiles, and of grid and rings just the one that fits the pattern is
// filled in; the square grid needs neither.
struct Plan {
    QString problem;
    GridLayout grid;
    RingLayout rings;
    qint64 count = 0;
};

// The centre tile when it touches the canvas, then every place on the rings: its
// rectangle, its direction from the centre (radians clockwise from straight up), the
// height of its centre and whether it touches the canvas.
template <class Centre, class Place>
void forEachRingTile(const RingLayout& r, Centre&& centreTile, Place&& place) {
    // planRings runs this walk to count and layRings runs it to lay, so both must see the same
    // places in the same order. Places off the canvas are reported too, with a false flag, and the
    // callback decides what to do with them.
    const RectD middle = rectCenteredAt(r.centre.x, r.centre.y, r.cw, r.ch);
    if (rectsIntersect(middle, r.canvas)) centreTile(middle);
    for (qint64 t = 1; t <= r.ringCount; ++t) {
        const double radius = double(t) * r.pitch;
        // As many whole cell widths as fit on the circle, spread evenly over it. With a pitch and
        // a cell width of 100, ring 1 is 628 long and takes 6 tiles, 60 degrees apart. A ring too
        // short for one tile is skipped, which also keeps the step from dividing by zero.
        const double n = std::trunc(radius * (2 * std::numbers::pi) / r.cw);
        if (!(n >= 1)) continue;
        const double step = 2 * std::numbers::pi / n;
        // Odd rings start straight up and even rings half a step further on, so that tiles of
        // neighbouring rings do not all line up at the top.
        const double phase = t % 2 == 1 ? 0 : step / 2;
        for (qint64 k = 0; k < qint64(n); ++k) {
            const double theta = step * double(k) + phase;
            const double x = r.centre.x + radius * std::sin(theta);
            const double y = r.centre.y + radius * std::cos(theta);
            const RectD tile = rectCenteredAt(x, y, r.cw, r.ch);
            place(tile, theta, y, rectsIntersect(tile, r.canvas));
        }
    }
}

// Checks just the values that will be used: bounds whose switch is off cannot refuse a pattern.
// The rings pass false for rotationUsed because their angles come from the place on the ring.
std::optional<QString> randomSettingsProblem(const AddLayersSettings& s, bool rotationUsed) {
    if (s.useRandomSize) {
        if (!std::isfinite(s.randomSizeMin) || !std::isfinite(s.randomSizeMax))
            return QStringLiteral("The bounds of the random size must be numbers.");
        if (!(s.randomSizeMin > 0))
            return QStringLiteral("The smallest random size must be more than 0 %; it is %1 %.")
                .arg(number(s.randomSizeMin));
    }
    if (rotationUsed && s.useRandomRotation &&
        (!std::isfinite(s.randomRotationMin) || !std::isfinite(s.randomRotationMax)))
        return QStringLiteral("The bounds of the random rotation must be numbers.");
    return std::nullopt;
}

// Cells of `cw` wide and `ch` high with the column gap: refused when the gaps leave no
// cell or swallow it.
std::optional<QString> cellProblem(const AddLayersSettings& s, SizeD canvas, double cw) {
    // Written as a negated comparison so that a NaN width is refused as well. Five columns with
    // gaps of 30 on a canvas 100 wide would leave (100 - 120) / 5 = -4 for a cell.
    if (!(cw > 0) || !std::isfinite(cw))
        return QStringLiteral("The gaps between columns are too wide: %1 tiles with gaps of %2 "
                              "do not fit across the canvas, which is %3 wide.")
            .arg(s.columnsCount)
            .arg(s.gapColumn)
            .arg(number(canvas.width));
    // The sum is the column pitch. At zero or below, the columns would lie on top of each other or
    // run leftwards.
    if (!(s.gapColumn + cw > 0))
        return QStringLiteral("The gap between columns (%1) is more negative than a tile is "
                              "wide (%2).")
            .arg(s.gapColumn)
            .arg(number(cw));
    return std::nullopt;
}

QString rowGapProblem(const AddLayersSettings& s, double ch) {
    return QStringLiteral("The gap between rows (%1) is more negative than a tile is high (%2).")
        .arg(s.gapRow)
        .arg(number(ch));
}

Plan planGrid(const AddLayersSettings& s, SizeD canvas) {
    Plan plan;
    const qint32 pattern = s.patternType;
    const double W = canvas.width, H = canvas.height;
    const double N = s.columnsCount, gR = s.gapRow, gC = s.gapColumn;
    const double aX = s.cellAspectX, aY = s.cellAspectY;
    GridLayout& g = plan.grid;
    // N columns have N - 1 gaps between them. Brick rows need half a cell more because every other
    // row is shifted sideways: 10 columns without gaps on a width of 1050 give cells of 1050 /
    // 10.5 = 100.
    g.cw = (W - (N - 1) * gC) / (pattern == kPatternBrickRows ? N + 0.5 : N);
    if (auto problem = cellProblem(s, canvas, g.cw)) {
        plan.problem = *problem;
        return plan;
    }
    g.ch = aY * (g.cw / aX);
    g.pC = gC + g.cw;
    g.pR = pattern == kPatternHoneycomb ? kHoneycombFactor * (gR + g.ch) : gR + g.ch;
    const double rowDivisor =
        pattern == kPatternHoneycomb ? kHoneycombFactor * g.ch + gR : gR + g.ch;
    // Both values must be positive: the divisor for the row count below, and the pitch so that the
    // rows climb.
    if (!(rowDivisor > 0) || !(g.pR > 0)) {
        plan.problem = rowGapProblem(s, g.ch);
        return plan;
    }
    // One gap is added because n rows have just n - 1 gaps. With H = 1000, cells 100 high and gaps
    // of 10, 1010 / 110 gives 9 rows. Staggered columns give up half a cell first, the height by
    // which every other column is raised.
    const double rowSpace = pattern == kPatternStaggeredColumns ? H + gR - 0.5 * g.ch : H + gR;
    // Fewer than no rows (a canvas lower than one cell and a negative gap) is no row.
    const double rows = std::max(0.0, std::trunc(std::trunc(rowSpace) / rowDivisor));
    // Row 0 counts as even, and even honeycomb rows hold one tile less. Five rows of 4 columns
    // give 3 * 3 + 2 * 4 = 17 tiles, which has to match what layGrid lays.
    const double count = pattern == kPatternHoneycomb
                             ? std::ceil(rows / 2) * (N - 1) + std::floor(rows / 2) * N
                             : rows * N;
    // Refuses NaN and infinity along with large counts, so it must come before the conversions to
    // qint64 below. A bounded count also bounds the rows.
    if (!(count <= double(kMaxPatternTiles))) {
        plan.problem = tooManyTiles(count);
        return plan;
    }
    g.rows = qint64(rows);
    plan.count = qint64(count);
    // Each case takes the full height of its rows and gaps from H and halves the rest. For 9 plain
    // rows of 100 with gaps of 10 on a height of 1000, that is (1000 - 900 - 80) / 2 = 10.
    switch (pattern) {
    case kPatternStaggeredColumns:
        g.y0 = (H - (rows + 0.5) * g.ch - (rows - 1) * gR) * 0.5;
        break;
    case kPatternHoneycomb:
        g.y0 =
            (H - kHoneycombFactor * rows * g.ch - kHoneycombOffset * g.ch - (rows - 1) * gR) * 0.5;
        break;
    default:
        g.y0 = (H - rows * g.ch - (rows - 1) * gR) * 0.5;
        break;
    }
    return plan;
}

Plan planRings(const AddLayersSettings& s, SizeD canvas, PointD centre) {
    Plan plan;
    const double W = canvas.width, H = canvas.height;
    const double N = s.columnsCount, gR = s.gapRow, gC = s.gapColumn;
    RingLayout& r = plan.rings;
    r.cw = (W - (N - 1) * gC) / N;
    if (auto problem = cellProblem(s, canvas, r.cw)) {
        plan.problem = *problem;
        return plan;
    }
    r.ch = double(s.cellAspectY) * (r.cw / double(s.cellAspectX));
    r.pitch = gR + r.ch;
    if (!(r.pitch > 0)) {
        plan.problem = rowGapProblem(s, r.ch);
        return plan;
    }
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) {
        plan.problem = QStringLiteral("The centre of the rings is not on the canvas plane.");
        return plan;
    }
    r.centre = centre;
    r.canvas = {0, 0, W, H};
    const double farthest = farthestCornerDistance(centre, r.canvas);
    // Enough rings to reach the farthest corner, rounded to the nearest whole ring. A centre at
    // (500, 500) on a canvas of 1000 x 1000 is 707.1 from each corner, so a pitch of 100 without a
    // gap gives 7 rings.
    const double rings = std::max(0.0, std::trunc(std::round((farthest + gR) / r.pitch)));
    // Ring t has about 2 pi t pitch / cw places.
    const double places = std::numbers::pi * rings * (rings + 1) * r.pitch / r.cw;
    // The estimate sums the places of all rings and keeps the exact walk below within bounds. In
    // the example of 7 rings with square cells it is about 176, where the walk finds 172 because
    // each ring rounds down.
    if (!(places <= kMaxRingPlaces)) {
        plan.problem = QStringLiteral("These settings would add too many tiles; at most %1 can "
                                      "be added at once.")
                           .arg(QLocale::c().toString(kMaxPatternTiles));
        return plan;
    }
    r.ringCount = qint64(rings);
    qint64 count = 0;
    // How many places touch the canvas depends on where the centre lies, so they are counted by
    // walking the rings. The centre callback runs just when the centre tile touches.
    forEachRingTile(
        r, [&](const RectD&) { ++count; },
        [&](const RectD&, double, double, bool touches) { count += touches ? 1 : 0; });
    if (count > kMaxPatternTiles) {
        plan.problem = tooManyTiles(double(count));
        return plan;
    }
    plan.count = count;
    return plan;
}

// The order of the checks matters. An unknown pattern leaves first with an empty plan and no
// problem, and the later steps rely on a canvas of finite, positive size and at least one column.
Plan planPattern(const AddLayersSettings& s, SizeD canvas, PointD centre) {
    Plan plan;
    const qint32 pattern = s.patternType;
    const bool known =
        isGridFamily(pattern) || pattern == kPatternRings || pattern == kPatternSquareGrid;
    if (!known) return plan;
    if (!(canvas.width > 0) || !(canvas.height > 0) || !std::isfinite(canvas.width) ||
        !std::isfinite(canvas.height)) {
        plan.problem = QStringLiteral("The canvas has no size to lay tiles on.");
        return plan;
    }
    if (s.columnsCount < 1) {
        plan.problem = QStringLiteral("The number of columns must be 1 or more; it is %1.")
                           .arg(s.columnsCount);
        return plan;
    }
    // The square grid ignores the gaps, the cell aspect and the random settings, so it leaves
    // before those are checked. The product is formed in double because the square of a large
    // column count would overflow an integer.
    if (pattern == kPatternSquareGrid) {
        const double count = double(s.columnsCount) * double(s.columnsCount);
        if (count > double(kMaxPatternTiles))
            plan.problem = tooManyTiles(count);
        else
            plan.count = qint64(count);
        return plan;
    }
    if (s.cellAspectX < 1 || s.cellAspectY < 1) {
        plan.problem = QStringLiteral("Both numbers of the cell aspect must be 1 or more; they "
                                      "are %1 and %2.")
                           .arg(s.cellAspectX)
                           .arg(s.cellAspectY);
        return plan;
    }
    if (auto problem = randomSettingsProblem(s, pattern != kPatternRings)) {
        plan.problem = *problem;
        return plan;
    }
    return pattern == kPatternRings ? planRings(s, canvas, centre) : planGrid(s, canvas);
}

// Posts a fraction only when it has grown by more than a hundredth since the last one.
class ProgressThrottle {
public:
    explicit ProgressThrottle(PatternSink& sink) : sink_(sink) {}
    void report(double fraction) {
        const float f = float(fraction);
        // Since last_ starts at 0, a first fraction of 0 is not posted. Nothing forces a closing 1
        // either, so a receiver must not wait for one to know that the work is done.
        if (f - last_ > 0.01) {
            sink_.progress(f);
            last_ = f;
        }
    }

private:
    PatternSink& sink_;
    float last_ = 0;
};

// r mod k as the C remainder (the sign of r), for a whole-numbered k that may be beyond
// the range of int.
double remainderOf(int r, double k) {
    // A k of 0 would give NaN, so callers with a computed k handle that case first.
    return std::fmod(double(r), k);
}

// Applies the random settings to each planned rectangle, passes it to the sink and counts it. It
// keeps references, so the settings, the source and the sink must outlive it.
class Layer {
public:
    Layer(const AddLayersSettings& s, const RandomSource& random, PatternSink& sink)
        : s_(s), random_(random), sink_(sink) {}

    // addRandomizedLayerAt:circular:
    void randomized(RectD rect) {
        // The size is drawn before the angle. A scripted random source depends on this order.
        rect = sized(rect);
        add(rect, s_.useRandomRotation ? randomRotationAngle(s_, random_) : 0.0);
    }
    // addRandomizedLayerAt:withAngle:circular:
    void randomizedWithAngle(RectD rect, double angle) { add(sized(rect), angle); }

    qint64 added() const { return added_; }

private:
    RectD sized(const RectD& rect) const {
        if (!s_.useRandomSize) return rect;
        const double s = randomSizeFactor(s_, random_);
        // One factor for both sides keeps the cell's proportions, and scaling about the centre
        // keeps the tile on its place in the pattern.
        return scaleRectAboutCenter(rect, s, s);
    }
    void add(const RectD& rect, double angle) {
        sink_.addLayer(rect, angle, false);
        ++added_;
    }

    const AddLayersSettings& s_;
    const RandomSource& random_;
    PatternSink& sink_;
    qint64 added_ = 0;
};

void layGrid(const AddLayersSettings& s, const GridLayout& g, Layer& layer,
             ProgressThrottle& progress) {
    const qint64 N = s.columnsCount;
    const double total = double(N) * double(g.rows);
    for (qint64 r = 0; r < g.rows; ++r) {
        const bool even = r % 2 == 0;
        double shift = 0;
        // Row 0 is shifted too. In a honeycomb of 4 columns 100 wide without gaps, the 3 tiles of
        // an even row start at 50, 150 and 250, and the 4 of an odd row at 0 to 300.
        if (even && (s.patternType == kPatternBrickRows || s.patternType == kPatternHoneycomb))
            shift = g.pC / 2;
        const qint64 inRow = s.patternType == kPatternHoneycomb && even ? N - 1 : N;
        for (qint64 c = 0; c < inRow; ++c) {
            const double f = double(r * N + c) / total;
            if (s.patternType != kPatternHoneycomb) progress.report(f);
            double y = g.y0 + double(r) * g.pR;
            // Columns 0, 2, 4 and so on are raised by half a row pitch, which is what staggers
            // them against their neighbours.
            if (s.patternType == kPatternStaggeredColumns && c % 2 == 0) y += g.pR / 2;
            layer.randomized({double(c) * g.pC + shift, y, g.cw, g.ch});
            if (s.patternType == kPatternHoneycomb) progress.report(f);
        }
    }
}

void layRings(const RingLayout& rings, qint64 total, Layer& layer, ProgressThrottle& progress) {
    qint64 placed = 0;
    forEachRingTile(
        rings,
        [&](const RectD& tile) {
            layer.randomizedWithAngle(tile, 0);
            ++placed;
        },
        [&](const RectD& tile, double theta, double y, bool touches) {
            if (touches) {
                // Tops outward above the centre and inward below it, so that no picture
                // stands on its head.
                const double angle =
                    y > rings.centre.y ? -radiansToDegrees(theta) : 180 - radiansToDegrees(theta);
                layer.randomizedWithAngle(tile, angle);
                ++placed;
            }
            if (total > 0) progress.report(double(placed) / double(total));
        });
}

// Adds straight to the sink, so nothing is randomized or counted here. Rows are as high as columns
// are wide and the canvas height plays no part: 4 columns on a width of 800 always fill 800 x 800.
void laySquareGrid(qint32 columns, double W, PatternSink& sink) {
    const double side = W / columns;
    for (qint32 r = 0; r < columns; ++r)
        for (qint32 c = 0; c < columns; ++c)
            sink.addLayer({double(c) * W / columns, double(r) * W / columns, side, side}, 0, false);
}

} // namespace

// The point of a rectangle farthest from any given point is one of its corners, so four distances
// are enough, also when the point lies outside.
double farthestCornerDistance(PointD point, const RectD& rect) {
    double d = 0;
    for (const PointD corner :
         {PointD{rect.x, rect.y}, PointD{rect.x + rect.width, rect.y},
          PointD{rect.x, rect.y + rect.height}, PointD{rect.x + rect.width, rect.y + rect.height}})
        d = std::max(d, std::hypot(corner.x - point.x, corner.y - point.y));
    return d;
}

RandomSource processRandomSource() {
    return [] { return std::rand(); };
}

std::optional<QString> patternSettingsProblem(const AddLayersSettings& settings, SizeD canvasSize,
                                              PointD centre) {
    Plan plan = planPattern(settings, canvasSize, centre);
    if (plan.problem.isEmpty()) return std::nullopt;
    return plan.problem;
}

qint64 patternTileCount(const AddLayersSettings& settings, SizeD canvasSize, PointD centre) {
    const Plan plan = planPattern(settings, canvasSize, centre);
    return plan.problem.isEmpty() ? plan.count : 0;
}

qint64 patternRowCount(const AddLayersSettings& settings, SizeD canvasSize) {
    if (!isGridFamily(settings.patternType)) return 0;
    // The grid family does not use the centre, so an empty point will do.
    const Plan plan = planPattern(settings, canvasSize, {});
    return plan.problem.isEmpty() ? plan.grid.rows : 0;
}

double randomSizeFactor(const AddLayersSettings& s, const RandomSource& random) {
    // Bounds of 80 and 120 give k = 40 and a remainder of 0 to 39, so sizes run from 80 % to 119 %
    // and the upper bound itself does not occur. Bounds less than 1 apart give the lower one
    // without drawing a number.
    const double k = std::trunc(s.randomSizeMax - s.randomSizeMin);
    if (k == 0) return s.randomSizeMin / 100;
    return (s.randomSizeMin + remainderOf(random(), k)) / 100;
}

double randomRotationAngle(const AddLayersSettings& s, const RandomSource& random) {
    const double d = s.randomRotationMax - s.randomRotationMin;
    const double k = std::trunc(std::abs(d));
    // A range narrower than one degree gives the upper bound, and no number is drawn.
    if (k == 0) return s.randomRotationMax;
    const double r = remainderOf(random(), k);
    // From -30 to 30 the angles run from 30 down to -29. With the bounds swapped they run from -30
    // up to 29, so the second bound is included and the first is not.
    return d > 0 ? s.randomRotationMax - r : s.randomRotationMax + r;
}

PatternResult addLayersWithPattern(const AddLayersSettings& settings, SizeD canvasSize,
                                   PointD centre, const RandomSource& random, PatternSink& sink) {
    // Planning comes before anything touches the sink; this is what lets refused settings leave
    // the tiles as they are.
    const Plan plan = planPattern(settings, canvasSize, centre);
    PatternResult result;
    if (!plan.problem.isEmpty()) {
        result.problem = plan.problem;
        return result;
    }
    if (!settings.addToExisted) sink.removeAllLayers();
    Layer layer(settings, random, sink);
    ProgressThrottle progress(sink);
    if (isGridFamily(settings.patternType)) {
        layGrid(settings, plan.grid, layer, progress);
        result.tilesAdded = layer.added();
    } else if (settings.patternType == kPatternRings) {
        layRings(plan.rings, plan.count, layer, progress);
        result.tilesAdded = layer.added();
    } else if (settings.patternType == kPatternSquareGrid) {
        laySquareGrid(settings.columnsCount, canvasSize.width, sink);
        // laySquareGrid does not go through Layer, whose counter stays at 0 here, so the number
        // comes from the plan.
        result.tilesAdded = plan.count;
    }
    // Has to come after the laying so that the new tiles take part.
    if (settings.shffleTiles) sink.shaffleLayers();
    return result;
}

void addSquareLayers(SizeD canvasSize, PatternSink& sink) {
    if (!(canvasSize.width > 0) || !std::isfinite(canvasSize.width)) return;
    laySquareGrid(30, canvasSize.width, sink);
}

// The strips start a twentieth of the width apart but are wider than that, so they overlap. On a
// width of 1000 they start every 50 and are 80 wide, and the last one reaches to 1030.
void addHSliceLayers(SizeD canvasSize, const RandomSource& random, PatternSink& sink) {
    const double W = canvasSize.width, H = canvasSize.height;
    if (!(W > 0) || !(H > 0) || !std::isfinite(W) || !std::isfinite(H)) return;
    for (int i = 0; i < 20; ++i)
        sink.addLayer({double(i) * W / 20, 0, 1.6 * W / 20, 0.8 * H},
                      remainderOf(random(), 30) - 15, false);
}

} // namespace tessora
