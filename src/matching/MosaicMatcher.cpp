#include "matching/MosaicMatcher.h"

#include "library/ColourSignature.h"
#include "matching/SignatureDistance.h"
#include "matching/SignatureKernel.h"
#include "platform/WorkerPool.h"
#include "tiles/TileTarget.h"
#include "tiles/TSLayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessora {

namespace {

// Tiles per block. The n-th tile of a block keeps about n of its best pairs, so blocks
// are short enough to keep those lists small.
constexpr std::size_t kBlockTiles = 64;
// (tile, trial) slots per block, and the bytes their targets may take. A block is
// matched in one pass, so it is also the work a stop may still wait for.
constexpr std::size_t kMaxBlockSlots = 2048;
constexpr std::size_t kBlockBytes = std::size_t(2) << 20;
// Record groups per kernel call; the thresholds tighten between calls.
constexpr int kRunGroups = 8;
// A library part has at least this many record groups.
constexpr std::size_t kMinPartGroups = 16;

// The largest target canvas a participant keeps from one target to the next, in pixels
// (1 MiB).
constexpr qsizetype kKeptCanvasPixels = qsizetype(512) * 512;

constexpr std::int32_t kNoThreshold = std::numeric_limits<std::int32_t>::max();

std::size_t groupsOf(std::size_t records) {
    return (records + kGroupRecords - 1) / kGroupRecords;
}

// Batches of one tile per kMaxRunTargets of its trials, of about equal sizes.
int batchesPerTile(qint32 trials) {
    return (trials + kMaxRunTargets - 1) / kMaxRunTargets;
}

// The mean colour of a signature, its R, G and B bits interleaved from the top: near
// keys are near colours.
std::uint32_t colourKey(const quint8* bytes, int pixels) {
    std::uint32_t mean[3] = {0, 0, 0};
    for (int p = 0; p < pixels; ++p)
        for (int c = 0; c < 3; ++c)
            mean[c] += bytes[4 * p + 1 + c];
    std::uint32_t key = 0;
    for (int bit = 7; bit >= 0; --bit)
        for (int c = 0; c < 3; ++c)
            key = key << 1 | (mean[c] / std::uint32_t(std::max(pixels, 1)) >> bit & 1);
    return key;
}

inline void setLane(quint8* bits, std::size_t lane) {
    bits[lane / kGroupRecords] |= quint8(1u << (lane % kGroupRecords));
}

} // namespace

// One (trial, record) pair for a tile; compared as (distance, trial, record).
struct MosaicMatcher::Candidate {
    float distance = 0;
    qint32 trial = 0;
    qint32 record = 0;

    bool operator<(const Candidate& other) const {
        if (distance != other.distance) return distance < other.distance;
        if (trial != other.trial) return trial < other.trial;
        return record < other.record;
    }
};

// A tile's best (trial, record) pairs so far: the `capacity` smallest, gathered in a
// buffer of twice that and cut back to them whenever it fills (`bar` is then the largest
// kept), so that keeping costs little however often it changes. Once cut, the
// thresholds let the kernels pass only what may still come in.
struct MosaicMatcher::Kept {
    Candidate* at = nullptr;
    int size = 0;
    int capacity = 0;
    bool cut = false;
    Candidate bar;
    float floatThreshold = std::numeric_limits<float>::infinity();
    std::int32_t integerThreshold = kNoThreshold;

    void reset(Candidate* entries, int keep) {
        *this = Kept();
        at = entries;
        capacity = keep;
    }
    // The kept pairs in order, the buffer cut back to them.
    void finish() {
        if (size > capacity) {
            std::nth_element(at, at + capacity - 1, at + size);
            size = capacity;
        }
        std::sort(at, at + size);
    }
};

// Targets that read the library together: up to kMaxRunTargets trials of one tile (in
// trial order), or with one trial per tile, up to that many tiles.
struct MosaicMatcher::Batch {
    std::int32_t slot[kMaxRunTargets];
    int count = 0;
    bool oneTile = false;
};

// The targets of tiles [first, end) at trials [trial0, trial1), one slot per (tile,
// trial).
struct MosaicMatcher::Slots {
    std::size_t first = 0;
    std::size_t end = 0;
    qint32 trial0 = 0;
    qint32 trial1 = 0;
    bool made = false;
    std::vector<std::int16_t> values; // the colour values, 2 x pairs per slot
    std::vector<quint8> bytes;        // the target signature, length per slot
    std::vector<PackedSquares> squares;
    std::vector<std::uint32_t> keys; // the colour keys
    std::vector<std::uint8_t> valid;

