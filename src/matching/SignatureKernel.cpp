/*
 * Finds the library records close enough to up to five target signatures at once, with records
 * packed in groups of eight lanes so that one register handles several of them. The pack functions
 * lay out targets and records and sum their squares, and the run functions then read those layouts
 * and write hits. Opaque runs work on integers as |a|^2 + |b|^2 - 2 a.b and can drop a group at
 * check points along the signature; weighted runs add float terms in a fixed order, rounded after
 * each one. Plain, SSE2 and AVX2 forms exist for both kinds, and they must agree bit for bit and
 * in the order of hits. The caller picks the form per call, normally from activeSignatureKernel().
 */
#include "matching/SignatureKernel.h"

#include "matching/SignatureDistance.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define TESSORA_HAVE_AVX2_KERNEL 1
// Marks single functions for AVX2, so the rest of the file still builds for the baseline
// processor. A marked function may run only after the processor has been found to support it.
#define TESSORA_AVX2 __attribute__((target("avx2")))
#endif

namespace tessora {

namespace {

// Reads values 2j and 2j + 1 as one 32-bit unit, ready to be broadcast to every lane: j = 3 gives
// values 6 and 7. The memcpy avoids an unaligned or wrongly typed read.
inline std::int32_t pairAt(const std::int16_t* values, int j) {
    std::int32_t pair;
    std::memcpy(&pair, values + 2 * j, sizeof pair);
    return pair;
}

// Pixels between the weighted kernels' checks whether any record can still pass.
constexpr int kWeightedCheckPixels = 4;

// One byte per group, one bit per record: lane 13 of a run is bit 5 of byte 1.
inline bool excludedLane(const quint8* excluded, int lane) {
    return excluded[lane / kGroupRecords] >> (lane % kGroupRecords) & 1;
}

// The hits among the distances of the records from the run's lane `lane0` on whose bit
// is set in `lanes`, for each target (d[target * stride + lane]). Shared by every
// kernel, which first finds cheaply the lanes that may pass at all.
template <class Run, class Distance, class Passes>
int emitHits(const Run& run, const Distance* d, int stride, int lane0, unsigned lanes,
             Passes passes, KernelHit* hits, int count) {
    // Lanes in `hits` count from the start of the run, hence lane0. Only the field that fits the
    // distance type is filled, the other stays 0. Nothing here checks the room in `hits`: one
    // group with five separate targets can add 40 entries.
    const auto hit = [&](int t, int lane, Distance distance) {
        if constexpr (std::is_same_v<Distance, float>)
            hits[count++] = {t, lane0 + lane, 0, distance};
        else
            hits[count++] = {t, lane0 + lane, std::uint32_t(distance), 0.0f};
    };
    // Takes the lowest set bit and clears it, so records come out in rising lane order: 0b10100
    // gives lane 2, then lane 4.
    for (; lanes; lanes &= lanes - 1) {
        const int l = __builtin_ctz(lanes);
        // With oneTile the targets are trials of the same tile, so the exclusion bits and the
        // threshold at index 0 hold for all of them, and a record normally yields one hit, its
        // best trial.
        if (run.oneTile) {
            if (excludedLane(run.excluded[0], lane0 + l)) continue;
            int best = 0;
            // The strict comparison keeps the lowest trial number when two trials are equally
            // close.
            for (int t = 1; t < run.targets; ++t)
                if (d[t * stride + l] < d[best * stride + l]) best = t;
            if (!passes(d[best * stride + l], 0)) continue;
            // From 2^24 on the float sums may round two trials' integer sums to the same
            // value, or the other way round: the caller then needs every trial that
            // passes to find the record's best.
            if constexpr (!std::is_same_v<Distance, float>) {
                if (std::uint32_t(d[best * stride + l]) >= kExactIntegerSum) {
                    for (int t = 0; t < run.targets; ++t)
                        if (passes(d[t * stride + l], 0)) hit(t, l, d[t * stride + l]);
                    continue;
                }
            }
            hit(best, l, d[best * stride + l]);
            continue;
        }
        // Separate tiles: each target has its own threshold and exclusions, and one record may be
        // a hit for several. The test is repeated per target because a bit in `lanes` only says
        // that some target may accept the record.
        for (int t = 0; t < run.targets; ++t)
            if (passes(d[t * stride + l], t) && !excludedLane(run.excluded[t], lane0 + l))
                hit(t, l, d[t * stride + l]);
    }
    return count;
}

// A distance equal to the threshold passes; the vector filters below keep the same rule by
// rejecting only what is strictly greater. The lambda refers to `run`, which must outlive it.
inline auto integerPasses(const OpaqueRun& run) {
    return [&run](std::int32_t d, int t) { return d <= run.threshold[t]; };
}

// The threshold is inclusive but the starting score is not: a distance that only equals startScore
// is no match. The +infinity left by an abandoned sum fails here too, whatever the threshold.
inline auto floatPasses(const WeightedRun& run) {
    return [&run](float d, int t) { return d <= run.threshold[t] && d < run.startScore; };
}

// call(M) with the run's target count M (1 to kMaxRunTargets) as a constant, for the
// kernels that keep each target's sums in registers of their own.
template <class Call> int withTargetCount(int targets, Call call) {
    // Ties the switch to the constant: a higher kMaxRunTargets needs further cases, or runs of
    // that size would fall to the default and report no hits.
    static_assert(kMaxRunTargets == 5);
    switch (targets) {
    case 1:
        return call(std::integral_constant<int, 1>());
    case 2:
        return call(std::integral_constant<int, 2>());
    case 3:
        return call(std::integral_constant<int, 3>());
    case 4:
        return call(std::integral_constant<int, 4>());
    case 5:
        return call(std::integral_constant<int, 5>());
    default:
        return 0;
    }
}

// The hits of a weighted run, group by group: sums(g, values, weights, d) puts every
// target's float sums with group g into d[target][lane].
template <class Sums> int weightedGroups(const WeightedRun& run, KernelHit* hits, Sums sums) {
    int count = 0;
    // Three colour values per pixel, each stored for eight records side by side. For 16 pixels a
    // group takes 48 x 8 = 384 value bytes and 16 x 8 = 128 weights. The casts to size_t below
    // keep the offsets of late groups from overflowing int.
    const int values = 3 * run.pixels;
    for (int g = 0; g < run.groups; ++g) {
        const quint8* b = run.groupValues + std::size_t(g) * std::size_t(values) * kGroupRecords;
        const float* w =
            run.groupWeights + std::size_t(g) * std::size_t(run.pixels) * kGroupRecords;
        float d[kMaxRunTargets][kGroupRecords];
        sums(g, b, w, d);
        // All eight lanes are offered, since the sums come without a lane filter; emitHits applies
        // thresholds and exclusions itself.
        count = emitHits(run, &d[0][0], kGroupRecords, g * kGroupRecords, 0xffu, floatPasses(run),
                         hits, count);
    }
    return count;
}

// ---------------------------------------------------------------------------------------
// Plain C++: the reference form of both kernels, and the one for other processors.

int opaquePlain(const OpaqueRun& run, KernelHit* hits) {
    int count = 0;
    for (int g = 0; g < run.groups; ++g) {
        // A pair of colour values for eight records takes 16 bytes, so a group spans pairs x 16
        // bytes. Within pair j, record l owns bytes 2l and 2l + 1.
        const quint8* bytes = run.groupBytes + std::size_t(g) * std::size_t(run.pairs) * 16;
        std::int32_t d[kMaxRunTargets][kGroupRecords];
        for (int t = 0; t < run.targets; ++t) {
            std::int64_t dot[kGroupRecords] = {};
            const std::int16_t* a = run.target[t];
            for (int j = 0; j < run.pairs; ++j)
                for (int l = 0; l < kGroupRecords; ++l)
                    dot[l] += std::int64_t(a[2 * j]) * bytes[j * 16 + 2 * l] +
                              std::int64_t(a[2 * j + 1]) * bytes[j * 16 + 2 * l + 1];
            // Squares of both sides minus twice the dot product give the squared distance. For a =
            // (10, 4) and b = (7, 8): 116 + 113 - 2 x 102 = 25, the same as 3^2 + 4^2.
            for (int l = 0; l < kGroupRecords; ++l)
                d[t][l] = std::int32_t(std::int64_t(run.targetSquares[t]) +
                                       run.groupSquares[g * kGroupRecords + l] - 2 * dot[l]);
        }
        count = emitHits(run, &d[0][0], kGroupRecords, g * kGroupRecords, 0xffu, integerPasses(run),
                         hits, count);
    }
    return count;
}

int weightedPlain(const WeightedRun& run, KernelHit* hits) {
    // Follows scanSignatureDistance term by term. Lanes are independent of each other, but within
    // a lane the values must be added pixel by pixel in R, G, B order, because another order may
    // round differently.
    return weightedGroups(run, hits, [&](int, const quint8* b, const float* w, auto d) {
        for (int t = 0; t < run.targets; ++t) {
            float* sum = d[t];
            std::fill(sum, sum + kGroupRecords, 0.0f);
            const std::int16_t* a = run.target[t];
            for (int p = 0; p < run.pixels; ++p)
                for (int c = 0; c < 3; ++c) {
                    const int v = 3 * p + c;
                    for (int l = 0; l < kGroupRecords; ++l) {
                        const float term = float(int(a[v]) - int(b[v * kGroupRecords + l])) *
                                           w[p * kGroupRecords + l];
                        // Squares and adds in double, then rounds to float at once. Keeping the
                        // sum in double over several terms would change the last bits, and with
                        // them which of two close records wins.
                        sum[l] = float(double(sum[l]) + double(term) * double(term));
                    }
                }
        }
    });
}

// ---------------------------------------------------------------------------------------
// SSE2: every x86-64 processor. A group is two halves of four records.

#if defined(__SSE2__)

// The records of a group (distances in two halves per target) that may pass.
template <int M> inline unsigned passingLanes(const OpaqueRun& run, int g, const __m128i (*d)[2]) {
    // The signed comparison yields a bit for each lane strictly above the threshold; the upper
    // four records are moved to bits 4 to 7.
    const auto lanesAbove = [](__m128i low, __m128i high, std::int32_t threshold) {
        const __m128i limit = _mm_set1_epi32(threshold);
        return unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(low, limit))) |
                        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(high, limit))) << 4);
    };
    if (run.oneTile) {
        // A record can pass for the tile if its closest trial does, so one comparison with the
        // smallest distance stands for all trials.
        __m128i low = d[0][0], high = d[0][1];
        for (int t = 1; t < M; ++t) {
            // No 32-bit minimum in SSE2: take the smaller by comparison.
            const __m128i lowMore = _mm_cmpgt_epi32(low, d[t][0]);
            const __m128i highMore = _mm_cmpgt_epi32(high, d[t][1]);
            low = _mm_or_si128(_mm_and_si128(lowMore, d[t][0]), _mm_andnot_si128(lowMore, low));
            high = _mm_or_si128(_mm_and_si128(highMore, d[t][1]), _mm_andnot_si128(highMore, high));
        }
        // The complement covers both parts: a lane survives only if it is neither above the
        // threshold nor excluded.
        return ~(lanesAbove(low, high, run.threshold[0]) | run.excluded[0][g]) & 0xffu;
    }
    // The union over the targets: the group is dropped only when no target has a lane left.
    unsigned lanes = 0;
    for (int t = 0; t < M; ++t)
        lanes |= ~(lanesAbove(d[t][0], d[t][1], run.threshold[t]) | run.excluded[t][g]) & 0xffu;
    return lanes;
}

