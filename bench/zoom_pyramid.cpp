// The zoomable export of a 20,000-pixel-wide picture (20000 x 13333, 5646 tiles in 8
// levels), one thread against one per hardware thread:
// - BM_ZoomPyramidExport: the pyramid alone. Sections of photo-like content (made once)
//   are handed over one after the other as a renderer would; they are cut into tiles,
//   encoded and written, the lower levels built from the tiles on disk, then the
//   properties, scripts and page. One thread: everything on the export's thread.
// - BM_ZoomPyramidOfMosaic: the whole export as the output sheet starts it, the mosaic of
//   2,035 tiles of bench/export.cpp rendered in 2048-pixel sections and cut into the
//   pyramid; one thread renders and writes the tiles on its own.
// Tiles go to a temporary folder under TMPDIR (or /tmp): its disk is part of the figures.
#include "export/ExportEngine.h"
#include "export/ZoomPyramidExport.h"

#include "BenchMosaic.h"
#include "BenchSupport.h"
#include "PhotoLike.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

using namespace tessora;

namespace {

// Qt takes the first thread that makes a QObject for its main thread: this one, not a
// tile worker.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "bench_zoom_pyramid";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

double threadsOf(int threads) {
    return threads > 0 ? threads : double(std::max(1u, std::thread::hardware_concurrency()));
}

void BM_ZoomPyramidExport(benchmark::State& state) {
    ensureApplication();
    static const ArgbBitmap content = bench::photoLike(kPyramidSectionSide, kPyramidSectionSide);
    const int threads = int(state.range(0));
    qint64 tiles = 0;
    // Removed after the runs: deleting thousands of files is not the export's work.
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    for (auto _ : state) {
        QTemporaryDir& dir = *folders.emplace_back(std::make_unique<QTemporaryDir>());
        ZoomPyramidExportRequest request;
        request.pagePath = dir.filePath(QStringLiteral("mosaic.html"));
        request.width = 20000;
        request.height = 13333;
        request.threads = threads;
        const ZoomPyramidExportResult result = writeZoomPyramidExport(
            request, [](const std::vector<QRect>& areas,
                        const std::function<void(size_t, const ArgbBitmap&)>& deliver) {
                for (size_t i = 0; i < areas.size(); ++i)
                    deliver(i, ArgbBitmap::adopt(
                                   content.qImage().copy(QRect(QPoint(0, 0), areas[i].size()))));
                return true;
            });
        if (result.outcome != ZoomPyramidExportResult::Outcome::Written)
            state.SkipWithError("the pyramid was not written");
        tiles = result.tilesWritten;
    }
    state.counters["tiles"] = double(tiles);
    state.counters["tiles/s"] =
        benchmark::Counter(double(tiles) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["threads"] = threadsOf(threads);
}

void BM_ZoomPyramidOfMosaic(benchmark::State& state) {
    ensureApplication();
    bench::Mosaic mosaic(false, 20000);
    ExportEngine engine(mosaic.view);
    const int threads = int(state.range(0));
    engine.setThreads(threads);
    double peak = 0;
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    for (auto _ : state) {
        QTemporaryDir& dir = *folders.emplace_back(std::make_unique<QTemporaryDir>());
        const QString page = dir.filePath(QStringLiteral("mosaic.html"));
        bench::resetPeakResident();
        if (!engine.exportToFile(page, kExportZoomPyramid)) state.SkipWithError("refused");
        engine.waitUntilFinished();
        peak = std::max(peak, bench::peakResidentMiB());
        if (!QFileInfo::exists(page)) state.SkipWithError("no page");
    }
    state.counters["peak_rss_MiB"] = peak;
    state.counters["threads"] = threadsOf(threads);
}

} // namespace

BENCHMARK(BM_ZoomPyramidOfMosaic)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_ZoomPyramidExport)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
