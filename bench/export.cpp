// Exporting 2,000 tiles at a width of 12,000 pixels (12000 x 8000) as an RGB TIFF file,
// and as a layered Photoshop document at the same scale (one layer per tile, then the
// composite): one thread, the sequential reference, against all hardware threads, with
// the pictures decoded from JPEG files at output size as a finished mosaic has them.
// Counters: peak_rss_MiB, the most memory the process held during the export (the
// mosaic's own pictures included); kept_MiB, the most tile pictures held for tiles that
// span sections; pictures, how many tile pictures were made (a tile spanning sections is
// made once); cuts, how many pictures were cut from their files (a file shared by tiles of
// one size is decoded once); file_MiB, the layered document's size.
#include "canvas/TSView.h"
#include "export/ExportEngine.h"
#include "export/FilePictureCache.h"
#include "export/LayeredPsdExport.h"
#include "export/SectionRenderer.h"

#include "BenchMosaic.h"
#include "BenchSupport.h"
#include "PhotoLike.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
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
    state.counters["cuts"] = engine.lastFileCutsMade();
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
    state.counters["cuts"] = exporter.lastFileCutsMade();
    countThreads(state);
}
BENCHMARK(BM_ExportLayeredPsd)->Apply(exportRuns);

// The cuts from picture files at realistic sizes: the main road's mosaic (80 x 50 square
// tiles on an 1800 x 1125 canvas, shuffled over 290 photographs of 1024 x 768 pixels)
// rendered at output widths from a screen's to a poster's, with the cache's budget in
// MiB; no file is written. Counters: cache_peak_MiB, the most bytes of cuts kept at once;
// cuts, how many were made (files decoded; 290 when every file is decoded once); tile_px,
// a tile's side in output pixels.
void BM_TilePictureFiles(benchmark::State& state) {
    static const auto files = [] {
        auto dir = std::make_shared<QTemporaryDir>();
        QStringList paths;
        for (int i = 0; i < 290; ++i) {
            paths << dir->filePath(QStringLiteral("p%1.jpg").arg(i));
            bench::photoLike(1024, 768, unsigned(i + 1))
                .qImage()
                .convertToFormat(QImage::Format_RGB32)
                .save(paths.back(), "JPG", 90);
        }
        return std::pair{dir, paths};
    }();
    auto scene = std::make_shared<ExportScene>();
    scene->canvasSize = {1800, 1125};
    const double side = 1800.0 / 80;
    for (int n = 0; n < 80 * 50; ++n) {
        ExportTile t;
        t.bounds = {(n % 80) * side, (n / 80) * side, side, side};
        t.fitted = t.bounds;
        t.picture = ImageObject(bench::photoLike(22, 22, unsigned(n)));
        t.imageName = files.second[(n * 7919) % 290];
        t.imageSourceRect = {128, 0, 768, 768};
        t.imageSourceSize = {1024, 768};
        t.isNotEmpty = true;
        scene->tiles.push_back(std::move(t));
    }
    const OutputFrame frame = exportOutputFrame(scene->canvasSize, qint32(state.range(0)));
    SectionRenderer::Options options;
    options.filePictureCacheBytes = state.range(1) << 20;
    double peak = 0, cachePeak = 0, cuts = 0;
    for (auto _ : state) {
        SectionRenderer renderer(scene, frame, options);
        bench::resetPeakResident();
        renderer.renderAreas(exportSections(frame, ExportEngine::kSectionSide),
                             [](size_t, const ArgbBitmap&) {});
        peak = std::max(peak, bench::peakResidentMiB());
        cachePeak = double(renderer.filePictures().peakBytes()) / (1 << 20);
        cuts = renderer.filePictures().made();
    }
    state.counters["peak_rss_MiB"] = peak;
    state.counters["cache_peak_MiB"] = cachePeak;
    state.counters["cuts"] = cuts;
    state.counters["tile_px"] = std::round(side * frame.scale);
}
BENCHMARK(BM_TilePictureFiles)
    ->Args({3360, 256})
    ->Args({12000, 256})
    ->Args({30000, 256})
    ->Args({30000, 64})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