// The dot products of M targets with one group over pairs [j0, j1), added to `io`; apart
// so that GCC keeps every accumulator in a register.
template <int M>
__attribute__((noinline)) void dotsSse2(const OpaqueRun& run, const quint8* bytes, int j0, int j1,
                                        __m128i (*io)[2]) {
    const __m128i zero = _mm_setzero_si128();
    // Works on local copies of the running sums and writes them back at the end, so a later call
    // can go on from the pair where this one stopped.
    __m128i acc[M][2];
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) {
        acc[m][0] = io[m][0];
        acc[m][1] = io[m][1];
    }
    const std::int16_t* target[M];
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m)
        target[m] = run.target[m];
    for (int j = j0; j < j1; ++j) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + j * 16));
        // Widens the bytes to 16 bits, which _mm_madd_epi16 needs; the two bytes of a record stay
        // neighbours, with records 0 to 3 in `low` and 4 to 7 in `high`.
        const __m128i low = _mm_unpacklo_epi8(b, zero), high = _mm_unpackhi_epi8(b, zero);
#pragma GCC unroll 8
        for (int m = 0; m < M; ++m) {
            const __m128i a = _mm_set1_epi32(pairAt(target[m], j));
            // Multiplies and adds each record's pair into one 32-bit lane: target (3, 5) with
            // record (2, 7) adds 6 + 35 = 41. At kMaxIntegerSignatureLength the largest dot
            // product is 12288 x 65025 = 799027200, so even its double fits in a signed 32-bit
            // lane.
            acc[m][0] = _mm_add_epi32(acc[m][0], _mm_madd_epi16(a, low));
            acc[m][1] = _mm_add_epi32(acc[m][1], _mm_madd_epi16(a, high));
        }
    }
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) {
        io[m][0] = acc[m][0];
        io[m][1] = acc[m][1];
    }
}

