// Opening a project of 10,000 tiles: tiles per second, the peak memory of the opening and
// the number of progress-bar redraws, for tiles holding 40 x 30 pictures (about the size a
// tile's picture is loaded at) over an 1800 x 1350 main image.
#include "BenchSupport.h"
#include "canvas/TSProgressController.h"
#include "canvas/TSView.h"
#include "pictures/BitmapConversions.h"
#include "project/ProjectFile.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tessora;

namespace {

constexpr int kTiles = 10000;

// Qt keeps references to argc and argv for as long as the application lives, so they are static
// like the application itself.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_project_open";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Each channel wraps at 256, so seeds 256 apart give the same picture. qRgb sets full alpha, so
// the premultiplied format needs no scaling of the colours.
ImageObject gradient(int w, int h, int seed) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y,
                           qRgb((x * 7 + seed) & 0xff, (y * 5 + seed * 3) & 0xff, seed & 0xff));
    return ImageObject(argbBitmapRep(image));
}

// The first call builds and saves the project, later calls return the same path. The folder is
// static too, because its destructor deletes the file.
const QString& projectPath() {
    static QTemporaryDir dir;
    static const QString path = [] {
        TSView canvas;
        canvas.openMainImage(gradient(1800, 1350, 1), QStringLiteral("/Pictures/main.jpg"));
        for (int i = 0; i < kTiles; ++i) {
            // A grid of 100 by 100 cells covers the main image exactly: tile 250 falls in column
            // 50, row 2, at x 900, y 27.
            LayerPtr tile = canvas.addLayerAtRect({18.0 * (i % 100), 13.5 * (i / 100), 18, 13.5},
                                                  (i % 7) * 3.0, false);
            tile->setLayerImage(gradient(40, 30, i));
            tile->setImageName(QStringLiteral("/home/user/Pictures/Trip/img%1.jpg").arg(i));
        }
        ProjectFile file(canvas);
        const QString p = dir.filePath(QStringLiteral("bench.tsproj"));
        file.saveProjToPath(p);
        return p;
    }();
    return path;
}

struct CountingSheet : ProgressSheet {
    int redraws = 0;
    void showSheet(QObject*) override {}
    void showValue(double) override { ++redraws; }
    void hideSheet() override {}
};

void BM_OpenProject10000(benchmark::State& state) {
    application();
    // Fetched before the peak is reset and the loop starts, so a first call's building is neither
    // timed nor measured.
    const QString& path = projectPath();
    TSView canvas;
    CountingSheet sheet;
    TSProgressController progress(&sheet);
    ProjectFile file(canvas, &progress);
    size_t tiles = 0;
    bench::resetPeakResident(); // the project's making does not count
    for (auto _ : state) {
        // Starting from zero in each pass makes the reported count that of the last opening, not a
        // sum.
        sheet.redraws = 0;
        file.openProjFromPath(path);
        file.waitForOpening();
        tiles = canvas.layers().size();
    }
    if (tiles != size_t(kTiles)) state.SkipWithError("the project did not open whole");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(tiles));
    // Three passes in two seconds would give 15,000 tiles/s.
    state.counters["tiles/s"] =
        benchmark::Counter(double(state.iterations()) * double(tiles), benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = bench::peakResidentMiB();
    state.counters["progress_redraws"] = sheet.redraws;
}
// Wall-clock time also covers waiting and work on other threads, which the main thread's CPU time
// would leave out.
BENCHMARK(BM_OpenProject10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
