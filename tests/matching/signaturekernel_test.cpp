/*
 * Runs each kernel the processor supports over random signatures and compares its hits with plain
 * scalar results. Targets and records are first packed into the layout the kernels read. An opaque
 * run and a weighted run then point into that memory, so the packed data must outlive both. For
 * each choice of thresholds the returned hits are checked twice: for the distance they carry, and
 * for being exactly the expected pairs of target and record. The references are integerSum for
 * opaque records and scanSignatureDistance for weighted ones.
 */
#include "matching/SignatureDistance.h"
#include "matching/SignatureKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <type_traits>
#include <vector>

using namespace tessora;

namespace {

// Asks before listing a kernel, as running instructions the processor lacks would end the program.
// On such a machine the test covers fewer kernels and still passes.
std::vector<SignatureKernel> supportedKernels() {
    std::vector<SignatureKernel> kernels;
    for (SignatureKernel k : {SignatureKernel::Plain, SignatureKernel::Sse2, SignatureKernel::Avx2})
        if (signatureKernelSupported(k)) kernels.push_back(k);
    return kernels;
}

using Signature = std::vector<quint8>;

// Random signatures of `cells` pixels; every third one the colour complement of the
// first target, so that sums near the largest are tried.
Signature randomSignature(std::mt19937& random, int cells, int alphaKind, const Signature* mirror) {
    // Byte 0 of each pixel is alpha. Kind 0 makes it 255, kind 1 random, and other kinds alternate
    // 0 and 255 from pixel to pixel. A mirror affects only the colour bytes: 10 in the mirror
    // becomes 245 here, a difference of 235.
    std::uniform_int_distribution<int> byte(0, 255);
    Signature s(std::size_t(cells) * 4);
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i % 4 == 0)
            s[i] = quint8(alphaKind == 0 ? 255 : alphaKind == 1 ? byte(random) : (i / 4) % 2 * 255);
        else
            s[i] = quint8(mirror ? 255 - (*mirror)[i] : byte(random));
    }
    return s;
}

// Owns the arrays that the run structures only point to. Targets have one array each, while
// records lie interleaved in groups, with one lane per record.
struct Packed {
    std::vector<std::vector<std::int16_t>> targets;
    std::vector<PackedSquares> targetSquares;
    std::vector<quint8> opaque, values;
    std::vector<float> weights;
    std::vector<std::int32_t> squares, earlySquares[kChecks];
    int groups = 0;
};

// Packs the records both ways, opaque and weighted, although the test reads only one of the two
// from each result.
Packed pack(const std::vector<Signature>& targets, const std::vector<Signature>& records,
            int cells) {
    Packed p;
    const int pairs = signaturePairs(cells);
    for (const Signature& t : targets) {
        p.targets.emplace_back(std::size_t(2 * pairs));
        p.targetSquares.push_back(packTarget(t.data(), cells, p.targets.back().data()));
    }
    // Rounds up, so 19 records at eight to a group give (19 + 7) / 8 = 3 groups. The five lanes
    // left over keep the zeros assigned below and can therefore turn up as hits.
    p.groups = int(records.size() + kGroupRecords - 1) / kGroupRecords;
    p.opaque.assign(std::size_t(p.groups) * std::size_t(pairs) * 16, 0);
    p.squares.assign(std::size_t(p.groups) * kGroupRecords, 0);
    for (auto& early : p.earlySquares)
        early = p.squares;
    p.values.assign(std::size_t(p.groups) * std::size_t(3 * cells) * kGroupRecords, 0);
    p.weights.assign(std::size_t(p.groups) * std::size_t(cells) * kGroupRecords, 0.0f);
    // Record 10 goes to group 1, lane 2. The sums of squares are flat over all groups, so they are
    // indexed by the record number itself.
    for (std::size_t r = 0; r < records.size(); ++r) {
        const std::size_t g = r / kGroupRecords;
        const int lane = int(r % kGroupRecords);
        const PackedSquares squares = packOpaqueRecord(
            records[r].data(), cells, p.opaque.data() + g * std::size_t(pairs) * 16, lane);
        p.squares[r] = squares.whole;
        for (int k = 0; k < kChecks; ++k)
            p.earlySquares[k][r] = squares.early[k];
        packWeightedRecord(records[r].data(), cells,
                           p.values.data() + g * std::size_t(3 * cells) * kGroupRecords,
                           p.weights.data() + g * std::size_t(cells) * kGroupRecords, lane);
    }
    return p;
}

// The largest size tested, 4096 pixels, can reach 12288 x 65025 = 799027200, which fits in 32 bits
// and also in the signed thresholds.
std::uint32_t integerSum(const Signature& a, const Signature& b) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 0) sum += std::uint32_t((int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i])));
    return sum;
}