// The distances of M targets with group g from their dot products and the squares
// given, into d.
template <int M>
inline void distancesSse2(int g, const std::int32_t* targetSquares,
                          const std::int32_t* groupSquares, const __m128i (*dots)[2],
                          __m128i (*d)[2]) {
    // The squares passed in must cover exactly the values already in the dot products: the early
    // sums at a check point, the whole sums at the end. Mixing them gives numbers that are not
    // distances.
    const __m128i* squares = reinterpret_cast<const __m128i*>(groupSquares + g * kGroupRecords);
    const __m128i squaresLow = _mm_loadu_si128(squares), squaresHigh = _mm_loadu_si128(squares + 1);
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) {
        const __m128i own = _mm_set1_epi32(targetSquares[m]);
        d[m][0] = _mm_sub_epi32(_mm_add_epi32(own, squaresLow), _mm_slli_epi32(dots[m][0], 1));
        d[m][1] = _mm_sub_epi32(_mm_add_epi32(own, squaresHigh), _mm_slli_epi32(dots[m][1], 1));
    }
}

template <int M>
inline int opaqueSse2Group(const OpaqueRun& run, int g, KernelHit* hits, int count) {
    const quint8* bytes = run.groupBytes + std::size_t(g) * std::size_t(run.pairs) * 16;
    __m128i dots[M][2], d[M][2];
    for (int m = 0; m < M; ++m)
        dots[m][0] = dots[m][1] = _mm_setzero_si128();
    // The pair up to which `dots` is complete. Each stage adds only the pairs from there to the
    // next check point, so the checks never compute a product twice.
    int done = 0;
    for (int k = 0; k < run.checks; ++k) {
        dotsSse2<M>(run, bytes, done, run.checkPairs[k], dots);
        distancesSse2<M>(g, run.targetEarlySquares[k], run.groupEarlySquares[k], dots, d);
        // The distance over the first pairs can only grow as more are added, so a group whose
        // every lane is already above its threshold or excluded can be left without losing a hit.
        if (!passingLanes<M>(run, g, d)) return count;
        done = run.checkPairs[k];
    }
    dotsSse2<M>(run, bytes, done, run.pairs, dots);
    distancesSse2<M>(g, run.targetSquares, run.groupSquares, dots, d);
    const unsigned lanes = passingLanes<M>(run, g, d);
    if (!lanes) return count;
    // Aligned because _mm_store_si128 requires a 16-byte boundary.
    alignas(16) std::int32_t out[M][kGroupRecords];
    for (int m = 0; m < M; ++m) {
        _mm_store_si128(reinterpret_cast<__m128i*>(out[m]), d[m][0]);
        _mm_store_si128(reinterpret_cast<__m128i*>(out[m] + 4), d[m][1]);
    }
    return emitHits(run, &out[0][0], kGroupRecords, g * kGroupRecords, lanes, integerPasses(run),
                    hits, count);
}