    std::size_t perTile() const { return std::size_t(trial1 - trial0); }
    std::size_t count() const { return (end - first) * perTile(); }
    std::size_t tileOf(std::size_t slot) const { return first + slot / perTile(); }
    qint32 trialOf(std::size_t slot) const { return trial0 + qint32(slot % perTile()); }
    bool holdsWhole(std::size_t tile, qint32 trials) const {
        return tile >= first && tile < end && trial0 == 0 && trial1 == trials;
    }
};

MatchTile MatchTile::of(const TSLayer& layer) {
    return {layer.bounds(), layer.angle(), layer.midPoint(), layer.isNotEmpty()};
}

qint32 roundedCoordinate(double value) {
    if (!(value > -2147483648.0)) return std::numeric_limits<qint32>::min();
    if (!(value < 2147483647.0)) return std::numeric_limits<qint32>::max();
    return qint32(std::lround(value));
}

MosaicMatcher::MosaicMatcher(const MatchingSnapshot& settings, std::shared_ptr<LibraryData> library,
                             std::optional<ImageObject> mainImage, std::vector<MatchTile> tiles,
                             WorkerPool& pool)
    : settings_(settings), library_(library ? std::move(library) : std::make_shared<LibraryData>()),
      mainImage_(std::move(mainImage)), tiles_(std::move(tiles)), pool_(pool) {
    trials_ = settings_.trialCount();
    const qint64 w = settings_.scanSampleW, h = settings_.scanSampleH;
    length_ = (w > 0 && h > 0 && w * h <= (qint64(1) << 28)) ? qsizetype(4 * w * h) : 0;
    pixels_ = int(length_ / 4);
    pairs_ = signaturePairs(pixels_);
    startScore_ = startingScore(settings_.scanSampleW, settings_.scanSampleH);
    minimumDistance_ = settings_.minimumDistance();
    kernel_ = std::uint8_t(activeSignatureKernel());
    slots_ = std::make_unique<Slots[]>(2);
    for (int i = 0; i < pool_.participants(); ++i)
        painters_.push_back(std::make_unique<TileTargetPainter>());
    prepareLibrary();
}

MosaicMatcher::~MosaicMatcher() = default;

