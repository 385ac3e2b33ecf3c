// Laying 100,000 tiles in a grid over an 1800 x 900 canvas with a main image: the
// generator alone, and the whole run into the canvas (each tile made, with the mean
// colour of the main image under it, and inserted into the tile list).
#include "canvas/TSView.h"
#include "tools/AddLayersPatterns.h"
#include "tools/TSAddLayersController.h"

#include "PhotoLike.h"

#include <benchmark/benchmark.h>

using namespace tessora;

namespace {

// 250 columns of 7.2 x 2.25 cells (aspect 16:5) in 400 rows.
AddLayersSettings hundredThousand() {
    AddLayersSettings s;
    s.columnsCount = 250;
    s.cellAspectX = 16;
    s.cellAspectY = 5;
    s.shffleTiles = false;
    return s;
}

constexpr SizeD kCanvas{1800, 900};

struct CountingSink : PatternSink {
    qint64 tiles = 0;
    double sum = 0;
    void removeAllLayers() override {}
    void addLayer(const RectD& rect, double angle, bool) override {
        ++tiles;
        sum += rect.x + angle;
    }
    void shaffleLayers() override {}
};

void generatorOnly(benchmark::State& state) {
    const AddLayersSettings settings = hundredThousand();
    qint64 tiles = 0;
    for (auto _ : state) {
        CountingSink sink;
        addLayersWithPattern(settings, kCanvas, {900, 450}, processRandomSource(), sink);
        benchmark::DoNotOptimize(sink.sum);
        tiles += sink.tiles;
    }
    state.SetItemsProcessed(tiles);
    state.counters["tiles/s"] = benchmark::Counter(double(tiles), benchmark::Counter::kIsRate);
}
BENCHMARK(generatorOnly)->Unit(benchmark::kMillisecond);

void intoTheCanvas(benchmark::State& state) {
    NotificationCenter centre;
    TSView view(&centre);
    view.openMainImage(ImageObject(bench::photoLike(1800, 900)), QStringLiteral("photo"));
    TSAddLayersController controller(view, &centre);
    controller.setSettings(hundredThousand());
    controller.setShffleTiles(state.range(0) != 0);
    qint64 tiles = 0;
    for (auto _ : state) {
        // Each run replaces the last one's tiles.
        controller.addLayersAction();
        tiles += qint64(view.layers().size());
    }
    state.SetItemsProcessed(tiles);
    state.counters["tiles/s"] = benchmark::Counter(double(tiles), benchmark::Counter::kIsRate);
}
BENCHMARK(intoTheCanvas)->Arg(0)->Arg(1)->ArgName("shuffle")->Unit(benchmark::kMillisecond);

} // namespace
