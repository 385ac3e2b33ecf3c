#include "matching/MosaicMatcher.h"

#include "library/ColourSignature.h"
#include "matching/SignatureDistance.h"
#include "platform/WorkerPool.h"
#include "tiles/TileTarget.h"
#include "tiles/TSLayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessora {

namespace {

// (tile, trial) targets made together: whole tiles while their trials fit, else the
// trials of one tile in parts. Small enough that a stop is not held up and memory stays
// flat whatever the rotation-step count, large enough to keep every thread busy.
constexpr qint32 kTargetSlots = 256;
// Records below this many are compared on the calling thread alone.
constexpr qint32 kRecordsPerPartMin = 64;
// Opaque signatures up to this many bytes are compared with the library side unpacked
// once for all trials (on the stack).
constexpr qsizetype kBatchedLength = 1024;

#if defined(__SSE2__)
// Trials whose dot products are summed side by side, sharing the library side's loads.
constexpr qint32 kMaxGroup = 5;

// The dot products of G widened targets with the unpacked library signature.
template <int G>
inline void dotProducts(const __m128i* const* a, const __m128i* low, const __m128i* high,
                        qsizetype chunks, std::int32_t* out) {
    __m128i acc[G];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
        acc[g] = _mm_setzero_si128();
    for (qsizetype c = 0; c < chunks; ++c) {
        const __m128i l = low[c], h = high[c];
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g)
            acc[g] = _mm_add_epi32(acc[g], _mm_add_epi32(_mm_madd_epi16(a[g][2 * c], l),
                                                         _mm_madd_epi16(a[g][2 * c + 1], h)));
    }
    for (int g = 0; g < G; ++g) {
        __m128i v = acc[g];
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        out[g] = _mm_cvtsi128_si32(v);
    }
}
#endif

// The sum of squares of the colour bytes (alpha skipped).
std::int64_t colourSquares(const quint8* bytes, qsizetype length) {
    std::int64_t sum = 0;
    for (qsizetype i = 0; i < length; ++i)
        if (i % 4 != 0) sum += std::int64_t(bytes[i]) * bytes[i];
    return sum;
}

} // namespace

MatchTile MatchTile::of(const TSLayer& layer) {
    return {layer.bounds(), layer.angle(), layer.midPoint(), layer.isNotEmpty()};
}

qint32 roundedCoordinate(double value) {
    if (!(value > -2147483648.0)) return std::numeric_limits<qint32>::min();
    if (!(value < 2147483647.0)) return std::numeric_limits<qint32>::max();
    return qint32(std::lround(value));
}

struct MosaicMatcher::Target {
    bool valid = false;
    float angle = 0;
    std::vector<quint8> bytes;
    std::vector<MosaicMatcher::Lane> wide; // the bytes widened to 16 bits, alpha 0, padded
    std::int64_t squares = 0;
};

// The lexicographic minimum of (distance, trial, record); distance below the start.
struct MosaicMatcher::Best {
    bool found = false;
    float distance = 0;
    qint32 trial = 0;
    qint32 record = 0;

    bool takes(float d, qint32 k, qint32 r) const {
        if (!found) return true;
        if (d != distance) return d < distance;
        if (k != trial) return k < trial;
        return r < record;
    }
    void offer(float d, qint32 k, qint32 r) {
        if (takes(d, k, r)) *this = {true, d, k, r};
    }
};

MosaicMatcher::MosaicMatcher(const MatchingSnapshot& settings, std::shared_ptr<LibraryData> library,
                             std::optional<ImageObject> mainImage, std::vector<MatchTile> tiles,
                             WorkerPool& pool)
    : settings_(settings), library_(library ? std::move(library) : std::make_shared<LibraryData>()),
      mainImage_(std::move(mainImage)), tiles_(std::move(tiles)), pool_(pool) {
    trials_ = settings_.trialCount();
    const qint64 w = settings_.scanSampleW, h = settings_.scanSampleH;
    length_ = (w > 0 && h > 0 && w * h <= (qint64(1) << 28)) ? qsizetype(4 * w * h) : 0;
    paddedLength_ = (length_ + 15) / 16 * 16;
    startScore_ = startingScore(settings_.scanSampleW, settings_.scanSampleH);
    minimumDistance_ = settings_.minimumDistance();
    prepareLibrary();
}

