// Painting the canvas widget: a full repaint of 5,000 tiles at the zoom that fits the
// window (shadows and borders on, previews already built, as after a render), and one
// step of the marching ants, which repaints only the ants' area and must draw no tile.
#include "canvas/ui/HNZoomScrollView.h"
#include "canvas/ui/TSViewWidget.h"
#include "platform/NotificationCenter.h"

#include "BenchSupport.h"
#include "PhotoLike.h"

#include <QApplication>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <memory>

using namespace tessora;

namespace {

constexpr int kColumns = 100;
constexpr int kRows = 50;

// A canvas of 1800 x 1350 with 5,000 tiles on a grid, each holding one of a few
// library-sized pictures, shown fitted in a 1280 x 960 window.
struct Window {
    NotificationCenter centre;
    TSView view{&centre};
    HNZoomScrollView scroll;
    TSViewWidget* widget = new TSViewWidget(view);

    Window() {
        view.openMainImage(ImageObject(bench::photoLike(1800, 1350)), QStringLiteral("main"));
        view.setDrawShadow(true);
        view.setDrawBorders(true);
        view.setUseCorrection(true);
        view.setCorrectionPercent(0.25);
        const double w = 1800.0 / kColumns, h = 1350.0 / kRows;
        std::vector<ImageObject> pictures;
        for (int i = 0; i < 8; ++i)
            pictures.emplace_back(bench::photoLike(36 + i, 54 - i));
        for (int row = 0; row < kRows; ++row)
            for (int column = 0; column < kColumns; ++column) {
                const LayerPtr tile =
                    view.addLayerAtRect({column * w, row * h, w, h}, (row + column) % 7, false);
                tile->loadImage(pictures[size_t(row * kColumns + column) % pictures.size()],
                                RectD{}, SizeD{}, QString());
            }
        scroll.setSubView(widget);
        scroll.resize(1280, 960);
        scroll.show();
        QCoreApplication::processEvents();
        scroll.zoomToFit();
        // The first paint builds every preview and shadow; later paints reuse them.
        widget->setNeedsDisplay();
        widget->displayIfNeeded();
    }
};

Window& window() {
    static std::unique_ptr<Window> shown = std::make_unique<Window>();
    return *shown;
}

void BM_FullRepaint5000Tiles(benchmark::State& state) {
    Window& w = window();
    qint64 draws = 0;
    for (auto _ : state) {
        const qint64 before = w.widget->tileDrawCount();
        w.widget->setNeedsDisplay();
        w.widget->displayIfNeeded();
        draws = w.widget->tileDrawCount() - before;
    }
    // A tile that crosses a band of the paint is drawn once in each band.
    state.counters["tile_draws"] = double(draws);
    state.counters["zoom"] = w.scroll.scaleFactor();
    state.counters["peak_MiB"] = bench::peakResidentMiB();
    if (draws < kColumns * kRows) state.SkipWithError("the full repaint did not draw every tile");
}
BENCHMARK(BM_FullRepaint5000Tiles)->Unit(benchmark::kMillisecond);

// Panning at 200 %: what stays on the screen moves, only the strip that comes in is
// painted.
void BM_ScrollBy40PixelsAtZoomTwo(benchmark::State& state) {
    Window& w = window();
    w.scroll.setScaleFactor(2.0f);
    QScrollBar* bar = w.scroll.verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    w.widget->repaint();
    const int middle = bar->value();
    const qint64 before = w.widget->tileDrawCount();
    int step = 0;
    for (auto _ : state) {
        bar->setValue(middle + (++step % 2) * 40);
        w.widget->repaint();
    }
    state.counters["tile_draws_per_step"] =
        double(w.widget->tileDrawCount() - before) / double(std::max(step, 1));
    w.scroll.zoomToFit();
}
BENCHMARK(BM_ScrollBy40PixelsAtZoomTwo)->Unit(benchmark::kMillisecond);

void antsTick(benchmark::State& state, bool selectAll) {
    Window& w = window();
    w.view.deselectAll();
    if (selectAll) w.view.selectAll();
    const LayerPtr active = w.view.layers()[2550];
    w.view.addToSelection(active);
    w.view.setOneSelectedLayer(active);
    w.widget->updateCALayers();
    w.widget->displayIfNeeded();
    const qint64 drawn = w.widget->tileDrawCount();
    for (auto _ : state) {
        w.widget->antsTick();
        w.widget->displayIfNeeded();
    }
    if (w.widget->tileDrawCount() != drawn) state.SkipWithError("a tick of the ants drew tiles");
    qint64 pixels = 0;
    for (const QRect& r : w.widget->lastPaintRegion())
        pixels += qint64(r.width()) * r.height();
    state.counters["repainted_px"] = double(pixels);
    state.counters["tile_draws"] = double(w.widget->tileDrawCount() - drawn);
}

void BM_AntsTick(benchmark::State& state) {
    antsTick(state, false);
}
BENCHMARK(BM_AntsTick)->Unit(benchmark::kMicrosecond);

// With every tile selected the outlines of all 5,000 lie under the ants too.
void BM_AntsTickAllSelected(benchmark::State& state) {
    antsTick(state, true);
}
BENCHMARK(BM_AntsTickAllSelected)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