void MosaicMatcher::prepareLibrary() {
    const std::size_t count = library_->size();
    uses_.assign(count, settings_.usesPerPicture());
    lastPlacement_.assign(count, -1);
    libraryBytes_.assign(count, QByteArray());
    // Exact 32-bit integer sums up to this size; larger grids take the float sum.
    const bool integerPath = length_ <= kMaxIntegerSignatureLength;
    for (std::size_t r = 0; r < count; ++r) {
        KVPicLibRec* record = (*library_)[r].get();
        if (!record) continue;
        record->setTimesUsed(uses_[r]);
        const std::optional<QByteArray>& data = record->scanData();
        // A signature of another length belongs to another grid: it is never read.
        if (length_ < 4 || !data || data->size() != length_) continue;
        const auto* bytes = reinterpret_cast<const quint8*>(data->constData());
        bool anyAlpha = false, allOpaque = true;
        for (qsizetype i = 0; i < length_; i += 4) {
            anyAlpha |= bytes[i] != 0;
            allOpaque &= bytes[i] == 255;
        }
        // Fully transparent: distance 0 to every target, so it would take every tile.
        if (!anyAlpha) continue;
        libraryBytes_[r] = *data;
        (allOpaque && integerPath ? opaqueRecords_ : weightedRecords_).push_back(qint32(r));
    }
    // Records of like colour side by side: a group far from a target then fails as a
    // whole at the kernels' check halfway, and is not compared further.
    const auto colourOrder = [&](std::vector<qint32>& records, std::vector<std::uint32_t>& keys) {
        std::vector<std::pair<std::uint32_t, qint32>> keyed;
        for (qint32 r : records)
            keyed.push_back({colourKey(reinterpret_cast<const quint8*>(
                                           libraryBytes_[std::size_t(r)].constData()),
                                       pixels_),
                             r});
        std::sort(keyed.begin(), keyed.end());
        keys.clear();
        for (std::size_t i = 0; i < records.size(); ++i) {
            records[i] = keyed[i].second;
            if (i % kGroupRecords == 0) keys.push_back(keyed[i].first);
        }
    };
    colourOrder(opaqueRecords_, opaqueKeys_);
    colourOrder(weightedRecords_, weightedKeys_);
    packedPlace_.assign(count, -1);
    for (std::size_t i = 0; i < opaqueRecords_.size(); ++i)
        packedPlace_[std::size_t(opaqueRecords_[i])] = qint32(i);
    for (std::size_t i = 0; i < weightedRecords_.size(); ++i)
        packedPlace_[std::size_t(weightedRecords_[i])] = -2 - qint32(i);
    const std::size_t opaqueGroups = groupsOf(opaqueRecords_.size());
    exhausted_.assign(opaqueGroups + groupsOf(weightedRecords_.size()), 0);
    for (std::size_t i = opaqueRecords_.size(); i < opaqueGroups * kGroupRecords; ++i)
        setLane(exhausted_.data(), i);
    for (std::size_t i = weightedRecords_.size();
         i < groupsOf(weightedRecords_.size()) * kGroupRecords; ++i)
        setLane(exhausted_.data() + opaqueGroups, i);

    const std::size_t opaqueStride = std::size_t(pairs_) * 16;
    opaqueBytes_.assign(groupsOf(opaqueRecords_.size()) * opaqueStride, 0);
    opaqueSquares_.assign(groupsOf(opaqueRecords_.size()) * kGroupRecords, 0);
    opaqueEarlySquares_.assign(std::size_t(kChecks) * opaqueSquares_.size(), 0);
    for (std::size_t i = 0; i < opaqueRecords_.size(); ++i) {
        const PackedSquares squares =
            packOpaqueRecord(reinterpret_cast<const quint8*>(
                                 libraryBytes_[std::size_t(opaqueRecords_[i])].constData()),
                             pixels_, opaqueBytes_.data() + i / kGroupRecords * opaqueStride,
                             int(i % kGroupRecords));
        opaqueSquares_[i] = squares.whole;
        for (int k = 0; k < kChecks; ++k)
            opaqueEarlySquares_[std::size_t(k) * opaqueSquares_.size() + i] = squares.early[k];
    }

    const std::size_t valueStride = std::size_t(3 * pixels_) * kGroupRecords;
    const std::size_t weightStride = std::size_t(pixels_) * kGroupRecords;
    weightedValues_.assign(groupsOf(weightedRecords_.size()) * valueStride, 0);
    weightedWeights_.assign(groupsOf(weightedRecords_.size()) * weightStride, 0.0f);
    for (std::size_t i = 0; i < weightedRecords_.size(); ++i)
        packWeightedRecord(reinterpret_cast<const quint8*>(
                               libraryBytes_[std::size_t(weightedRecords_[i])].constData()),
                           pixels_, weightedValues_.data() + i / kGroupRecords * valueStride,
                           weightedWeights_.data() + i / kGroupRecords * weightStride,
                           int(i % kGroupRecords));
}

float MosaicMatcher::trialAngle(const MatchTile& tile, qint32 k) const {
    return settings_.useRotationSteps
               ? float(double(k) * settings_.rotationStepAngle + settings_.rotationStartAngle)
               : tile.angle;
}

std::size_t MosaicMatcher::maxSlots() const {
    const std::size_t slotBytes = std::size_t(length_) + std::size_t(pairs_) * 4 + 8;
    return std::clamp<std::size_t>(kBlockBytes / slotBytes, 1, kMaxBlockSlots);
}

std::size_t MosaicMatcher::blockEndFrom(std::size_t first) const {
    return first + std::min({tiles_.size() - first, kBlockTiles,
                             maxSlots() / std::size_t(std::max(trials_, 1))});
}

bool MosaicMatcher::skipped(std::size_t tile) const {
    return settings_.fillEmptyOnly && tiles_[tile].isNotEmpty;
}

void MosaicMatcher::setUp(Slots& slots, std::size_t first, std::size_t end, qint32 trial0,
                          qint32 trial1) const {
    slots.first = first;
    slots.end = end;
    slots.trial0 = trial0;
    slots.trial1 = trial1;
    slots.made = false;
    const std::size_t count = slots.count();
    slots.values.resize(count * 2 * std::size_t(pairs_));
    slots.bytes.resize(count * std::size_t(length_));
    slots.squares.resize(count);
    slots.keys.resize(count);
    slots.valid.assign(count, 0);
}

std::vector<std::size_t> MosaicMatcher::slotsToMake(const Slots& slots) const {
    std::vector<std::size_t> wanted;
    for (std::size_t slot = 0; slot < slots.count(); ++slot)
        if (!skipped(slots.tileOf(slot))) wanted.push_back(slot);
    return wanted;
}

