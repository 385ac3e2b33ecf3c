// Drawing one typical tile on the canvas (turned, blended and corrected preview, shadow
// and border) with the shadow cached and with it blurred afresh, and rebuilding a
// tile's preview with and without its cached main-image piece.
#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"
#include "tiles/TileDrawing.h"
#include "tiles/TSLayer.h"
#include "tiles/YUpPainting.h"

#include "PhotoLike.h"

#include <benchmark/benchmark.h>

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

} // namespace
