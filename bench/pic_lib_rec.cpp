// Indexing one library picture once its thumbnail is made: PNG encoding of the
// thumbnail, the signature scale on the 6 x 6 grid and the mean colour.
#include "library/KVPicLibRec.h"
#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"

#include "PhotoLike.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace tessora;

namespace {

void BM_SetAllFieldsPic(benchmark::State& state) {
    const ImageObject picture =
        ImageObject(bench::photoLike(int(state.range(0)), int(state.range(1))));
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
