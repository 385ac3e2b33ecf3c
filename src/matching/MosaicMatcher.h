#pragma once

#include "canvas/CanvasSettings.h"
#include "library/LibraryFile.h"
#include "pictures/ImageObject.h"
#include "tiles/LayerGeometry.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessora {

class TSLayer;
class WorkerPool;

// What one render reads from the canvas, taken once on the main thread so that the
// matching never reads the live model: the canvas's matching settings (one copy), its
// size and the open library's signature grid.
struct MatchingSnapshot : MatchingSettings {
    SizeD canvasSize;
    qint32 scanSampleW = 0;
    qint32 scanSampleH = 0;

    // The minimum distance between two tiles that show the same picture.
    double minimumDistance() const { return double(koravelDistance) * canvasSize.width; }
};

// The tile fields matching reads, taken once per render.
struct MatchTile {
    RectD bounds;
    float angle = 0;
    PointD midPoint;
    bool isNotEmpty = false;

    static MatchTile of(const TSLayer& layer);
};

// The picture chosen for a tile, with the trial angle it matched at and its distance.
struct TileMatch {
    qint32 record = -1;
    float angle = 0;
    float score = 0;
    bool operator==(const TileMatch&) const = default;
};

// A coordinate rounded to the nearest integer (halves away from zero), held to the int32
// range.
qint32 roundedCoordinate(double value);

// The matching of one render. Tiles are matched in list order, each against every
// library record, under the repeat limit and the minimum distance to the tiles matched
// before it with the same picture; for each tile the winner is the smallest distance,
// then the earliest trial angle, then the earliest record, among distances below the
// starting score. The result does not depend on the pool's size.
//
// Records whose signature is not exactly scanW x scanH x 4 bytes, or is fully
// transparent (distance 0 to everything), are never chosen. Each record's timesUsed is
// set to the uses per picture at construction and lowered with every placement.
//
// The targets (the main image under each tile at each trial angle, as a signature) are
// made ahead in parallel, a bounded number of (tile, trial) slots at a time, so memory
// does not grow with the rotation-step count; the records of one tile are compared in
// parallel. Opaque library signatures are compared by an exact integer sum; the matcher
// keeps one prepared copy of them and reads every other signature from the library.
class MosaicMatcher {
public:
    MosaicMatcher(const MatchingSnapshot& settings, std::shared_ptr<LibraryData> library,
                  std::optional<ImageObject> mainImage, std::vector<MatchTile> tiles,
                  WorkerPool& pool);
    ~MosaicMatcher();
    MosaicMatcher(const MosaicMatcher&) = delete;
    MosaicMatcher& operator=(const MosaicMatcher&) = delete;

    std::size_t tileCount() const { return tiles_.size(); }
    const MatchTile& tile(std::size_t index) const { return tiles_[index]; }
    // The index matchNextTile() works on next.
    std::size_t nextTile() const { return next_; }

    // Matches the next tile in list order: nothing when it is skipped (fillEmptyOnly and
    // it shows a picture, no trial angles) or no record qualifies. A match is placed at
    // once: it counts for the distance rule and the uses from the next tile on.
    std::optional<TileMatch> matchNextTile();

    // Polled between the parts of a tile's trials (256 trials a part): once it
    // answers true the tile being matched gets nothing, so that a stop is seen within a
    // tile of many rotation steps. A tile matched in one part always completes.
    void setStop(std::function<bool()> stop) { stop_ = std::move(stop); }

private:
    struct alignas(16) Lane {
        std::int16_t values[8];
    };
    struct Target;
    struct Best;
    struct Placement {
        qint32 record;
        qint32 x;
        qint32 y;
    };
    enum class Kind : std::uint8_t { Never, Opaque, General };

    void prepareLibrary();
    float trialAngle(const MatchTile& tile, qint32 k) const;
    void makeTargets(std::size_t firstTile, std::size_t endTile, qint32 firstTrial,
                     qint32 endTrial);
    Best matchRecords(const Target* targets, qint32 trialBase, qint32 trials, qint32 begin,
                      qint32 end, std::uint32_t stamp) const;

    MatchingSnapshot settings_;
    std::shared_ptr<LibraryData> library_;
    std::optional<ImageObject> mainImage_;
    std::vector<MatchTile> tiles_;
    WorkerPool& pool_;

    qint32 trials_ = 0;
    qsizetype length_ = 0;       // signature bytes
    qsizetype paddedLength_ = 0; // opaque signatures, padded to 16 bytes
    float startScore_ = 0;
    double minimumDistance_ = 0;

    std::vector<Kind> kinds_;
    // Every usable record's signature, sharing the library's bytes (no copy).
    std::vector<QByteArray> libraryBytes_;
    std::vector<quint8> opaque_; // alpha bytes zeroed, paddedLength_ each
    std::vector<qint32> opaqueIndex_;
    std::vector<std::int64_t> opaqueSquares_; // sum of squared colour bytes, per opaque one
    std::vector<Lane> zeroWide_;              // stands in for a trial without a target
    std::vector<qint32> generalIndex_;
    std::vector<float> weights_; // alpha / 255 per pixel of the other signatures
    std::vector<qint32> uses_;
    std::vector<std::uint32_t> excludedStamp_;
    std::uint32_t stamp_ = 0;
    std::vector<Placement> placements_;

    // The targets made last: tiles [blockFirst_, blockEnd_), each with all its trials or,
    // past kTargetSlots trials, the one tile with a part of them.
    std::size_t blockFirst_ = 0;
    std::size_t blockEnd_ = 0;
    std::vector<Target> targets_;
    std::size_t next_ = 0;
    std::function<bool()> stop_;
};

// Every tile matched in order with a pool of `participants` threads (0: one per hardware
// thread); nothing for the tiles left as they are.
std::vector<std::optional<TileMatch>> matchMosaic(const MatchingSnapshot& settings,
                                                  std::shared_ptr<LibraryData> library,
                                                  const std::optional<ImageObject>& mainImage,
                                                  const std::vector<MatchTile>& tiles,
                                                  int participants = 0);

} // namespace tessora