template <int M> int opaqueSse2(const OpaqueRun& run, KernelHit* hits) {
    int count = 0;
    for (int g = 0; g < run.groups; ++g)
        count = opaqueSse2Group<M>(run, g, hits, count);
    return count;
}

// Four lanes of float sums held as two pairs of doubles, each rounded to float after
// every term; the term is (float)(a - b) * w in float, squared in double.
inline void addTerms(__m128d& sumLow, __m128d& sumHigh, __m128i a, __m128i b, __m128 w) {
    // Colour differences lie between -255 and 255, so their conversion to float is exact and the
    // product with the weight is the first rounding, as in the scalar form.
    const __m128 term = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(a, b)), w);
    const __m128d termLow = _mm_cvtps_pd(term);
    const __m128d termHigh = _mm_cvtps_pd(_mm_movehl_ps(term, term));
    // The trip to float and back is the rounding step, not a leftover: without it the sums would
    // keep double precision and differ from the plain kernel.
    sumLow = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(sumLow, _mm_mul_pd(termLow, termLow))));
    sumHigh = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(sumHigh, _mm_mul_pd(termHigh, termHigh))));
}

// The float sums of up to two targets (from `first`) with group g, into d; +infinity for
// targets none of whose records can pass any more (the sums only grow).
template <int M>
void weightedSse2Sums(const WeightedRun& run, int first, int g, const quint8* b, const float* w,
                      float (*d)[kGroupRecords]) {
    const __m128i zero = _mm_setzero_si128();
    // Each of the four registers of a target holds two records: q = 0 has lanes 0 and 1, q = 3 has
    // lanes 6 and 7. The shift by 2 * q in the check follows from this.
    __m128d sum[M][4];
    for (int m = 0; m < M; ++m)
        for (int q = 0; q < 4; ++q)
            sum[m][q] = _mm_setzero_pd();
    for (int p = 0; p < run.pixels; ++p) {
        // Runs before pixel p is added, so the first check, at p = 3, sees the sums of pixels 0 to
        // 2. Checking more often would cost more comparisons, less often more wasted pixels.
        if (p % kWeightedCheckPixels == kWeightedCheckPixels - 1) {
            unsigned alive = 0;
            for (int m = 0; m < M; ++m) {
                const int t = first + m;
                const __m128d limit = _mm_set1_pd(run.threshold[run.oneTile ? 0 : t]);
                unsigned lanes = 0;
                for (int q = 0; q < 4; ++q)
                    lanes |= unsigned(_mm_movemask_pd(_mm_cmple_pd(sum[m][q], limit))) << (2 * q);
                alive |= lanes & ~unsigned(run.excluded[run.oneTile ? 0 : t][g]);
            }
            // Stops only when all M targets of this call are out of lanes, because their sums
            // advance together.
            if (!(alive & 0xffu)) {
                // Infinity rather than the partial sums: those are lower than the real distances
                // and must not be taken for results. In a oneTile run it also loses against any
                // trial that was summed to the end.
                for (int m = 0; m < M; ++m)
                    std::fill(d[first + m], d[first + m] + kGroupRecords,
                              std::numeric_limits<float>::infinity());
                return;
            }
        }
        const __m128 wLow = _mm_loadu_ps(w + p * kGroupRecords);
        const __m128 wHigh = _mm_loadu_ps(w + p * kGroupRecords + 4);
        for (int c = 0; c < 3; ++c) {
            const int v = 3 * p + c;
            // Loads one colour value of eight records and widens it in two steps to 32 bits, since
            // SSE2 has no direct conversion.
            const __m128i bytes = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + v * kGroupRecords)), zero);
            const __m128i bLow = _mm_unpacklo_epi16(bytes, zero);
            const __m128i bHigh = _mm_unpackhi_epi16(bytes, zero);