MosaicMatcher::~MosaicMatcher() = default;

void MosaicMatcher::prepareLibrary() {
    const std::size_t count = library_->size();
    kinds_.assign(count, Kind::Never);
    uses_.assign(count, settings_.usesPerPicture());
    excludedStamp_.assign(count, 0);
    opaqueIndex_.assign(count, -1);
    libraryBytes_.assign(count, QByteArray());
    const bool integerPath = length_ <= kMaxIntegerSignatureLength;
    qint32 opaqueCount = 0;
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
        libraryBytes_[r] = *data; // shares the library's bytes
        kinds_[r] = (allOpaque && integerPath) ? Kind::Opaque : Kind::General;
        if (kinds_[r] == Kind::Opaque) opaqueIndex_[r] = opaqueCount++;
    }
    opaque_.assign(std::size_t(opaqueCount) * std::size_t(paddedLength_), 0);
    opaqueSquares_.clear();
    zeroWide_.assign(std::size_t(paddedLength_ / 8), Lane{});
    // The weights of the other signatures, alpha / 255 rounded to float, made once.
    generalIndex_.assign(count, -1);
    weights_.clear();
    for (std::size_t r = 0; r < count; ++r) {
        if (kinds_[r] != Kind::General) continue;
        generalIndex_[r] = qint32(weights_.size() / std::size_t(length_ / 4));
        const auto* in = reinterpret_cast<const quint8*>(libraryBytes_[r].constData());
        for (qsizetype i = 0; i < length_; i += 4)
            weights_.push_back(float(double(in[i]) / 255.0));
    }
    for (std::size_t r = 0; r < count; ++r) {
        if (opaqueIndex_[r] < 0) continue;
        quint8* out = opaque_.data() + qsizetype(opaqueIndex_[r]) * paddedLength_;
        const auto* in = reinterpret_cast<const quint8*>(libraryBytes_[r].constData());
        for (qsizetype i = 0; i < length_; ++i)
            out[i] = (i % 4 == 0) ? 0 : in[i];
        opaqueSquares_.push_back(colourSquares(in, length_));
    }
}

float MosaicMatcher::trialAngle(const MatchTile& tile, qint32 k) const {
    return settings_.useRotationSteps
               ? float(double(k) * settings_.rotationStepAngle + settings_.rotationStartAngle)
               : tile.angle;
}

void MosaicMatcher::makeTargets(std::size_t firstTile, std::size_t endTile, qint32 firstTrial,
                                qint32 endTrial) {
    blockFirst_ = firstTile;
    blockEnd_ = endTile;
    const std::size_t perTile = std::size_t(endTrial - firstTrial);
    targets_.assign((blockEnd_ - blockFirst_) * perTile, Target());
    std::vector<std::size_t> wanted;
    for (std::size_t t = blockFirst_; t < blockEnd_; ++t) {
        if (settings_.fillEmptyOnly && tiles_[t].isNotEmpty) continue;
        for (std::size_t k = 0; k < perTile; ++k)
            wanted.push_back((t - blockFirst_) * perTile + k);
    }
    if (wanted.empty() || length_ < 4) return;
    pool_.run(int(wanted.size()), [&](int part) {
        const std::size_t slot = wanted[std::size_t(part)];
        const MatchTile& tile = tiles_[blockFirst_ + slot / perTile];
        Target& target = targets_[slot];
        target.angle = trialAngle(tile, firstTrial + qint32(slot % perTile));
        const std::optional<ImageObject> image =
            tileTargetImage(mainImage_, settings_.canvasSize, tile.bounds, target.angle);
        if (!image || !image->hasBitmap()) return;
        const std::optional<QByteArray> signature =
            colourSignature(image->bitmap(), settings_.scanSampleW, settings_.scanSampleH);
        if (!signature || signature->size() != length_) return;
        const auto* bytes = reinterpret_cast<const quint8*>(signature->constData());
        target.bytes.assign(bytes, bytes + length_);
        target.wide.assign(std::size_t(paddedLength_ / 8), MosaicMatcher::Lane{});
        auto* wide = reinterpret_cast<std::int16_t*>(target.wide.data());
        for (qsizetype i = 0; i < length_; ++i)
            wide[i] = (i % 4 == 0) ? 0 : std::int16_t(bytes[i]);
        target.squares = colourSquares(bytes, length_);
        target.valid = true;
    });
}

