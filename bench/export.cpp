// Exporting 2,000 tiles at a width of 12,000 pixels (12000 x 8000) as an RGB TIFF file,
// and as a layered Photoshop document at the same scale (one layer per tile, then the
// composite): one thread, the sequential reference, against all hardware threads, with
// the pictures decoded from JPEG files at output size as a finished mosaic has them.
// Counters: peak_rss_MiB, the most memory the process held during the export (the
// mosaic's own pictures included); kept_MiB, the most tile pictures held for tiles that
// span sections; pictures, how many tile pictures were made (a tile spanning sections is
// made once); file_MiB, the layered document's size.
#include "canvas/TSView.h"
#include "export/ExportEngine.h"
#include "export/LayeredPsdExport.h"

#include "BenchMosaic.h"
#include "BenchSupport.h"
#include "PhotoLike.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <thread>

using namespace tessora;

namespace {

// Threads (0: all), effects (shadow, blending, main image) off or on; one run each.
void exportRuns(benchmark::internal::Benchmark* b) {
    b->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1});
    b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

void countThreads(benchmark::State& state) {
    state.counters["threads"] =
        state.range(0) ? double(state.range(0)) : double(std::thread::hardware_concurrency());
}

void BM_ExportTiff(benchmark::State& state) {
    bench::Mosaic mosaic(state.range(1) != 0, 12000);
    ExportEngine engine(mosaic.view);
    engine.setThreads(int(state.range(0)));
    const QString path = mosaic.dir.filePath(QStringLiteral("out.tif"));
    double peak = 0;
    for (auto _ : state) {
        bench::resetPeakResident();
        engine.exportToFile(path, kExportTiff);
        engine.waitUntilFinished();
        peak = std::max(peak, bench::peakResidentMiB());
        QFile::remove(path);
    }
    state.counters["peak_rss_MiB"] = peak;
    state.counters["kept_MiB"] = double(engine.lastPeakPictureCacheBytes()) / (1 << 20);
    state.counters["pictures"] = engine.lastPicturesMade();
    countThreads(state);
}
BENCHMARK(BM_ExportTiff)->Apply(exportRuns);

void BM_ExportLayeredPsd(benchmark::State& state) {
    bench::Mosaic mosaic(state.range(1) != 0, 12000);
    mosaic.view.setOutputScale(12000.0 / 1800);
    LayeredPsdExport exporter(mosaic.view);
    exporter.setThreads(int(state.range(0)));
    const QString path = mosaic.dir.filePath(QStringLiteral("out.psd"));
    double peak = 0, bytes = 0;
    for (auto _ : state) {
        bench::resetPeakResident();
        exporter.exportToPSD(path, false);
        exporter.waitUntilFinished();
        peak = std::max(peak, bench::peakResidentMiB());
        bytes = double(QFileInfo(path).size());
        QFile::remove(path);
    }
    state.counters["peak_rss_MiB"] = peak;
    state.counters["file_MiB"] = bytes / (1 << 20);
    countThreads(state);
}
BENCHMARK(BM_ExportLayeredPsd)->Apply(exportRuns);

} // namespace
