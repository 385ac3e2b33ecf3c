// Mosaic matching: 5,000 tiles against a library of 10,000 records on a 6 x 6 grid, with
// 5 rotation trials per tile, fast matcher against the plain sequential reference.
//
// The fast matcher is timed three times at one thread and three times at all threads;
// the medians are reported, with the longest a single tile took on one thread (a Stop
// is seen between tiles, so that is the longest it can wait). The reference is far too slow to
// match all 5,000 tiles (its distance test alone scans every placement for every record), so it
// matches the first kReferenceTiles tiles and its time per tile is scaled to the whole canvas. Its
// cost per tile grows with the number of placements, so the scaled time and the speed-up are lower
// bounds. The first tiles' results of both must agree bit for bit, and the fast results must not
// depend on the thread count, or the benchmark fails.
//
// The arithmetic floor: the multiply-adds the match needs at least (tiles x trials x
// records x 108), at the rate the comparison kernel reaches on this machine, in the same
// run, on records that stay in the cache (BM_Kernel reports that rate on its own).
#include "canvas/TSView.h"
#include "library/LibraryFile.h"
#include "matching/MosaicMatcher.h"
#include "matching/MosaicRenderer.h"
#include "matching/SignatureDistance.h"
#include "matching/SignatureKernel.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkerPool.h"

#include "../tests/matching/SequentialReference.h"
#include "BenchSupport.h"
#include "PhotoLike.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <random>
#include <thread>

using namespace tessora;

namespace {

constexpr int kColumns = 100, kRows = 50; // 5,000 tiles
constexpr double kTileSide = 36;
constexpr int kRecords = 10000;
constexpr std::size_t kReferenceTiles = 100;

struct Scene {
    NotificationCenter centre;
    TSView view{&centre};
    std::shared_ptr<LibraryData> library = std::make_shared<LibraryData>();
    MatchingSnapshot settings;
    std::vector<MatchTile> tiles;