#pragma GCC unroll 8
            for (int m = 0; m < M; ++m) {
                const __m128i a = _mm_set1_epi32(run.target[first + m][v]);
                addTerms(sum[m][0], sum[m][1], a, bLow, wLow);
                addTerms(sum[m][2], sum[m][3], a, bHigh, wHigh);
            }
        }
    }
    for (int m = 0; m < M; ++m) {
        // Each register gives two floats, and two such halves make four lanes. The narrowing is
        // exact, as the sums were already rounded to float.
        _mm_storeu_ps(d[first + m],
                      _mm_movelh_ps(_mm_cvtpd_ps(sum[m][0]), _mm_cvtpd_ps(sum[m][1])));
        _mm_storeu_ps(d[first + m] + 4,
                      _mm_movelh_ps(_mm_cvtpd_ps(sum[m][2]), _mm_cvtpd_ps(sum[m][3])));
    }
}

int weightedSse2(const WeightedRun& run, KernelHit* hits) {
    return weightedGroups(run, hits, [&](int g, const quint8* b, const float* w, auto d) {
        // Targets go two at a time, the odd one alone: five run as 2 + 2 + 1. Two targets already
        // need eight registers for their sums.
        int t = 0;
        for (; t + 2 <= run.targets; t += 2)
            weightedSse2Sums<2>(run, t, g, b, w, d);
        if (t < run.targets) weightedSse2Sums<1>(run, t, g, b, w, d);
    });
}

int opaqueSse2Run(const OpaqueRun& run, KernelHit* hits) {
    // The lambda receives an integral_constant, so its type carries the target count into the
    // template argument.
    return withTargetCount(
        run.targets, [&](auto targets) { return opaqueSse2<decltype(targets)::value>(run, hits); });
}

#endif

// ---------------------------------------------------------------------------------------
// AVX2, chosen at run time: a group fills one register; two groups share each target's
// broadcast.

#if defined(TESSORA_HAVE_AVX2_KERNEL)

TESSORA_AVX2 inline unsigned above(__m256i d, std::int32_t threshold) {
    // One bit per record whose distance is strictly greater; callers invert it to get the lanes
    // that may pass.
    return unsigned(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpgt_epi32(d, _mm256_set1_epi32(threshold)))));
}

// The dot products of M targets with G groups over pairs [j0, j1), added to `acc`; apart
// so that GCC keeps every accumulator in a register (with the code around, it kept some
// in memory).
template <int M, int G>
__attribute__((noinline)) TESSORA_AVX2 void dotsAvx2(const OpaqueRun& run, const quint8* bytes,
                                                     std::size_t stride, int j0, int j1,
                                                     __m256i (*io)[G]) {
    __m256i acc[M][G];
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m)
#pragma GCC unroll 8
        for (int h = 0; h < G; ++h)
            acc[m][h] = io[m][h];
    const std::int16_t* target[M];
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m)
        target[m] = run.target[m];
    for (int j = j0; j < j1; ++j) {
        // `stride` is the byte length of one group, so h * stride leads to the same pair j in the
        // next group.
        __m256i b[G];
#pragma GCC unroll 8
        for (int h = 0; h < G; ++h)
            b[h] = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + h * stride + j * 16)));
#pragma GCC unroll 8
        for (int m = 0; m < M; ++m) {
            // One broadcast of the target's pair serves all G groups, which is what handling two
            // groups together saves.
            const __m256i a = _mm256_set1_epi32(pairAt(target[m], j));
#pragma GCC unroll 8
            for (int h = 0; h < G; ++h)
                acc[m][h] = _mm256_add_epi32(acc[m][h], _mm256_madd_epi16(a, b[h]));
        }
    }
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m)
#pragma GCC unroll 8
        for (int h = 0; h < G; ++h)
            io[m][h] = acc[m][h];
}

// From the dot products, the distances (|a|^2 + |b|^2 - 2 a.b with the squares given)
// into d, and the lanes of the G groups from group g that may pass.
template <int M, int G>
TESSORA_AVX2 inline unsigned
passingLanesAvx2(const OpaqueRun& run, int g, const std::int32_t* targetSquares,
                 const std::int32_t* groupSquares, const __m256i (*dots)[G], __m256i (*d)[G]) {
    unsigned lanes = 0;
#pragma GCC unroll 8
    // Group h reports in bits 8h to 8h + 7: record 3 of the second group is bit 11, the same
    // position it gets in the output rows of opaqueAvx2Groups.
    for (int h = 0; h < G; ++h) {
        const __m256i squares = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(groupSquares + (g + h) * kGroupRecords));
#pragma GCC unroll 8
        for (int m = 0; m < M; ++m)
            d[m][h] =
                _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32(targetSquares[m]), squares),
                                 _mm256_slli_epi32(dots[m][h], 1));
        unsigned groupLanes = 0;
        if (run.oneTile) {
            __m256i least = d[0][h];
#pragma GCC unroll 8
            for (int m = 1; m < M; ++m)
                least = _mm256_min_epi32(least, d[m][h]);
            // Here the smallest trial decides, as in the SSE2 form, with exclusions taken from the
            // group's own byte.
            groupLanes = ~(above(least, run.threshold[0]) | run.excluded[0][g + h]) & 0xffu;
        } else {
#pragma GCC unroll 8
            for (int m = 0; m < M; ++m)
                groupLanes |= ~(above(d[m][h], run.threshold[m]) | run.excluded[m][g + h]) & 0xffu;
        }
        lanes |= groupLanes << (8 * h);
    }
    return lanes;
}

