// Drawing one typical tile on the canvas (turned, blended and corrected preview, shadow
// and border) with the shadow cached and with it blurred afresh, rebuilding a tile's
// preview with and without its cached main-image piece, and the memory the tiles keep
// while the view pans across a whole mosaic zoomed in.
#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"
#include "tiles/TileDrawing.h"
#include "tiles/TSLayer.h"
#include "tiles/YUpPainting.h"

#include "BenchSupport.h"
#include "PhotoLike.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace tessora;

namespace {

struct Canvas : LayerOwner {
    std::optional<ImageObject> mainImage = ImageObject(bench::photoLike(1800, 1350));
    std::optional<ImageObject> image() const override { return mainImage; }
    SizeD defaultSize() const override { return {1800, 1350}; }
    bool useCorrection() const override { return true; }
    double correctionPercent() const override { return 0.2; }
    bool useBlending() const override { return true; }
    double blendingPercent() const override { return 0.25; }
    double previewTimeStamp() const override { return 1; }
};

// A 90-unit tile at 30 degrees holding a 90 x 68 picture, as a render leaves them.
void setUp(TSLayer& tile, Canvas& canvas) {
    tile.setOwnerView(&canvas);
    tile.setBounds({400, 300, 90, 90});
    tile.setAngle(30);
    tile.loadImage(ImageObject(bench::photoLike(90, 68)), RectD{}, SizeD{}, QString());
}

void drawTile(benchmark::State& state, bool freshShadow) {
    Canvas canvas;
    TSLayer tile;
    setUp(tile, canvas);
    ArgbBitmap device = ArgbBitmap::create(1800, 1350);
    QPainter painter;
    beginYUpPainting(painter, device);
    int frame = 0;
    for (auto _ : state) {
        // A new blur radius each frame stands for a zoom change: the shadow is blurred again.
        const double blur = freshShadow ? 6 + (++frame % 2) * 1e-6 : 6;
        painter.save();
        drawWithShadow(tile, painter, TileShadow{blur, QPointF(1, -1)}, true, RectD{4, 4, 4, 4},
                       Qt::white, true);
        painter.restore();
    }
    painter.end();
    benchmark::DoNotOptimize(device.constBits());
}

void BM_DrawWithShadow(benchmark::State& state) {
    drawTile(state, false);
}
BENCHMARK(BM_DrawWithShadow);

void BM_DrawWithShadowBlurredEachTime(benchmark::State& state) {
    drawTile(state, true);
}
BENCHMARK(BM_DrawWithShadowBlurredEachTime);

void rebuildPreview(benchmark::State& state, bool movePiece) {
    Canvas canvas;
    TSLayer tile;
    setUp(tile, canvas);
    double stamp = 0;
    for (auto _ : state) {
        // Moving by one unit invalidates the main-image piece; a new stamp alone does not.
        if (movePiece) tile.setBounds({400 + double(int(stamp) % 2), 300, 90, 90});
        updatePreviewWithMainImage(tile, canvas.mainImage, 0.2f, 0.25f, ++stamp);
        benchmark::DoNotOptimize(tile.correctedPreview().constBits());
    }
}

void BM_PreviewRebuildWithNewPiece(benchmark::State& state) {
    rebuildPreview(state, true);
}
BENCHMARK(BM_PreviewRebuildWithNewPiece);

void BM_PreviewRebuildFromCachedPiece(benchmark::State& state) {
    rebuildPreview(state, false);
}
BENCHMARK(BM_PreviewRebuildFromCachedPiece);

// A 50 x 50 mosaic of 36 x 27 tiles (a render's result: a picture of the tile's size in
// each, shadow and border on) seen through a 1600 x 1000 view at the zoom, panned row by
// row across the whole canvas; every visible tile is drawn as the canvas draws it.
// Reports the shadows the tiles keep and the peak growth of the process's memory.
void BM_PanMosaicWithShadows(benchmark::State& state) {
    const double zoom = double(state.range(0));
    constexpr int kSide = 50;
    constexpr double kW = 36, kH = 27;
    struct Flat : LayerOwner {
        std::optional<ImageObject> image() const override { return std::nullopt; }
        SizeD defaultSize() const override { return {kSide * kW, kSide * kH}; }
        bool useCorrection() const override { return false; }
        double correctionPercent() const override { return 0; }
        bool useBlending() const override { return false; }
        double blendingPercent() const override { return 0; }
        double previewTimeStamp() const override { return 0; }
    } canvas;
    const ArgbBitmap picture = bench::photoLike(36, 27);
    for (auto _ : state) {
        std::vector<std::unique_ptr<TSLayer>> tiles;
        for (int row = 0; row < kSide; ++row)
            for (int column = 0; column < kSide; ++column) {
                auto tile = std::make_unique<TSLayer>();
                tile->setOwnerView(&canvas);
                tile->setBounds({column * kW, row * kH, kW, kH});
                tile->setImageSourceRect({0, 0, 36, 27});
                tile->setLayerImage(ImageObject(picture));
                tiles.push_back(std::move(tile));
            }
        ArgbBitmap device = ArgbBitmap::create(1600, 1000);
        bench::resetPeakResident();
        const double base = bench::statusKiB("VmRSS");
        const TileShadow shadow{6 * zoom, QPointF(zoom, -zoom), QColor::fromRgbF(0, 0, 0, 0.4f)};
        const double viewW = 1600 / zoom, viewH = 1000 / zoom;
        int frames = 0;
        for (double y = 0; y < kSide * kH; y += viewH)
            for (double x = 0; x < kSide * kW; x += viewW) {
                QPainter painter;
                beginYUpPainting(painter, device);
                painter.scale(zoom, zoom);
                painter.translate(-x, -y);
                const RectD visible{x - 12, y - 12, viewW + 24, viewH + 24};
                for (const auto& tile : tiles) {
                    const RectD b = tile->bounds();
                    if (b.x > visible.x + visible.width || b.x + b.width < visible.x ||
                        b.y > visible.y + visible.height || b.y + b.height < visible.y)
                        continue;
                    painter.save();
                    drawWithShadow(*tile, painter, shadow, true, RectD{4, 4, 4, 4}, Qt::white,
                                   true);
                    painter.restore();
                }
                ++frames;
            }
        double cached = 0;
        for (const auto& tile : tiles) {
            const ArgbBitmap& s = tile->drawingCache().shadowImage.bitmap;
            cached += double(s.width()) * s.height() * 4;
        }
        state.counters["frames"] = frames;
        state.counters["shadow_cache_MiB"] = cached / (1024.0 * 1024.0);
        state.counters["peak_growth_MiB"] = bench::peakGrowthMiB(base);
    }
}
BENCHMARK(BM_PanMosaicWithShadows)->Arg(8)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
