#pragma once

#include <QtGlobal>

#include <cstdint>
#include <optional>

// The comparison kernels of the mosaic matcher: many target signatures against many
// library signatures at once, in the widest integer instructions the machine offers.
// Every kernel gives the same sums, bit for bit; only the speed differs.
//
// Layouts. A signature of `pixels` pixels has 3 x pixels colour values (R, G, B per
// pixel, alpha left out), taken as `pairs` = (values + 1) / 2 pairs; an odd count ends
// with a 0.
// - A target: its values as 16-bit integers, 2 x pairs of them (targetPairs).
// - Opaque library signatures, 8 records side by side ("a group"): for every pair j,
//   16 bytes holding the pair of each record in turn (record 0's two values, then
//   record 1's, ...); a group is pairs x 16 bytes. Each record's sum of squared values
//   goes beside it, 8 per group.
// - Other library signatures, 8 to a group: for every colour value v, one byte of each
//   record (values x 8 bytes), and for every pixel the weight alpha / 255 (rounded to
//   float) of each record (pixels x 8 floats).

namespace tessora {

enum class SignatureKernel : std::uint8_t { Plain, Sse2, Avx2 };

const char* signatureKernelName(SignatureKernel kernel);
// Whether this build and this processor run the kernel.
bool signatureKernelSupported(SignatureKernel kernel);
// The kernel in use: the forced one, else the widest supported.
SignatureKernel activeSignatureKernel();
// Forces a kernel (tests, benchmarks), or with nothing goes back to the widest. False,
// nothing changed, when the kernel is not supported here. Not for use during a match.
bool forceSignatureKernel(std::optional<SignatureKernel> kernel);

inline constexpr int kGroupRecords = 8;
// Targets compared in one call: up to five trials of one tile share each library load.
inline constexpr int kMaxRunTargets = 5;

// A library signature that passes a kernel's test: the record at `lane` (8 x group +
// place, counted from the run's first group), the target it passed for, its distance.
struct KernelHit {
    std::int32_t target;
    std::int32_t lane;
    std::uint32_t integer; // opaque runs: the exact integer sum of squared differences
    float distance;        // other runs: the exact float sum, as scanSignatureDistance
};

// Runs compare targets with consecutive groups of records. Each target has its own
// threshold and, per group, one byte whose bit l marks the group's record l as excluded
// (it never passes). Or, with `oneTile`, the targets are trials of one tile and share
// threshold[0] and excluded[0]: a record then passes at most once, for the target with
// its smallest distance (the first of them on a tie); in opaque runs, where that smallest
// integer sum is kExactIntegerSum or more, for every target that passes, since the float
// sums may order the trials otherwise.
//
// Opaque runs: a record passes when its integer sum of squared colour differences,
// |a|^2 + |b|^2 - 2 a.b, is at most the threshold. The sums are exact for signatures of
// up to 64 x 64 pixels. A sum over the first pairs already bounds the whole from below,
// so at each of `checks` points (after checkPairs[k] pairs) the records that fail there
// are not compared further: the squares of the pairs before each point come with the
// whole ones.
inline constexpr int kChecks = 3;
struct OpaqueRun {
    const std::int16_t* target[kMaxRunTargets];
    std::int32_t targetSquares[kMaxRunTargets];
    std::int32_t targetEarlySquares[kChecks][kMaxRunTargets];
    std::int32_t threshold[kMaxRunTargets];
    const quint8* excluded[kMaxRunTargets];
    int targets = 0;
    bool oneTile = false;
    const quint8* groupBytes = nullptr; // the first group
    const std::int32_t* groupSquares = nullptr;
    const std::int32_t* groupEarlySquares[kChecks] = {};
    int groups = 0;
    int pairs = 0;
    int checks = 0;
    int checkPairs[kChecks] = {};
};

// Weighted runs: the float sum term by term as scanSignatureDistance; a record passes
// when its sum is at most the threshold and below `startScore`. The sums only grow, so
// a group none of whose records can pass any more is not compared further.
struct WeightedRun {
    const std::int16_t* target[kMaxRunTargets];
    float threshold[kMaxRunTargets];
    const quint8* excluded[kMaxRunTargets];
    int targets = 0;
    bool oneTile = false;
    const quint8* groupValues = nullptr;
    const float* groupWeights = nullptr;
    int groups = 0;
    int pixels = 0;
    float startScore = 0;
};

// The packed forms of a signature of `pixels` pixels (A, R, G, B bytes each): a
// target's values (2 x signaturePairs(pixels) of them), or lane `lane` of a group of
// opaque or of other records. The first two return the sums of squared values, of all
// and of the pairs before each check point.
struct PackedSquares {
    std::int32_t whole = 0;
    std::int32_t early[kChecks] = {};
};
int signaturePairs(int pixels);
// The check points of a signature: how many, and after how many pairs each.
int signatureChecks(int pixels);
int signatureCheckPairs(int pixels, int check);
PackedSquares packTarget(const quint8* signature, int pixels, std::int16_t* values);
PackedSquares packOpaqueRecord(const quint8* signature, int pixels, quint8* group, int lane);
void packWeightedRecord(const quint8* signature, int pixels, quint8* groupValues,
                        float* groupWeights, int lane);

// The hits of one run with `kernel` (it must be supported), written to `hits` (room for
// targets x groups x 8); returns how many.
int opaqueRunHits(SignatureKernel kernel, const OpaqueRun& run, KernelHit* hits);
int weightedRunHits(SignatureKernel kernel, const WeightedRun& run, KernelHit* hits);

} // namespace tessora