    Scene() {
        view.setDefaultSize({kColumns * kTileSide, kRows * kTileSide});
        view.setImage(ImageObject(tessora::bench::photoLike(1800, 900)));
        // Tiles in reading order, index 0 on top.
        for (int row = kRows - 1; row >= 0; --row)
            for (int column = kColumns - 1; column >= 0; --column)
                view.addLayerAtRect({column * kTileSide, row * kTileSide, kTileSide, kTileSide}, 0,
                                    false);
        for (const LayerPtr& layer : view.layers())
            tiles.push_back(MatchTile::of(*layer));

        // Opaque signatures with smooth colour, as photographs give, and a few
        // semi-transparent ones, which take the exact float path.
        std::mt19937 random(5);
        std::uniform_int_distribution<int> byte(0, 255), slope(-6, 6);
        for (int r = 0; r < kRecords; ++r) {
            const int base[3] = {byte(random), byte(random), byte(random)};
            const int dx = slope(random), dy = slope(random);
            const bool translucent = r % 200 == 199;
            QByteArray data(144, '\0');
            for (int p = 0; p < 36; ++p) {
                const int alpha = translucent ? 64 + p * 5 : 255;
                data[p * 4] = char(alpha);
                for (int c = 0; c < 3; ++c) {
                    const int v = std::clamp(base[c] + dx * (p % 6) + dy * (p / 6), 0, 255);
                    data[p * 4 + 1 + c] = char(v * alpha / 255);
                }
            }
            auto record = std::make_shared<KVPicLibRec>();
            record->setScanData(data);
            library->push_back(std::move(record));
        }

        view.setScanSampleW(6);
        view.setScanSampleH(6);
        view.setKoravelDistance(0.25);
        view.setKoravelRepeat(0);
        view.setUseRotationSteps(true);
        view.setRotationStartAngle(-30);
        view.setRotationStepAngle(12);
        view.setRotationStepCount(5);
        settings = matchingSnapshotOf(view);
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool sameBits(const std::optional<TileMatch>& a, const std::optional<TileMatch>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->record == b->record &&
                  std::bit_cast<quint32>(a->angle) == std::bit_cast<quint32>(b->angle) &&
                  std::bit_cast<quint32>(a->score) == std::bit_cast<quint32>(b->score));
}

// Multiply-adds per second of a comparison kernel on one thread: five targets (one
// tile's trials) against 64 opaque records of a 6 x 6 grid that stay in the cache, with
// thresholds no record passes and no check halfway, so that every multiply-add is done.
double kernelRate(SignatureKernel kernel, double seconds) {
    constexpr int kPixels = 36, kGroups = 8;
    const int pairs = signaturePairs(kPixels);
    std::mt19937 random(3);
    std::vector<quint8> signature(4 * kPixels);
    std::vector<quint8> groups(std::size_t(kGroups * pairs * 16));
    std::vector<std::int32_t> squares(kGroups * kGroupRecords);
    for (int r = 0; r < kGroups * kGroupRecords; ++r) {
        for (quint8& b : signature)
            b = quint8(random());
        squares[std::size_t(r)] =
            packOpaqueRecord(signature.data(), kPixels,
                             groups.data() + (r / kGroupRecords) * pairs * 16, r % kGroupRecords)
                .whole;
    }
    std::vector<std::vector<std::int16_t>> targets(kMaxRunTargets);
    const std::vector<quint8> excluded(kGroups, 0);
    OpaqueRun run;
    for (int t = 0; t < kMaxRunTargets; ++t) {
        for (quint8& b : signature)
            b = quint8(random());
        targets[std::size_t(t)].resize(std::size_t(2 * pairs));
        run.targetSquares[t] =
            packTarget(signature.data(), kPixels, targets[std::size_t(t)].data()).whole;
        run.target[t] = targets[std::size_t(t)].data();
        run.threshold[t] = -1;
        run.excluded[t] = excluded.data();
    }
    run.targets = kMaxRunTargets;
    run.oneTile = true;
    run.groupBytes = groups.data();
    run.groupSquares = squares.data();
    run.groups = kGroups;
    run.pairs = pairs;
    KernelHit hits[kMaxRunTargets * kGroups * kGroupRecords];
    const auto start = std::chrono::steady_clock::now();
    long runs = 0;
    double elapsed = 0;
    do {
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(opaqueRunHits(kernel, run, hits));
        runs += 1000;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds);
    return double(runs) * kMaxRunTargets * kGroups * kGroupRecords * 3 * kPixels / elapsed;
}

// The whole match on `threads` threads, tile by tile as the render asks for it; the
// longest wait for one tile is how long a Stop may wait for the matcher.
std::vector<std::optional<TileMatch>> matchTimed(const Scene& s, int threads, double& longestTile) {
    WorkerPool pool(threads);
    MosaicMatcher matcher(s.settings, s.library, s.view.image(), s.tiles, pool);
    std::vector<std::optional<TileMatch>> matches;
    matches.reserve(s.tiles.size());
    for (std::size_t i = 0; i < s.tiles.size(); ++i)
        longestTile =
            std::max(longestTile, secondsOf([&] { matches.push_back(matcher.matchNextTile()); }));
    return matches;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_Matching5000Tiles10000Records(benchmark::State& state) {
    Scene& s = scene();
    const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    constexpr int kRepetitions = 3;
    std::vector<std::optional<TileMatch>> fast, fastOne, reference;
    double fastSeconds = 0, fastOneSeconds = 0, referenceSeconds = 0, rate = 0, longestTile = 0;
    for (auto _ : state) {
        std::vector<double> all, one;
        for (int i = 0; i < kRepetitions; ++i) {
            all.push_back(secondsOf([&] {
                fast = matchMosaic(s.settings, s.library, s.view.image(), s.tiles, threads);
            }));
            one.push_back(secondsOf([&] { fastOne = matchTimed(s, 1, longestTile); }));
        }
        fastSeconds = median(all);
        fastOneSeconds = median(one);
        const std::vector<LayerPtr> prefix(s.view.layers().begin(),
                                           s.view.layers().begin() + kReferenceTiles);
        referenceSeconds = secondsOf([&] {
            reference =
                tessora::test::sequentialReference(s.settings, *s.library, s.view.image(), prefix);
        });
        rate = kernelRate(activeSignatureKernel(), 0.3);
    }
    for (std::size_t i = 0; i < kReferenceTiles; ++i)
        if (!sameBits(fast[i], reference[i]) || !sameBits(fastOne[i], reference[i])) {
            state.SkipWithError("the fast matcher and the reference disagree");
            return;
        }
    for (std::size_t i = 0; i < fast.size(); ++i)
        if (!sameBits(fast[i], fastOne[i])) {
            state.SkipWithError("the result depends on the thread count");
            return;
        }
    const double referencePerTile = referenceSeconds / double(kReferenceTiles);
    const double referenceWhole = referencePerTile * double(s.tiles.size());
    const double multiplyAdds =
        double(s.tiles.size()) * s.settings.trialCount() * double(s.library->size()) * 3 * 36;
    const double floorOne = multiplyAdds / rate;
    state.SetLabel(signatureKernelName(activeSignatureKernel()));
    state.counters["threads"] = threads;
    state.counters["fast_s"] = fastSeconds;
    state.counters["fast_1thread_s"] = fastOneSeconds;
    state.counters["reference_ms_per_tile"] = referencePerTile * 1000;
    state.counters["reference_whole_s_est"] = referenceWhole;
    state.counters["speedup"] = referenceWhole / fastSeconds;
    state.counters["speedup_1thread"] = referenceWhole / fastOneSeconds;
    state.counters["longest_tile_1thread_ms"] = longestTile * 1000;
    state.counters["multiply_adds"] = multiplyAdds;
    state.counters["kernel_GMAC_per_s"] = rate / 1e9;
    state.counters["floor_s"] = floorOne / threads;
    state.counters["floor_1thread_s"] = floorOne;
    state.counters["fast_over_floor"] = fastSeconds / (floorOne / threads);
}
BENCHMARK(BM_Matching5000Tiles10000Records)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One comparison of two 6 x 6 signatures by the exact float sum.
void BM_DistanceFloat(benchmark::State& state) {
    const QByteArray& a = *(*scene().library)[1]->scanData();
    const LibraryData& library = *scene().library;
    std::size_t r = 0;
    for (auto _ : state) {
        const QByteArray& b = *library[r]->scanData();
        benchmark::DoNotOptimize(
            scanSignatureDistance(reinterpret_cast<const quint8*>(a.constData()),
                                  reinterpret_cast<const quint8*>(b.constData()), 144));
        r = (r + 1) % library.size();
    }
}
BENCHMARK(BM_DistanceFloat);

// The comparison kernels' rate on one thread, in multiply-adds per second.
void BM_Kernel(benchmark::State& state) {
    const auto kernel = SignatureKernel(state.range(0));
    if (!signatureKernelSupported(kernel)) {
        state.SkipWithError("not supported here");
        return;
    }
    double rate = 0;
    for (auto _ : state)
        rate = kernelRate(kernel, 0.3);
    state.SetLabel(signatureKernelName(kernel));
    state.counters["GMAC_per_s"] = rate / 1e9;
    state.counters["ns_per_6x6_comparison"] = 108 / rate * 1e9;
}
BENCHMARK(BM_Kernel)
    ->Arg(int(SignatureKernel::Plain))
    ->Arg(int(SignatureKernel::Sse2))
    ->Arg(int(SignatureKernel::Avx2))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

namespace {

// The same canvas against a library of one record: what the targets (the main image
// under every tile at every trial angle, as signatures) cost on their own, on one thread
// and on all (0).
void BM_TargetsOf5000Tiles(benchmark::State& state) {
    Scene& s = scene();
    auto one = std::make_shared<LibraryData>(LibraryData{(*s.library)[0]});
    const int threads = int(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(matchMosaic(s.settings, one, s.view.image(), s.tiles, threads));
}
BENCHMARK(BM_TargetsOf5000Tiles)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

namespace {

// Memory while matching: tiles of 36 x 36 against opaque records on a 32 x 32 grid, with
// (tiles, trial angles per tile, records) of (4, 1, 100), (4, 1,000, 100),
// (4, 10,000, 100), (4,000, 1, 100) and (4, 1, 20,000). Reports the peak growth of the
// process's memory during the match beside the library's own signature bytes: apart
// from its one prepared copy of those, the matcher's memory should follow none of the
// three counts. (Random signatures on a grid this large sum beyond 2^24, so most
// comparisons take the exact float sum: the time is not that of a real library.)
void BM_MatchingMemory(benchmark::State& state) {
    const int tileCount = int(state.range(0));
    const qint32 steps = qint32(state.range(1));
    const int records = int(state.range(2));
    constexpr int kGrid = 32;
    const ImageObject mainImage(tessora::bench::photoLike(576, 576));
    auto library = std::make_shared<LibraryData>();
    std::mt19937 random(5);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int r = 0; r < records; ++r) {
        QByteArray data(4 * kGrid * kGrid, '\0');
        for (qsizetype p = 0; p < data.size(); ++p)
            data[p] = char(p % 4 == 0 ? 255 : byte(random));
        auto record = std::make_shared<KVPicLibRec>();
        record->setScanData(data);
        library->push_back(record);
    }
    std::vector<MatchTile> tiles;
    for (int t = 0; t < tileCount; ++t) {
        const RectD bounds{double(t % 64) * 9, double(t / 64 % 64) * 9, 36, 36};
        tiles.push_back({bounds, 0, bounds.center(), false});
    }
    MatchingSnapshot settings;
    settings.useRotationSteps = steps > 1;
    settings.rotationStepCount = steps;
    settings.rotationStartAngle = -180;
    settings.rotationStepAngle = 360.0 / steps;
    settings.canvasSize = {576, 576};
    settings.scanSampleW = settings.scanSampleH = kGrid;
    const int threads = 4; // the machine is shared; memory does not depend on it
    double growth = 0;
    for (auto _ : state) {
        tessora::bench::resetPeakResident();
        const double base = tessora::bench::statusKiB("VmRSS");
        benchmark::DoNotOptimize(matchMosaic(settings, library, mainImage, tiles, threads));
        growth = tessora::bench::peakGrowthMiB(base);
    }
    state.counters["threads"] = threads;
    state.counters["trials"] = double(steps) * double(tiles.size());
    state.counters["peak_growth_MiB"] = growth;
    state.counters["library_signatures_MiB"] =
        double(records) * 4 * kGrid * kGrid / (1024.0 * 1024.0);
}
BENCHMARK(BM_MatchingMemory)
    ->Args({4, 1, 100})
    ->Args({4, 1000, 100})
    ->Args({4, 10000, 100})
    ->Args({4000, 1, 100})
    ->Args({4, 1, 20000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