MosaicMatcher::Best MosaicMatcher::matchRecords(const Target* targets, qint32 trialBase,
                                                qint32 trials, qint32 begin, qint32 end,
                                                std::uint32_t stamp) const {
    Best best;
    // Trials are numbered across the tile's parts, so the earliest trial still wins.
    const auto offer = [&](float d, qint32 k, qint32 r) {
        if (d < startScore_) best.offer(d, trialBase + k, r);
    };
    const qsizetype pixels = length_ / 4;
    for (qint32 r = begin; r < end; ++r) {
        if (excludedStamp_[std::size_t(r)] == stamp || uses_[std::size_t(r)] < 1) continue;
        const Kind kind = kinds_[std::size_t(r)];
        if (kind == Kind::Never) continue;
        const auto* raw =
            reinterpret_cast<const quint8*>(libraryBytes_[std::size_t(r)].constData());
        if (kind == Kind::General) {
            // The exact float sum, term by term as scanSignatureDistance, for up to four
            // trials side by side: their rounding chains are independent, so they overlap.
            const float* weights =
                weights_.data() + qsizetype(generalIndex_[std::size_t(r)]) * pixels;
            for (qint32 k0 = 0; k0 < trials; k0 += 4) {
                const qint32 group = std::min<qint32>(4, trials - k0);
                const Target* firstValid = std::find_if(targets + k0, targets + k0 + group,
                                                        [](const Target& t) { return t.valid; });
                if (firstValid == targets + k0 + group) continue;
                // Slots without a target of their own read a valid one; their sums are dropped.
                const quint8* a[4];
                float sum[4] = {0, 0, 0, 0};
                for (qint32 g = 0; g < 4; ++g) {
                    const Target& t = targets[k0 + std::min(g, group - 1)];
                    a[g] = (t.valid ? t : *firstValid).bytes.data();
                }
                for (qsizetype p = 0; p < pixels; ++p) {
                    const float w = weights[p];
                    for (int channel = 1; channel <= 3; ++channel) {
                        const int b = raw[p * 4 + channel];
#pragma GCC unroll 4
                        for (qint32 g = 0; g < 4; ++g) {
                            const float t = float(int(a[g][p * 4 + channel]) - b) * w;
                            sum[g] = float(double(sum[g]) + double(t) * double(t));
                        }
                    }
                }
                for (qint32 g = 0; g < group; ++g)
                    if (targets[k0 + g].valid) offer(sum[g], k0 + g, r);
            }
            continue;
        }
        const qint32 index = opaqueIndex_[std::size_t(r)];
        const quint8* packed = opaque_.data() + qsizetype(index) * paddedLength_;
        // The float result for an opaque record from its exact integer sum of squares;
        // above 2^24 the float sum may have rounded, so it is computed as such.
        const auto opaqueDistance = [&](std::int64_t sum, const Target& target) {
            return sum <= std::int64_t(kExactIntegerSum)
                       ? float(sum)
                       : scanSignatureDistance(target.bytes.data(), raw, length_);
        };
#if defined(__SSE2__)
        if (paddedLength_ <= kBatchedLength) {
            // Sum of squared differences = sum a^2 + sum b^2 - 2 sum ab, all exact
            // integers. The library side is unpacked once, and four trials are summed
            // side by side.
            const __m128i zero = _mm_setzero_si128();
            __m128i low[kBatchedLength / 16], high[kBatchedLength / 16];
            const qsizetype chunks = paddedLength_ / 16;
            for (qsizetype c = 0; c < chunks; ++c) {
                const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed) + c);
                low[c] = _mm_unpacklo_epi8(vb, zero);
                high[c] = _mm_unpackhi_epi8(vb, zero);
            }
            const std::int64_t librarySquares = opaqueSquares_[std::size_t(index)];
            for (qint32 k0 = 0; k0 < trials;) {
                const qint32 group = std::min<qint32>(kMaxGroup, trials - k0);
                const __m128i* a[kMaxGroup];
                for (qint32 g = 0; g < group; ++g) {
                    const Target& t = targets[k0 + g];
                    a[g] = t.valid ? reinterpret_cast<const __m128i*>(t.wide.data())
                                   : reinterpret_cast<const __m128i*>(zeroWide_.data());
                }
                std::int32_t dots[kMaxGroup];
                switch (group) {
                case 1:
                    dotProducts<1>(a, low, high, chunks, dots);
                    break;
                case 2:
                    dotProducts<2>(a, low, high, chunks, dots);
                    break;
                case 3:
                    dotProducts<3>(a, low, high, chunks, dots);
                    break;
                case 4:
                    dotProducts<4>(a, low, high, chunks, dots);
                    break;
                default:
                    dotProducts<5>(a, low, high, chunks, dots);
                    break;
                }
                for (qint32 g = 0; g < group; ++g) {
                    const Target& target = targets[k0 + g];
                    if (!target.valid) continue;
                    offer(opaqueDistance(
                              target.squares + librarySquares - 2 * std::int64_t(dots[g]), target),
                          k0 + g, r);
                }
                k0 += group;
            }
            continue;
        }