void MosaicMatcher::makeTarget(Slots& slots, std::size_t slot) const {
    if (length_ < 4) return;
    const MatchTile& tile = tiles_[slots.tileOf(slot)];
    const float angle = trialAngle(tile, slots.trialOf(slot));
    if (!mainImage_) return;
    const auto participant = std::size_t(WorkerPool::participant());
    TileTargetPainter spare;
    TileTargetPainter& painter = participant < painters_.size() ? *painters_[participant] : spare;
    const ArgbBitmap* target = painter.paint(*mainImage_, settings_.canvasSize, tile.bounds, angle);
    const std::optional<QByteArray> signature =
        target ? colourSignature(*target, settings_.scanSampleW, settings_.scanSampleH)
               : std::nullopt;
    if (target && qsizetype(target->width()) * target->height() > kKeptCanvasPixels)
        painter.release();
    if (!signature || signature->size() != length_) return;
    const auto* bytes = reinterpret_cast<const quint8*>(signature->constData());
    std::copy(bytes, bytes + length_, slots.bytes.begin() + qsizetype(slot) * length_);
    slots.squares[slot] =
        packTarget(bytes, pixels_, slots.values.data() + slot * 2 * std::size_t(pairs_));
    slots.keys[slot] = colourKey(bytes, pixels_);
    slots.valid[slot] = 1;
}

void MosaicMatcher::markExcluded(const Slots& slots, std::size_t tile) {
    // As the rules stand now: records out of uses, and records placed too near.
    quint8* bits = excluded_.data() + (tile - slots.first) * exhausted_.size();
    std::copy(exhausted_.begin(), exhausted_.end(), bits);
    // |d| < D never holds for a distance of 0 (or below).
    if (!(minimumDistance_ > 0)) return;
    const PointD& centre = tiles_[tile].midPoint;
    for (const Placement& placed : placements_)
        if (tooNear(placed, centre)) setLane(bits, packedLane(placed.record));
}

std::size_t MosaicMatcher::packedLane(qint32 record) const {
    const qint32 place = packedPlace_[std::size_t(record)];
    return place >= 0 ? std::size_t(place)
                      : groupsOf(opaqueRecords_.size()) * kGroupRecords + std::size_t(-2 - place);
}

void MosaicMatcher::addBatches(const Slots& slots, std::vector<Batch>& batches,
                               const std::int32_t* slot, std::size_t count) const {
    if (count == 0) return;
    if (slots.perTile() == 1) {
        for (std::size_t i = 0; i < count; ++i) {
            if (i % kMaxRunTargets == 0) batches.emplace_back();
            Batch& batch = batches.back();
            batch.slot[batch.count++] = slot[i];
        }
        return;
    }
    // `slot` holds trials of one tile here, in order.
    const std::size_t parts = (count + kMaxRunTargets - 1) / kMaxRunTargets;
    for (std::size_t part = 0; part < parts; ++part) {
        Batch& batch = batches.emplace_back();
        batch.oneTile = true;
        for (std::size_t i = count * part / parts; i < count * (part + 1) / parts; ++i)
            batch.slot[batch.count++] = slot[i];
    }
}

std::vector<MosaicMatcher::Batch> MosaicMatcher::batchesOf(const Slots& slots, std::size_t first,
                                                           std::size_t end) const {
    std::vector<Batch> batches;
    std::vector<std::int32_t> valid;
    const std::size_t perTile = slots.perTile();
    for (std::size_t t = first; t < end; ++t) {
        for (std::size_t k = 0; k < perTile; ++k) {
            const std::size_t slot = (t - slots.first) * perTile + k;
            if (slots.valid[slot]) valid.push_back(std::int32_t(slot));
        }
        if (perTile > 1) {
            addBatches(slots, batches, valid.data(), valid.size());
            valid.clear();
        }
    }
    addBatches(slots, batches, valid.data(), valid.size());
    return batches;
}

bool MosaicMatcher::allowed(qint32 record, const PointD& centre) const {
    if (uses_[std::size_t(record)] < 1) return false;
    // |d| < D never holds for a distance of 0 (or below).
    if (!(minimumDistance_ > 0)) return true;
    for (qint32 p = lastPlacement_[std::size_t(record)]; p >= 0;
         p = placements_[std::size_t(p)].previous)
        if (tooNear(placements_[std::size_t(p)], centre)) return false;
    return true;
}

bool MosaicMatcher::tooNear(const Placement& placed, const PointD& centre) const {
    return std::abs(double(placed.x) - centre.x) < minimumDistance_ &&
           std::abs(double(placed.y) - centre.y) < minimumDistance_;
}