TEST(SignatureKernel, EveryKernelGivesTheExactSumsAndPassesWhatTheThresholdsLetThrough) {
    std::mt19937 random(11);
    // At 86 pixels the largest possible sum, 258 x 65025 = 16776450, is still below 2^24. One
    // pixel more could pass it, and 64 x 64 goes far beyond, so both sides of the float limit are
    // tried.
    for (int cells : {1, 3, 5, 36, 86, 64 * 64}) {
        for (int round = 0; round < 4; ++round) {
            std::vector<Signature> targets;
            for (int t = 0; t < kMaxRunTargets; ++t)
                targets.push_back(randomSignature(random, cells, 0, nullptr));
            targets[3] = targets[1]; // equal trials: the first of them wins a tile's record
            std::vector<Signature> opaque, weighted;
            const int records = 19; // three groups, the last one partial
            for (int r = 0; r < records; ++r) {
                opaque.push_back(
                    randomSignature(random, cells, 0, r % 3 == 0 ? &targets[0] : nullptr));
                weighted.push_back(randomSignature(random, cells, 1 + r % 2, nullptr));
            }
            // Both calls get the same targets, which is why the weighted run can use the packed
            // targets of the opaque one.
            const Packed po = pack(targets, opaque, cells), pw = pack(targets, weighted, cells);
            std::vector<quint8> excluded(std::size_t(po.groups), 0);
            excluded[1] = 0x24; // records 10 and 13 never pass

            // The exact distances, and thresholds that let about half through, or only
            // the two nearest (then most groups fail halfway, where the kernels stop).
            std::vector<std::vector<std::uint32_t>> exact(targets.size()), sortedInt;
            std::vector<std::vector<float>> exactFloat(targets.size()), sortedFloat;
            OpaqueRun orun;
            WeightedRun wrun;
            orun.targets = wrun.targets = kMaxRunTargets;
            orun.groups = wrun.groups = po.groups;
            orun.pairs = signaturePairs(cells);
            orun.groupBytes = po.opaque.data();
            orun.groupSquares = po.squares.data();
            orun.checks = signatureChecks(cells);
            // The partial sums of squares are filled in for all kChecks positions, whatever number
            // signatureChecks returned for this size.
            for (int k = 0; k < kChecks; ++k) {
                orun.groupEarlySquares[k] = po.earlySquares[k].data();
                orun.checkPairs[k] = signatureCheckPairs(cells, k);
            }
            wrun.groupValues = pw.values.data();
            wrun.groupWeights = pw.weights.data();
            wrun.pixels = cells;
            wrun.startScore = startingScore(cells, 1);
            for (std::size_t t = 0; t < targets.size(); ++t) {
                for (int r = 0; r < records; ++r) {
                    exact[t].push_back(integerSum(targets[t], opaque[std::size_t(r)]));
                    // The target goes first, because the weight comes from the second signature's
                    // alpha. Swapped, the distances would be those of another problem.
                    exactFloat[t].push_back(scanSignatureDistance(
                        targets[t].data(), weighted[std::size_t(r)].data(), qsizetype(cells) * 4));
                }
                // The sorted copies serve only to pick thresholds. The unsorted rows stay in
                // record order, as the checks look them up by record.
                sortedInt.push_back(exact[t]);
                sortedFloat.push_back(exactFloat[t]);
                std::sort(sortedInt[t].begin(), sortedInt[t].end());
                std::sort(sortedFloat[t].begin(), sortedFloat[t].end());
                orun.target[t] = wrun.target[t] = po.targets[t].data();
                orun.targetSquares[t] = po.targetSquares[t].whole;
                for (int k = 0; k < kChecks; ++k)
                    orun.targetEarlySquares[k][t] = po.targetSquares[t].early[k];
                orun.excluded[t] = wrun.excluded[t] = excluded.data();
            }
            // One bit per record, lowest bit first: record 13 is bit 5 of byte 1, and 0x24 >> 5 &
            // 1 is 1.
            const auto isExcluded = [&](int r) {
                return excluded[std::size_t(r / 8)] >> (r % 8) & 1;
            };

            for (SignatureKernel kernel : supportedKernels()) {
                SCOPED_TRACE(std::string(signatureKernelName(kernel)) + " cells " +
                             std::to_string(cells) + " round " + std::to_string(round));
                // Room for the worst case, in which each target passes each lane, empty ones
                // included.
                std::vector<KernelHit> hits(
                    std::size_t(kMaxRunTargets * po.groups * kGroupRecords));
                // Index 9 of the sorted distances lets the ten nearest records through, index 1
                // the two nearest, with more on ties and fewer where excluded records are among
                // them. The threshold equals a real distance, so the inclusive comparison is
                // tested as well.
                for (const auto& [pick, oneTile] :
                     {std::pair{records / 2, false}, std::pair{records / 2, true},
                      std::pair{1, false}, std::pair{1, true}}) {
                    for (std::size_t t = 0; t < targets.size(); ++t) {
                        orun.threshold[t] = std::int32_t(sortedInt[t][std::size_t(pick)]);
                        wrun.threshold[t] = sortedFloat[t][std::size_t(pick)];
                    }
                    orun.oneTile = wrun.oneTile = oneTile;
                    // What each target passes, as (target, record) pairs: alone, every
                    // record at or below its threshold; as trials of one tile, the record
                    // at its smallest distance (the first target on a tie), under the
                    // first target's threshold; opaque sums from 2^24 on, where the float
                    // sums may tie or reorder, at every target under that threshold.
                    const auto expected = [&](const auto& d, const auto& threshold, int t, int r) {
                        using D = std::decay_t<decltype(d[0][0])>;
                        if (r >= records || isExcluded(r)) return false;
                        if (!oneTile) return d[std::size_t(t)][std::size_t(r)] <= D(threshold[t]);
                        // The strict comparison below keeps the lower index on a tie. Targets 1
                        // and 3 are equal, so 3 is never the best.
                        int best = 0;
                        for (int u = 1; u < kMaxRunTargets; ++u)
                            if (d[std::size_t(u)][std::size_t(r)] <
                                d[std::size_t(best)][std::size_t(r)])
                                best = u;
                        const bool passes = d[std::size_t(t)][std::size_t(r)] <= D(threshold[0]);
                        // The best sum is the smallest, so once it reaches the limit all targets'
                        // sums have. As floats 16777216 and 16777217 are the same number, so no
                        // single winner can be demanded. Float distances skip this branch.
                        if constexpr (std::is_integral_v<D>)
                            if (d[std::size_t(best)][std::size_t(r)] >= kExactIntegerSum)
                                return passes;
                        return t == best && passes;
                    };
                    // Counts rather than flags, so that a pair reported twice fails too.
                    std::vector<std::vector<int>> seenOpaque(
                        targets.size(), std::vector<int>(std::size_t(records)));
                    const int found = opaqueRunHits(kernel, orun, hits.data());
                    for (int h = 0; h < found; ++h) {
                        // Here the lane counts through the whole run instead of restarting in each
                        // group, so it serves directly as the record number.
                        const KernelHit& hit = hits[std::size_t(h)];
                        if (hit.lane >= records) continue; // an empty lane of the last group
                        ++seenOpaque[std::size_t(hit.target)][std::size_t(hit.lane)];
                        ASSERT_EQ(hit.integer,
                                  exact[std::size_t(hit.target)][std::size_t(hit.lane)]);
                        // With alpha 255 the weight is 1, and whole numbers up to 2^24 are exact
                        // in a float, so both ways of summing must agree. Above that the float sum
                        // rounds after each term and may differ.
                        if (hit.integer <= kExactIntegerSum) {
                            EXPECT_EQ(float(hit.integer),
                                      scanSignatureDistance(targets[std::size_t(hit.target)].data(),
                                                            opaque[std::size_t(hit.lane)].data(),
                                                            qsizetype(cells) * 4));
                        }
                    }
                    std::vector<std::vector<int>> seenWeighted = seenOpaque;
                    for (auto& row : seenWeighted)
                        std::fill(row.begin(), row.end(), 0);
                    // Overwrites the hits of the opaque run, which therefore had to be checked
                    // first.
                    const int foundWeighted = weightedRunHits(kernel, wrun, hits.data());
                    for (int h = 0; h < foundWeighted; ++h) {
                        const KernelHit& hit = hits[std::size_t(h)];
                        if (hit.lane >= records) continue;
                        ++seenWeighted[std::size_t(hit.target)][std::size_t(hit.lane)];
                        // Compared as bits, with no tolerance: a kernel that adds the terms in
                        // another order may differ in the last place, and that counts as a
                        // failure.
                        ASSERT_EQ(std::bit_cast<quint32>(hit.distance),
                                  std::bit_cast<quint32>(
                                      exactFloat[std::size_t(hit.target)][std::size_t(hit.lane)]));
                    }
                    // Walks over all pairs, not just the hits, so that missing ones are noticed as
                    // well.
                    for (int t = 0; t < kMaxRunTargets; ++t)
                        for (int r = 0; r < records; ++r) {
                            EXPECT_EQ(seenOpaque[std::size_t(t)][std::size_t(r)],
                                      expected(exact, orun.threshold, t, r) ? 1 : 0)
                                << "opaque target " << t << " record " << r << " one tile "
                                << oneTile << " pick " << pick;
                            EXPECT_EQ(seenWeighted[std::size_t(t)][std::size_t(r)],
                                      expected(exactFloat, wrun.threshold, t, r) ? 1 : 0)
                                << "weighted target " << t << " record " << r << " one tile "
                                << oneTile << " pick " << pick;
                        }
                }
            }
        }
    }
}

} // namespace