// The hits of M targets among G groups from group g.
template <int M, int G>
TESSORA_AVX2 inline int opaqueAvx2Groups(const OpaqueRun& run, int g, KernelHit* hits, int count) {
    const std::size_t stride = std::size_t(run.pairs) * 16;
    const quint8* bytes = run.groupBytes + std::size_t(g) * stride;
    __m256i dots[M][G], d[M][G];
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m)
#pragma GCC unroll 8
        for (int h = 0; h < G; ++h)
            dots[m][h] = _mm256_setzero_si256();
    int done = 0;
    // Two groups are given up only together: if either still has a lane that may pass, both go on
    // to the next stage.
    for (int k = 0; k < run.checks; ++k) {
        dotsAvx2<M, G>(run, bytes, stride, done, run.checkPairs[k], dots);
        if (!passingLanesAvx2<M, G>(run, g, run.targetEarlySquares[k], run.groupEarlySquares[k],
                                    dots, d))
            return count;
        done = run.checkPairs[k];
    }
    dotsAvx2<M, G>(run, bytes, stride, done, run.pairs, dots);
    const unsigned lanes =
        passingLanesAvx2<M, G>(run, g, run.targetSquares, run.groupSquares, dots, d);
    if (!lanes) return count;
    alignas(32) std::int32_t out[M][G * kGroupRecords];
    for (int m = 0; m < M; ++m)
        for (int h = 0; h < G; ++h)
            _mm256_store_si256(reinterpret_cast<__m256i*>(out[m] + h * kGroupRecords), d[m][h]);
    // The rows are G groups wide, so the stride is 8 or 16 and must match the declaration of
    // `out`; lanes still count from the first record of group g.
    return emitHits(run, &out[0][0], G * kGroupRecords, g * kGroupRecords, lanes,
                    integerPasses(run), hits, count);
}

template <int M> TESSORA_AVX2 int opaqueAvx2(const OpaqueRun& run, KernelHit* hits) {
    int count = 0;
    int g = 0;
    // Groups go in pairs and a last odd one alone: five groups run as 0-1, 2-3 and 4. Hits
    // therefore keep the record order of the other kernels.
    for (; g + 2 <= run.groups; g += 2)
        count = opaqueAvx2Groups<M, 2>(run, g, hits, count);
    if (g < run.groups) count = opaqueAvx2Groups<M, 1>(run, g, hits, count);
    return count;
}

TESSORA_AVX2 int opaqueAvx2Run(const OpaqueRun& run, KernelHit* hits) {
    return withTargetCount(
        run.targets, [&](auto targets) { return opaqueAvx2<decltype(targets)::value>(run, hits); });
}

// Eight lanes of float sums held as two registers of four doubles, each rounded to
// float after every term.
TESSORA_AVX2 inline void addTerms8(__m256d& sumLow, __m256d& sumHigh, __m256i a, __m256i b,
                                   __m256 w) {
    const __m256 term = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(a, b)), w);
    // The lower four terms go to sumLow and the upper four to sumHigh, so that records 0 to 3 and
    // 4 to 7 keep their places until the final store.
    const __m256d termLow = _mm256_cvtps_pd(_mm256_castps256_ps128(term));
    const __m256d termHigh = _mm256_cvtps_pd(_mm256_extractf128_ps(term, 1));
    sumLow =
        _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(sumLow, _mm256_mul_pd(termLow, termLow))));
    sumHigh =
        _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(sumHigh, _mm256_mul_pd(termHigh, termHigh))));
}

// The float sums of up to three targets (from `first`) with group g, into d; +infinity
// for targets none of whose records can pass any more (the sums only grow).
template <int M>
TESSORA_AVX2 void weightedAvx2Sums(const WeightedRun& run, int first, int g, const quint8* b,
                                   const float* w, float (*d)[kGroupRecords]) {
    __m256d sum[M][2];
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m)
        sum[m][0] = sum[m][1] = _mm256_setzero_pd();
    for (int p = 0; p < run.pixels; ++p) {
        // The same check as in weightedSse2Sums, with four records per register, hence the shift
        // by 4 for the second half. Where the abandonment happens may differ between kernels, but
        // the hits do not, since only sums that can not pass are dropped.
        if (p % kWeightedCheckPixels == kWeightedCheckPixels - 1) {
            unsigned alive = 0;
            for (int m = 0; m < M; ++m) {
                const int t = first + m;
                const __m256d limit = _mm256_set1_pd(run.threshold[run.oneTile ? 0 : t]);
                alive |=
                    (unsigned(_mm256_movemask_pd(_mm256_cmp_pd(sum[m][0], limit, _CMP_LE_OQ))) |
                     unsigned(_mm256_movemask_pd(_mm256_cmp_pd(sum[m][1], limit, _CMP_LE_OQ)))
                         << 4) &
                    ~unsigned(run.excluded[run.oneTile ? 0 : t][g]);
            }
            if (!(alive & 0xffu)) {
                for (int m = 0; m < M; ++m)
                    std::fill(d[first + m], d[first + m] + kGroupRecords,
                              std::numeric_limits<float>::infinity());
                return;
            }
        }
        const __m256 weight = _mm256_loadu_ps(w + p * kGroupRecords);
        for (int c = 0; c < 3; ++c) {
            const int v = 3 * p + c;
            // One colour value of eight records, widened from bytes to 32 bits in a single step.
            const __m256i bytes = _mm256_cvtepu8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + v * kGroupRecords)));