void MosaicMatcher::offer(Kept& list, const Candidate& candidate) const {
    if (!(candidate.distance < startScore_)) return;
    if (list.cut && !(candidate < list.bar)) return;
    list.at[list.size++] = candidate;
    if (list.size < 2 * list.capacity) return;
    std::nth_element(list.at, list.at + list.capacity - 1, list.at + list.size);
    list.size = list.capacity;
    list.cut = true;
    list.bar = list.at[list.capacity - 1];
    const float last = list.bar.distance;
    list.floatThreshold = last;
    if (last <= float(kExactIntegerSum)) {
        // Integer sums up to 2^24 are the float sums themselves.
        list.integerThreshold = std::int32_t(last);
    } else {
        // Above, the float sum of n terms is at least the integer sum times
        // (1 - n 2^-24): a sum beyond this bound can not come in.
        const double bound = double(last) * (1.0 + double(3 * pixels_) * 0x1p-23) + 1.0;
        list.integerThreshold = bound >= double(kNoThreshold) ? kNoThreshold : std::int32_t(bound);
    }
}

namespace {

// Calls visit(first group, groups) for the runs of kRunGroups groups in [begin, end), from
// the one holding `start` outward, alternately above and below.
template <class Visit>
void visitOutward(std::size_t begin, std::size_t end, std::size_t start, Visit visit) {
    if (begin >= end) return;
    const std::size_t runs = (end - begin + kRunGroups - 1) / kRunGroups;
    const std::size_t first =
        std::min(runs - 1, (std::clamp(start, begin, end) - begin) / kRunGroups);
    const auto run = [&](std::size_t r) {
        const std::size_t g = begin + r * kRunGroups;
        visit(g, int(std::min<std::size_t>(kRunGroups, end - g)));
    };
    run(first);
    for (std::size_t step = 1; step < runs; ++step) {
        if (first + step < runs) run(first + step);
        if (step <= first) run(first - step);
    }
}

} // namespace

