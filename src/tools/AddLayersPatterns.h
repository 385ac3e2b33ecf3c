#pragma once

#include "tiles/LayerGeometry.h"
#include "tools/AddLayersSettings.h"

#include <QString>

#include <functional>
#include <optional>

// The add-layers pattern generator as plain functions: the settings, the canvas size,
// the rings' centre and a random source go in; tiles come out through PatternSink.
// Nothing here touches a canvas or a window, so a worker can run it on a snapshot.

namespace tessora {

// Draws the next non-negative pseudo-random number (the process's std::rand, or a
// scripted source in tests).
using RandomSource = std::function<int()>;

// The process-wide source: std::rand, never seeded, so a run repeats from one start of
// the application to the next.
RandomSource processRandomSource();

// What the generator asks of the canvas.
class PatternSink {
public:
    virtual ~PatternSink() = default;
    virtual void removeAllLayers() = 0;
    // One new empty tile on top: its unrotated rectangle and its angle in degrees. The
    // circular flag is carried along and means nothing to the canvas.
    virtual void addLayer(const RectD& rect, double angle, bool circular) = 0;
    virtual void shaffleLayers() = 0;
    // The share of the pattern laid so far, 0 to 1, about once per hundredth of the work.
    virtual void progress(float fraction) {}
};

// The honeycomb's rows overlap: each lies 0.86 of a cell above the last, and the
// points of the cells reach 0.14 of a cell beyond.
constexpr double kHoneycombFactor = 0.86;
constexpr double kHoneycombOffset = 0.14;

// The distance from `point` to the farthest corner of `rect`: how far the rings reach.
double farthestCornerDistance(PointD point, const RectD& rect);

// More tiles than this are refused: every tile is a canvas object with its own colours,
// and millions of them would exhaust memory long before they could be used.
constexpr qint64 kMaxPatternTiles = 1'000'000;

// Why the settings can lay no sound pattern on a canvas of `canvasSize` with the rings
// around `centre` (canvas coordinates): cells of no size, counts below 1, gaps that eat
// the cells, random sizes of 0 % or less, bounds that are no numbers, or too many tiles.
// Nothing when they can. A pattern value outside the six is no problem: it lays nothing.
std::optional<QString> patternSettingsProblem(const AddLayersSettings& settings, SizeD canvasSize,
                                              PointD centre);

// The number of tiles the pattern gives, exactly as addLayersWithPattern lays them (the
// random values change sizes and angles, never the count); 0 when the settings are
// refused. The preview counts with the gaps set to 0.
qint64 patternTileCount(const AddLayersSettings& settings, SizeD canvasSize, PointD centre);

// The rows of the grid, brick, staggered and honeycomb patterns, as the generator lays
// them; 0 for the other patterns and for refused settings.
qint64 patternRowCount(const AddLayersSettings& settings, SizeD canvasSize);

// The random size factor of one tile (only drawn when useRandomSize is on): the whole
// percentage between the bounds, over 100.
double randomSizeFactor(const AddLayersSettings& settings, const RandomSource& random);
// The random angle of one tile (only drawn when useRandomRotation is on), whole degrees
// counted down from randomRotationMax (or up, for a reversed range).
double randomRotationAngle(const AddLayersSettings& settings, const RandomSource& random);

struct PatternResult {
    // Why nothing was done; empty when the pattern was laid.
    QString problem;
    qint64 tilesAdded = 0;
    bool ok() const { return problem.isEmpty(); }
};

// Lays the pattern: removes every tile first unless addToExisted, adds the pattern's
// tiles with their random sizes and angles, then shuffles the canvas's tiles when
// shffleTiles is on. Refused settings change nothing and return the problem.
PatternResult addLayersWithPattern(const AddLayersSettings& settings, SizeD canvasSize,
                                   PointD centre, const RandomSource& random, PatternSink& sink);

// The quick fills: 30 x 30 squares of a thirtieth of the canvas width from the bottom-left
// corner, and 20 strips 1.6 twentieths wide and 0.8 of the canvas high, each turned by a
// random whole angle from -15 to 14 degrees. Neither clears the canvas.
void addSquareLayers(SizeD canvasSize, PatternSink& sink);
void addHSliceLayers(SizeD canvasSize, const RandomSource& random, PatternSink& sink);

} // namespace tessora