#endif
        for (qint32 k = 0; k < trials; ++k) {
            const Target& target = targets[k];
            if (!target.valid) continue;
            const std::uint32_t sum = squaredColourDifferencePrepared(
                reinterpret_cast<const std::int16_t*>(target.wide.data()), packed, paddedLength_);
            offer(opaqueDistance(sum, target), k, r);
        }
    }
    return best;
}

std::optional<TileMatch> MosaicMatcher::matchNextTile() {
    if (next_ >= tiles_.size()) return std::nullopt;
    const std::size_t i = next_++;
    const MatchTile& tile = tiles_[i];
    if (settings_.fillEmptyOnly && tile.isNotEmpty) return std::nullopt;
    if (trials_ < 1) return std::nullopt;

    // The pictures already placed too near this tile, marked once for the whole tile.
    const PointD c = tile.midPoint;
    const std::uint32_t stamp = ++stamp_;
    for (const Placement& p : placements_)
        if (std::abs(double(p.x) - c.x) < minimumDistance_ &&
            std::abs(double(p.y) - c.y) < minimumDistance_)
            excludedStamp_[std::size_t(p.record)] = stamp;

    const qint32 count = qint32(library_->size());
    const int parts = std::max(1, std::min(pool_.participants() * 4, count / kRecordsPerPartMin));
    std::vector<Best> results(static_cast<std::size_t>(parts));
    Best best;
    const qint32 perPart = std::min(trials_, kTargetSlots);
    for (qint32 k0 = 0; k0 < trials_; k0 += perPart) {
        // The render polls before each tile; within one tile only between its parts.
        if (k0 > 0 && stop_ && stop_()) return std::nullopt;
        const qint32 k1 = std::min(trials_, k0 + perPart);
        if (trials_ > kTargetSlots)
            makeTargets(i, i + 1, k0, k1);
        else if (i >= blockEnd_ || i < blockFirst_)
            makeTargets(i, std::min(tiles_.size(), i + std::size_t(kTargetSlots / trials_)), 0,
                        trials_);
        const Target* targets = targets_.data() + (i - blockFirst_) * std::size_t(k1 - k0);
        if (std::none_of(targets, targets + (k1 - k0), [](const Target& t) { return t.valid; }))
            continue;
        pool_.run(parts, [&](int part) {
            const qint32 begin = qint32(qint64(count) * part / parts);
            const qint32 end = qint32(qint64(count) * (part + 1) / parts);
            results[std::size_t(part)] = matchRecords(targets, k0, k1 - k0, begin, end, stamp);
        });
        for (const Best& b : results)
            if (b.found) best.offer(b.distance, b.trial, b.record);
    }
    if (!best.found) return std::nullopt;

    placements_.push_back({best.record, roundedCoordinate(c.x), roundedCoordinate(c.y)});
    qint32& uses = uses_[std::size_t(best.record)];
    --uses;
    if (KVPicLibRec* record = (*library_)[std::size_t(best.record)].get())
        record->setTimesUsed(uses);
    return TileMatch{best.record, trialAngle(tile, best.trial), best.distance};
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