void MosaicMatcher::compareBatches(const Slots& slots, const std::vector<Batch>& batches, int part,
                                   int parts, Kept* lists, std::size_t listBase) const {
    const auto kernel = SignatureKernel(kernel_);
    // What each target of a batch reads and writes.
    struct Target {
        const std::int16_t* values;
        const quint8* bytes;
        const quint8* excluded;
        Kept* list;
        const PackedSquares* squares;
        qint32 trial;
    };
    const std::size_t opaqueGroups = groupsOf(opaqueRecords_.size());
    const std::size_t weightedGroups = groupsOf(weightedRecords_.size());
    const std::size_t opaqueStride = std::size_t(pairs_) * 16;
    const std::size_t valueStride = std::size_t(3 * pixels_) * kGroupRecords;
    const std::size_t weightStride = std::size_t(pixels_) * kGroupRecords;
    const std::size_t o0 = opaqueGroups * std::size_t(part) / std::size_t(parts);
    const std::size_t o1 = opaqueGroups * std::size_t(part + 1) / std::size_t(parts);
    const std::size_t w0 = weightedGroups * std::size_t(part) / std::size_t(parts);
    const std::size_t w1 = weightedGroups * std::size_t(part + 1) / std::size_t(parts);
    KernelHit hits[kMaxRunTargets * kRunGroups * kGroupRecords];

    for (const Batch& batch : batches) {
        Target target[kMaxRunTargets];
        for (int m = 0; m < batch.count; ++m) {
            const std::size_t slot = std::size_t(batch.slot[m]);
            const std::size_t tile = slots.tileOf(slot);
            target[m] = {slots.values.data() + slot * 2 * std::size_t(pairs_),
                         slots.bytes.data() + slot * std::size_t(length_),
                         excluded_.data() + (tile - slots.first) * exhausted_.size(),
                         &lists[tile - listBase],
                         &slots.squares[slot],
                         slots.trialOf(slot)};
        }
        // The library from the records of the batch's colour outward: good candidates
        // come first, so the thresholds are tight early and most groups fail at the
        // first check.
        const std::uint32_t key = slots.keys[std::size_t(batch.slot[0])];

        // Opaque records: exact integer sums.
        OpaqueRun run;
        run.targets = batch.count;
        run.oneTile = batch.oneTile;
        run.pairs = pairs_;
        run.checks = signatureChecks(pixels_);
        for (int k = 0; k < run.checks; ++k)
            run.checkPairs[k] = signatureCheckPairs(pixels_, k);
        for (int m = 0; m < run.targets; ++m) {
            run.target[m] = target[m].values;
            run.targetSquares[m] = target[m].squares->whole;
            for (int k = 0; k < kChecks; ++k)
                run.targetEarlySquares[k][m] = target[m].squares->early[k];
        }
        const auto opaqueStart = std::size_t(
            std::lower_bound(opaqueKeys_.begin(), opaqueKeys_.end(), key) - opaqueKeys_.begin());
        visitOutward(o0, o1, opaqueStart, [&](std::size_t g, int groups) {
            run.groups = groups;
            run.groupBytes = opaqueBytes_.data() + g * opaqueStride;
            run.groupSquares = opaqueSquares_.data() + g * kGroupRecords;
            for (int k = 0; k < kChecks; ++k)
                run.groupEarlySquares[k] = opaqueEarlySquares_.data() +
                                           std::size_t(k) * opaqueSquares_.size() +
                                           g * kGroupRecords;
            for (int m = 0; m < run.targets; ++m) {
                run.excluded[m] = target[m].excluded + g;
                run.threshold[m] = target[m].list->integerThreshold;
            }
            const int found = opaqueRunHits(kernel, run, hits);
            // Up to 2^24 the integer sum is the float sum; above, the float sum may have
            // rounded, so those are computed as such, several at once.
            float distance[std::size(hits)];
            const quint8* a[kDistancesAtOnce];
            const quint8* b[kDistancesAtOnce];
            int at[kDistancesAtOnce];
            int pending = 0;
            const auto computeRounded = [&] {
                float rounded[kDistancesAtOnce];
                scanSignatureDistances(a, b, pending, length_, rounded);
                for (int i = 0; i < pending; ++i)
                    distance[at[i]] = rounded[i];
                pending = 0;
            };
            const auto recordOf = [&](int h) {
                return opaqueRecords_[g * kGroupRecords + std::size_t(hits[h].lane)];
            };
            for (int h = 0; h < found; ++h) {
                if (hits[h].integer <= kExactIntegerSum) {
                    distance[h] = float(hits[h].integer);
                    continue;
                }
                a[pending] = target[hits[h].target].bytes;
                b[pending] = reinterpret_cast<const quint8*>(
                    libraryBytes_[std::size_t(recordOf(h))].constData());
                at[pending++] = h;
                if (pending == kDistancesAtOnce) computeRounded();
            }
            if (pending) computeRounded();
            // A record's hits come together; for trials of one tile it is offered once,
            // at its best trial.
            for (int h = 0; h < found;) {
                Candidate best{distance[h], target[hits[h].target].trial, recordOf(h)};
                int next = h + 1;
                for (; run.oneTile && next < found && hits[next].lane == hits[h].lane; ++next)
                    best = std::min(best, Candidate{distance[next], target[hits[next].target].trial,
                                                    best.record});
                offer(*target[hits[h].target].list, best);
                h = next;
            }
        });

        // The others: the float sum, term by term.
        WeightedRun weighted;
        weighted.targets = batch.count;
        weighted.oneTile = batch.oneTile;
        weighted.pixels = pixels_;
        weighted.startScore = startScore_;
        for (int m = 0; m < weighted.targets; ++m)
            weighted.target[m] = target[m].values;
        const auto weightedStart =
            std::size_t(std::lower_bound(weightedKeys_.begin(), weightedKeys_.end(), key) -
                        weightedKeys_.begin());
        visitOutward(w0, w1, weightedStart, [&](std::size_t g, int groups) {
            weighted.groups = groups;
            weighted.groupValues = weightedValues_.data() + g * valueStride;
            weighted.groupWeights = weightedWeights_.data() + g * weightStride;
            for (int m = 0; m < weighted.targets; ++m) {
                weighted.excluded[m] = target[m].excluded + opaqueGroups + g;
                weighted.threshold[m] = target[m].list->floatThreshold;
            }
            const int found = weightedRunHits(kernel, weighted, hits);
            for (int h = 0; h < found; ++h) {
                const Target& t = target[hits[h].target];
                offer(*t.list, {hits[h].distance, t.trial,
                                weightedRecords_[g * kGroupRecords + std::size_t(hits[h].lane)]});
            }
        });
    }
}

int MosaicMatcher::partsFor(std::size_t items) const {
    // Enough pieces of work to keep every thread busy; a library is cut in parts only
    // when there are too few groups of tiles for that.
    const std::size_t wanted = std::size_t(pool_.participants()) * 3;
    if (pool_.participants() <= 1 || items >= wanted) return 1;
    const std::size_t groups = groupsOf(opaqueRecords_.size()) + groupsOf(weightedRecords_.size());
    const std::size_t most = std::max<std::size_t>(1, groups / kMinPartGroups);
    return int(std::min(most, (wanted + items - 1) / std::max<std::size_t>(items, 1)));
}

