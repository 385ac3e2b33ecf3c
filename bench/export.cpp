// Exporting 2,000 tiles at a width of 12,000 pixels (12000 x 8000) as an RGB TIFF file:
// one thread, the sequential reference, against all hardware threads, with the pictures
// decoded from JPEG files at output size as a finished mosaic has them. Counters:
// peak_rss_MiB, the most memory the process held during the export (the mosaic's own
// pictures included); kept_MiB, the most tile pictures held for tiles that span
// sections; pictures, how many tile pictures were made (a tile spanning sections is
// made once).
#include "canvas/TSView.h"
#include "export/ExportEngine.h"

#include "BenchSupport.h"
#include "PhotoLike.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <thread>

using namespace tessora;

namespace {

struct Mosaic {
    QTemporaryDir dir;
    TSView view;

    // A 1800 x 1200 canvas under 55 x 37 tiles (2,035), every fifth one turned, each
    // holding one of 40 photographs of 800 x 600 pixels (a small thumbnail in the tile, the
    // file decoded at output size), with borders and colour correction.
    explicit Mosaic(bool effects) {
        QStringList files;
        for (int i = 0; i < 40; ++i) {
            const QString path = dir.filePath(QStringLiteral("p%1.jpg").arg(i));
            QImage photo =
                bench::photoLike(800, 600).qImage().convertToFormat(QImage::Format_RGB32);
            photo = photo.transformed(QTransform().rotate(i * 9)).scaled(800, 600);
            photo.save(path, "JPG", 90);
            files << path;
        }
        view.openMainImage(ImageObject(bench::photoLike(1800, 1200)), QStringLiteral("main"));
        const double side = 1800.0 / 55;
        int n = 0;
        for (int row = 0; row < 37; ++row)
            for (int column = 0; column < 55; ++column, ++n) {
                const LayerPtr tile = view.addLayerAtRect({column * side, row * side, side, side},
                                                          n % 5 == 0 ? 20 : 0, false);
                const QString& file = files[n % files.size()];
                tile->loadImage(ImageObject(bench::photoLike(40, 30)), RectD{0, 0, 800, 600},
                                SizeD{800, 600}, file);
                tile->setIsNotEmpty(true);
            }
        view.setDrawBorders(true);
        view.setUseCorrection(true);
        view.setCorrectionPercent(0.3);
        if (effects) {
            view.setDrawBackground(true);
            view.setDrawShadow(true);
            view.setUseBlending(true);
            view.setBlendingPercent(0.25);
        }
        view.setOutputWidthInPixels(12000);
    }
};

void BM_ExportTiff(benchmark::State& state) {
    Mosaic mosaic(state.range(1) != 0);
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
    state.counters["threads"] =
        state.range(0) ? double(state.range(0)) : double(std::thread::hardware_concurrency());
}
// Threads (0: all), effects (shadow, blending, main image) off or on.
BENCHMARK(BM_ExportTiff)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