#pragma GCC unroll 8
            for (int m = 0; m < M; ++m)
                addTerms8(sum[m][0], sum[m][1], _mm256_set1_epi32(run.target[first + m][v]), bytes,
                          weight);
        }
    }
    // _mm256_set_m128 takes the upper half first, so sum[m][1], with records 4 to 7, comes before
    // sum[m][0].
    for (int m = 0; m < M; ++m)
        _mm256_storeu_ps(d[first + m],
                         _mm256_set_m128(_mm256_cvtpd_ps(sum[m][1]), _mm256_cvtpd_ps(sum[m][0])));
}

int weightedAvx2(const WeightedRun& run, KernelHit* hits) {
    return weightedGroups(run, hits, [&](int g, const quint8* b, const float* w, auto d) {
        // Three targets at a time, then the rest in one call: five run as 3 + 2, four as 3 + 1.
        int t = 0;
        for (; t + 3 <= run.targets; t += 3)
            weightedAvx2Sums<3>(run, t, g, b, w, d);
        if (run.targets - t == 2) weightedAvx2Sums<2>(run, t, g, b, w, d);
        if (run.targets - t == 1) weightedAvx2Sums<1>(run, t, g, b, w, d);
    });
}

#endif

// -1 means no kernel is forced; other values are a SignatureKernel as an int. Relaxed access is
// enough because no other data is published through it.
std::atomic<int> forcedKernel{-1};

SignatureKernel widestKernel() {
    // Tried from widest to narrowest once, at the first call; the initialisation of a local static
    // is thread-safe, so matching threads may arrive here together.
    static const SignatureKernel widest = [] {
        if (signatureKernelSupported(SignatureKernel::Avx2)) return SignatureKernel::Avx2;
        if (signatureKernelSupported(SignatureKernel::Sse2)) return SignatureKernel::Sse2;
        return SignatureKernel::Plain;
    }();
    return widest;
}

} // namespace