void MosaicMatcher::startBlock(std::size_t first) {
    Slots* block = &slots_[current_];
    Slots& ahead = slots_[1 - current_];
    if (ahead.made && ahead.holdsWhole(first, trials_) && ahead.first == first) {
        current_ = 1 - current_;
        block = &ahead;
    } else {
        setUp(*block, first, blockEndFrom(first), 0, trials_);
        const std::vector<std::size_t> wanted = slotsToMake(*block);
        pool_.run(int(wanted.size()), [&](int i) { makeTarget(*block, wanted[std::size_t(i)]); });
        block->made = true;
    }
    compareBlock(*block, slots_[1 - current_]);
}

void MosaicMatcher::compareBlock(Slots& block, Slots& ahead) {
    const std::size_t tiles = block.end - block.first;
    // Groups of whole tiles, a batch or more of trials each.
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    std::size_t groupSlots = 0;
    for (std::size_t t = block.first; t < block.end; ++t) {
        if (skipped(t)) continue;
        if (groupSlots == 0) groups.push_back({t, t});
        groups.back().second = t + 1;
        groupSlots += block.perTile();
        if (groupSlots >= std::size_t(kMaxRunTargets)) groupSlots = 0;
    }
    // The n-th tile of the block keeps its n x batches + 1 best pairs (see bestAllowed).
    const std::size_t perRecord = std::size_t(batchesPerTile(trials_));
    const auto keep = [&](std::size_t t) { return t * perRecord + 1; };
    const auto resetLists = [&](Kept* lists, std::vector<Candidate>& entries) {
        entries.resize(2 * (perRecord * tiles * (tiles - 1) / 2 + tiles));
        Candidate* at = entries.data();
        for (std::size_t t = 0; t < tiles; ++t) {
            lists[t].reset(at, int(keep(t)));
            at += 2 * keep(t);
        }
    };
    kept_.assign(tiles, Kept());
    excluded_.resize(tiles * exhausted_.size());
    resetLists(kept_.data(), keptEntries_);

    // The next block's targets are made meanwhile: they do not depend on what this one
    // places, and they fill the threads while the last comparisons finish.
    std::vector<std::size_t> aheadSlots;
    if (block.end < tiles_.size()) {
        setUp(ahead, block.end, blockEndFrom(block.end), 0, trials_);
        aheadSlots = slotsToMake(ahead);
    }
    const auto makeAhead = [&](std::size_t i) { makeTarget(ahead, aheadSlots[i]); };

    const int parts = partsFor(groups.size());
    if (parts == 1) {
        pool_.run(int(groups.size() + aheadSlots.size()), [&](int item) {
            if (std::size_t(item) >= groups.size())
                return makeAhead(std::size_t(item) - groups.size());
            const auto [first, end] = groups[std::size_t(item)];
            for (std::size_t t = first; t < end; ++t)
                if (!skipped(t)) markExcluded(block, t);
            compareBatches(block, batchesOf(block, first, end), 0, 1, kept_.data(), block.first);
            for (std::size_t t = first; t < end; ++t)
                kept_[t - block.first].finish();
        });
        ahead.made = !aheadSlots.empty();
        return;
    }

    // Too few groups to keep every thread busy: each group against each part of the
    // library, each part keeping its own pairs, once the exclusions are known.
    std::vector<std::size_t> marked;
    for (std::size_t t = block.first; t < block.end; ++t)
        if (!skipped(t)) marked.push_back(t);
    pool_.run(int(marked.size() + aheadSlots.size()), [&](int item) {
        if (std::size_t(item) >= marked.size()) return makeAhead(std::size_t(item) - marked.size());
        markExcluded(block, marked[std::size_t(item)]);
    });
    ahead.made = !aheadSlots.empty();
    std::vector<Kept> partKept(std::size_t(parts) * tiles);
    std::vector<std::vector<Candidate>> partEntries(static_cast<std::size_t>(parts));
    for (int part = 0; part < parts; ++part)
        resetLists(partKept.data() + std::size_t(part) * tiles, partEntries[std::size_t(part)]);
    pool_.run(int(groups.size()) * parts, [&](int item) {
        const auto [first, end] = groups[std::size_t(item / parts)];
        const int part = item % parts;
        compareBatches(block, batchesOf(block, first, end), part, parts,
                       partKept.data() + std::size_t(part) * tiles, block.first);
    });
    // The parts hold different records, so a tile's best are the best of its parts'.
    std::vector<Candidate> merged;
    for (std::size_t t = 0; t < tiles; ++t) {
        merged.clear();
        for (int part = 0; part < parts; ++part) {
            Kept& list = partKept[std::size_t(part) * tiles + t];
            list.finish();
            merged.insert(merged.end(), list.at, list.at + list.size);
        }
        Kept& list = kept_[t];
        const std::size_t keptCount = std::min(merged.size(), std::size_t(list.capacity));
        std::partial_sort(merged.begin(), merged.begin() + qsizetype(keptCount), merged.end());
        std::copy(merged.begin(), merged.begin() + qsizetype(keptCount), list.at);
        list.size = int(keptCount);
    }
}

