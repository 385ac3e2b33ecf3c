// Indexing one library picture once its thumbnail is made: PNG encoding of the
// thumbnail, the signature scale on the 6 x 6 grid and the mean colour.
#include "library/KVPicLibRec.h"
#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace tessora;

namespace {

// Photo-like content: smooth gradients with some grain, so PNG cannot cheat.
ImageObject thumbnail(int width, int height) {
    ArgbBitmap bitmap = ArgbBitmap::create(width, height);
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    unsigned seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int grain = int((seed >> 16) % 17) - 8;
            const auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
            words[y * width + x] = qRgb(clamp(x * 255 / width + grain),
                                        clamp(y * 255 / height + grain), clamp(128 + grain));
        }
    return ImageObject(bitmap);
}

void BM_SetAllFieldsPic(benchmark::State& state) {
    const ImageObject picture = thumbnail(int(state.range(0)), int(state.range(1)));
    const QString name = QStringLiteral("/Pictures/2024/IMG_0001.jpg");
    for (auto _ : state) {
        KVPicLibRec record;
        const bool made = record.setAllFieldsPic(picture, name, QSizeF(4000, 3000),
                                                 QRectF(500, 0, 3000, 3000), 6, 6);
        benchmark::DoNotOptimize(made);
        benchmark::DoNotOptimize(record.scanData());
    }
    state.counters["records/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

// The builder's thumbnails: 42 pixels wide, square and 4:3.
BENCHMARK(BM_SetAllFieldsPic)->Args({42, 42})->Args({42, 31})->Unit(benchmark::kMicrosecond);
