// The zoomable export's pyramid of a 20,000-pixel-wide picture (20000 x 13333, 5646 tiles
// in 8 levels): its sections cut into tiles, encoded and written, the lower levels built
// from the tiles on disk, the properties, scripts and page. One tile worker (everything
// on the export's thread) against one per hardware thread. The sections are handed over
// as a renderer would, one after the other; their photo-like content is made once.
// Tiles go to a temporary folder under TMPDIR (or /tmp): its disk is part of the figure.
#include "export/ZoomPyramidExport.h"

#include "PhotoLike.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

using namespace tessora;

namespace {

void BM_ZoomPyramidExport(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench_zoom_pyramid";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv); // Qt's main thread is this one, not a worker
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
    state.counters["threads"] =
        threads > 0 ? threads : double(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

BENCHMARK(BM_ZoomPyramidExport)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