std::optional<MosaicMatcher::Candidate> MosaicMatcher::bestAllowed(std::size_t tile) const {
    // The block pass kept, for the n-th tile of the block, its n x b + 1 best (trial,
    // record) pairs among the records allowed when the block began, a record at most
    // once per batch of the tile's trials (b of them). Since then the n tiles before it
    // placed at most n records, and only a placed record can have become excluded,
    // which excludes at most n x b pairs. So unless the list is short (it then holds
    // every pair allowed at the start), one of its pairs is still allowed, and the first
    // of them is the winner.
    const Kept& list = kept_[tile - slots_[current_].first];
    const PointD& centre = tiles_[tile].midPoint;
    for (int i = 0; i < list.size; ++i)
        if (allowed(list.at[i].record, centre)) return list.at[i];
    return std::nullopt;
}

std::optional<MosaicMatcher::Candidate> MosaicMatcher::matchAlone(std::size_t tile) {
    // More trials than a block holds: the tile alone, its trials in parts, the rules
    // known already since it is the tile being matched.
    Slots& slots = slots_[current_];
    const qint32 perPart = qint32(maxSlots());
    std::optional<Candidate> best;
    for (qint32 k0 = 0; k0 < trials_; k0 += perPart) {
        // The render polls before each tile; within one tile only between its parts.
        if (k0 > 0 && stop_ && stop_()) return std::nullopt;
        const qint32 k1 = std::min(trials_, k0 + perPart);
        setUp(slots, tile, tile + 1, k0, k1);
        excluded_.resize(exhausted_.size());
        pool_.run(k1 - k0, [&](int k) { makeTarget(slots, std::size_t(k)); });
        markExcluded(slots, tile);
        const std::vector<Batch> batches = batchesOf(slots, tile, tile + 1);
        if (batches.empty()) continue;
        const int parts = partsFor(1);
        std::vector<Kept> lists(static_cast<std::size_t>(parts));
        std::vector<Candidate> entries(2 * static_cast<std::size_t>(parts));
        for (int part = 0; part < parts; ++part)
            lists[std::size_t(part)].reset(&entries[2 * std::size_t(part)], 1);
        pool_.run(parts, [&](int part) {
            compareBatches(slots, batches, part, parts, &lists[std::size_t(part)], tile);
        });
        for (Kept& list : lists) {
            list.finish();
            if (list.size > 0 && (!best || list.at[0] < *best)) best = list.at[0];
        }
    }
    return best;
}

std::optional<TileMatch> MosaicMatcher::matchNextTile() {
    if (next_ >= tiles_.size()) return std::nullopt;
    const std::size_t i = next_++;
    const MatchTile& tile = tiles_[i];
    if (skipped(i) || trials_ < 1) return std::nullopt;

    std::optional<Candidate> best;
    if (std::size_t(trials_) > maxSlots()) {
        best = matchAlone(i);
    } else {
        if (!slots_[current_].made || !slots_[current_].holdsWhole(i, trials_)) startBlock(i);
        best = bestAllowed(i);
    }
    if (!best) return std::nullopt;

    const PointD c = tile.midPoint;
    const std::size_t record = std::size_t(best->record);
    placements_.push_back(
        {best->record, roundedCoordinate(c.x), roundedCoordinate(c.y), lastPlacement_[record]});
    lastPlacement_[record] = qint32(placements_.size() - 1);
    qint32& uses = uses_[record];
    --uses;
    if (uses < 1) setLane(exhausted_.data(), packedLane(best->record));
    if (KVPicLibRec* libraryRecord = (*library_)[record].get()) libraryRecord->setTimesUsed(uses);
    return TileMatch{best->record, trialAngle(tile, best->trial), best->distance};
}

std::vector<std::optional<TileMatch>> matchMosaic(const MatchingSnapshot& settings,
                                                  std::shared_ptr<LibraryData> library,
                                                  const std::optional<ImageObject>& mainImage,
                                                  const std::vector<MatchTile>& tiles,
                                                  int participants) {
    WorkerPool pool(participants);
    MosaicMatcher matcher(settings, std::move(library), mainImage, tiles, pool);
    std::vector<std::optional<TileMatch>> matches;
    matches.reserve(tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i)
        matches.push_back(matcher.matchNextTile());
    return matches;
}

} // namespace tessora