const char* signatureKernelName(SignatureKernel kernel) {
    switch (kernel) {
    case SignatureKernel::Plain:
        return "plain";
    case SignatureKernel::Sse2:
        return "SSE2";
    case SignatureKernel::Avx2:
        return "AVX2";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

bool signatureKernelSupported(SignatureKernel kernel) {
    switch (kernel) {
    case SignatureKernel::Plain:
        return true;
    // Settled when the file is built: if SSE2 code is compiled in, the build already assumes a
    // processor that has it. AVX2 below is asked of the running processor instead.
    case SignatureKernel::Sse2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case SignatureKernel::Avx2:
#if defined(TESSORA_HAVE_AVX2_KERNEL)
        // False too where the system does not keep the wide registers.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

SignatureKernel activeSignatureKernel() {
    const int forced = forcedKernel.load(std::memory_order_relaxed);
    return forced >= 0 ? SignatureKernel(forced) : widestKernel();
}

bool forceSignatureKernel(std::optional<SignatureKernel> kernel) {
    // An unsupported kernel is refused and the previous choice stays. An empty optional removes
    // the forcing, so the widest kernel is used again.
    if (kernel && !signatureKernelSupported(*kernel)) return false;
    forcedKernel.store(kernel ? int(*kernel) : -1, std::memory_order_relaxed);
    return true;
}

int signaturePairs(int pixels) {
    // Rounds up: 16 pixels have 48 values in 24 pairs, while 5 pixels have 15 values in 8 pairs,
    // the last one half padding.
    return (3 * pixels + 1) / 2;
}

// The limit of 16 pairs is reached from 11 pixels on: 10 pixels make 15 pairs and get no checks,
// 11 make 17.
int signatureChecks(int pixels) {
    // Not worth it for the smallest grids.
    return signaturePairs(pixels) >= 16 ? kChecks : 0;
}

int signatureCheckPairs(int pixels, int check) {
    // Evenly spaced: with records of like colour side by side, most groups of a library
    // are far from a target and fail at the first.
    return signaturePairs(pixels) * (check + 1) / (kChecks + 1);
}

namespace {

// Adds a value's square to the sums of the check points it comes before.
struct Checks {
    // For each check point, the number of colour values in front of it, two per pair.
    int values[kChecks];
    explicit Checks(int pixels) {
        for (int k = 0; k < kChecks; ++k)
            values[k] = 2 * signatureCheckPairs(pixels, k);
    }
    // The early sums are cumulative: a value before the first check point counts at every later
    // one too. They have to cover the same pairs as the kernels' partial dot products, so both
    // take their positions from signatureCheckPairs.
    void add(PackedSquares& squares, int v, std::int32_t square) const {
        for (int k = 0; k < kChecks; ++k)
            if (v < values[k]) squares.early[k] += square;
    }
};

} // namespace

PackedSquares packTarget(const quint8* signature, int pixels, std::int16_t* values) {
    PackedSquares squares;
    const Checks checks(pixels);
    for (int v = 0; v < 3 * pixels; ++v) {
        // Skips the alpha byte of each pixel: v = 7 is pixel 2, channel 1, which is byte 4 x 2 + 1
        // + 1 = 10. The values are stored in 16 bits because the pair multiplication takes signed
        // 16-bit input.
        values[v] = signature[4 * (v / 3) + 1 + v % 3];
        squares.whole += std::int32_t(values[v]) * values[v];
        checks.add(squares, v, std::int32_t(values[v]) * values[v]);
    }
    // Fills the second half of the last pair when the number of values is odd. The kernels read
    // whole pairs, so `values` needs room for 2 * signaturePairs(pixels) entries.
    for (int v = 3 * pixels; v < 2 * signaturePairs(pixels); ++v)
        values[v] = 0;
    return squares;
}

PackedSquares packOpaqueRecord(const quint8* signature, int pixels, quint8* group, int lane) {
    PackedSquares squares;
    const Checks checks(pixels);
    // Alpha is not read, so this layout is right only for records that are opaque throughout;
    // others belong in packWeightedRecord.
    for (int v = 0; v < 3 * pixels; ++v) {
        const quint8 byte = signature[4 * (v / 3) + 1 + v % 3];
        // Value 7 of lane 3 goes to byte 3 x 16 + 6 + 1 = 55. Only this lane's bytes are written,
        // so the records of a group can be packed in any order.
        group[(v / 2) * 16 + 2 * lane + v % 2] = byte;
        squares.whole += std::int32_t(byte) * byte;
        checks.add(squares, v, std::int32_t(byte) * byte);
    }
    // With an odd number of values the last pair has a free byte, which the dot product reads too.
    // Zero keeps it out of the product.
    if (3 * pixels % 2) group[(3 * pixels / 2) * 16 + 2 * lane + 1] = 0;
    return squares;
}

void packWeightedRecord(const quint8* signature, int pixels, quint8* groupValues,
                        float* groupWeights, int lane) {
    // Value 7 of lane 3 goes to byte 7 x 8 + 3 = 59 here: values are not paired as in the opaque
    // layout. Each pixel has one weight per record, shared by its three colours.
    for (int p = 0; p < pixels; ++p) {
        // The weight as the distance rounds it: alpha / 255 to float.
        groupWeights[p * kGroupRecords + lane] = float(double(signature[4 * p]) / 255.0);
        for (int c = 0; c < 3; ++c)
            groupValues[(3 * p + c) * kGroupRecords + lane] = signature[4 * p + 1 + c];
    }
}

namespace {

// The kernels of one kind of run; none where this build has no such kernel.
template <class Run> struct RunKernels {
    using Kernel = int (*)(const Run&, KernelHit*);
    Kernel plain;
    Kernel sse2;
    Kernel avx2;

    // A null entry falls back to the plain form, even if SSE2 would be there for a missing AVX2.
    // Only the build is considered here, not the processor, so the caller must pass a kernel that
    // signatureKernelSupported accepts.
    int hits(SignatureKernel kernel, const Run& run, KernelHit* out) const {
        if (kernel == SignatureKernel::Avx2 && avx2) return avx2(run, out);
        if (kernel == SignatureKernel::Sse2 && sse2) return sse2(run, out);
        return plain(run, out);
    }
};

#if defined(__SSE2__)
#define TESSORA_SSE2_KERNEL(name) name
#else
// The functions do not exist in such a build, so the table must not name them; the null pointer
// sends the run to the plain kernel.
#define TESSORA_SSE2_KERNEL(name) nullptr
#endif
#if defined(TESSORA_HAVE_AVX2_KERNEL)
#define TESSORA_AVX2_KERNEL(name) name
#else
#define TESSORA_AVX2_KERNEL(name) nullptr
#endif

constexpr RunKernels<OpaqueRun> kOpaqueKernels{opaquePlain, TESSORA_SSE2_KERNEL(opaqueSse2Run),
                                               TESSORA_AVX2_KERNEL(opaqueAvx2Run)};
constexpr RunKernels<WeightedRun> kWeightedKernels{weightedPlain, TESSORA_SSE2_KERNEL(weightedSse2),
                                                   TESSORA_AVX2_KERNEL(weightedAvx2)};

} // namespace

// Returns the number of entries written to `hits`. The caller provides the room: in the worst case
// one entry per record and target, that is groups x 8 x targets.
int opaqueRunHits(SignatureKernel kernel, const OpaqueRun& run, KernelHit* hits) {
    return kOpaqueKernels.hits(kernel, run, hits);
}

// Hits carry their distance in the float field here, whereas opaque runs fill the integer one.
int weightedRunHits(SignatureKernel kernel, const WeightedRun& run, KernelHit* hits) {
    return kWeightedKernels.hits(kernel, run, hits);
}

} // namespace tessora
