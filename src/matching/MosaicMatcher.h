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
class TileTargetPainter;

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
// Distances do not depend on what was placed, only the choice does. So the tiles are
// taken in blocks: the targets of a block (the main image under each tile at each trial
// angle, as a signature) are compared with the whole library in one parallel pass, which
// keeps for each tile its best few (trial, record) pairs in (distance, trial, record)
// order among the records the rules allow when the block begins; the next block's
// targets are made meanwhile. The rules are then applied tile by tile in list order:
// the first kept pair whose record is still allowed wins. A tile keeps more pairs than
// the tiles before it in its block can exclude, so one of them is still allowed
// whenever any record is, and no tile is compared twice. Memory is bounded by the block size,
// whatever the tile count, record count and rotation-step count, apart from the one prepared copy
// of the library's signatures and a bit per record and tile of a block for the rules; a tile with
// more trials than a block holds is matched alone, its trials in parts. Opaque library signatures
// are compared by exact integer sums, the others by the float sum term by term (SignatureKernel).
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

    // Matches the next tile in list order: nothing when it is skipped (fillEmptyOnly and
    // it shows a picture, no trial angles) or no record qualifies. A match is placed at
    // once: it counts for the distance rule and the uses from the next tile on.
    std::optional<TileMatch> matchNextTile();

    // Polled between the parts of a tile's trials (as many trials a part as a block
    // holds, 2,048 at most): once it answers true the tile being matched gets nothing,
    // so that a stop is seen within a tile of many rotation steps. A tile matched in one
    // part always completes.
    void setStop(std::function<bool()> stop) { stop_ = std::move(stop); }

private:
    struct Candidate;
    struct Kept;
    struct Batch;
    struct Slots;
    struct Placement {
        qint32 record;
        qint32 x;
        qint32 y;
        qint32 previous; // the record's placement before this one, or -1
    };

    void prepareLibrary();
    float trialAngle(const MatchTile& tile, qint32 k) const;
    std::size_t maxSlots() const;
    std::size_t blockEndFrom(std::size_t first) const;
    bool skipped(std::size_t tile) const;
    std::size_t packedLane(qint32 record) const;
    void setUp(Slots& slots, std::size_t first, std::size_t end, qint32 trial0,
               qint32 trial1) const;
    std::vector<std::size_t> slotsToMake(const Slots& slots) const;
    void makeTarget(Slots& slots, std::size_t slot) const;
    void markExcluded(const Slots& slots, std::size_t tile);
    void addBatches(const Slots& slots, std::vector<Batch>& batches, const std::int32_t* slot,
                    std::size_t count) const;
    std::vector<Batch> batchesOf(const Slots& slots, std::size_t first, std::size_t end) const;
    void compareBatches(const Slots& slots, const std::vector<Batch>& batches, int part, int parts,
                        Kept* lists, std::size_t listBase) const;
    void offer(Kept& list, const Candidate& candidate) const;
    bool allowed(qint32 record, const PointD& centre) const;
    // Whether a placement lies within the minimum distance of a tile centred there.
    bool tooNear(const Placement& placed, const PointD& centre) const;
    int partsFor(std::size_t items) const;
    void startBlock(std::size_t first);
    void compareBlock(Slots& block, Slots& ahead);
    std::optional<Candidate> bestAllowed(std::size_t tile) const;
    std::optional<Candidate> matchAlone(std::size_t tile);

    MatchingSnapshot settings_;
    std::shared_ptr<LibraryData> library_;
    std::optional<ImageObject> mainImage_;
    std::vector<MatchTile> tiles_;
    WorkerPool& pool_;
    // One per participant of the pool: each paints its targets on a canvas of its own.
    std::vector<std::unique_ptr<TileTargetPainter>> painters_;

    qint32 trials_ = 0;
    qsizetype length_ = 0; // signature bytes
    int pixels_ = 0;
    int pairs_ = 0; // colour values taken in pairs
    float startScore_ = 0;
    double minimumDistance_ = 0;
    std::uint8_t kernel_ = 0;

    // The library, prepared: opaque signatures packed side by side with their sums of
    // squares, the others with their weights, and the record each packed lane holds,
    // records of like colour side by side.
    std::vector<QByteArray> libraryBytes_; // shares the library's bytes (no copy)
    std::vector<quint8> opaqueBytes_;
    std::vector<std::int32_t> opaqueSquares_;
    std::vector<std::int32_t> opaqueEarlySquares_; // before each check point, one run each
    std::vector<qint32> opaqueRecords_;
    std::vector<quint8> weightedValues_;
    std::vector<float> weightedWeights_;
    std::vector<qint32> weightedRecords_;
    // The colour key of each packed group's first record, in order.
    std::vector<std::uint32_t> opaqueKeys_;
    std::vector<std::uint32_t> weightedKeys_;
    // Per record its packed place: opaque i as i, the other i as -2 - i; -1 for none.
    std::vector<qint32> packedPlace_;
    // One bit per packed lane, opaque groups first: records out of uses (and the lanes
    // past the last record, which never count).
    std::vector<quint8> exhausted_;

    std::vector<qint32> uses_;
    std::vector<qint32> lastPlacement_; // per record, into placements_, or -1
    std::vector<Placement> placements_;

    // The block being matched and the next one, whose targets are made meanwhile; the
    // kept pairs of each tile of the block.
    std::unique_ptr<Slots[]> slots_;
    int current_ = 0;
    std::vector<Kept> kept_;
    std::vector<Candidate> keptEntries_;
    // Per tile of the block, exhausted_ with the records placed too near it added.
    std::vector<quint8> excluded_;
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
