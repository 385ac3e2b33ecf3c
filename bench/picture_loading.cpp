// Loading pictures for small places: the fast JPEG path (DCT-scaled decode straight to
// about the box) against the plain reference (decode the whole picture, then scale),
// and the library thumbnail made per indexed picture. A 12-megapixel photo-like JPEG
// is made once per run; pass a path in TESSORA_BENCH_JPEG to measure a real photograph.
#include "pictures/EpegWrapper.h"
#include "pictures/LibraryPictures.h"
#include "pictures/PictureLoading.h"
#include "pictures/PictureScaling.h"

#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace tessora;

namespace {

// Gradients, edges and some grain, so the entropy coder has about a photograph's work
// (a file of a few MB). The file's size is reported with the results.
QString pictureFile() {
    if (const char* given = std::getenv("TESSORA_BENCH_JPEG")) return QString::fromLocal8Bit(given);
    static QTemporaryDir dir;
    static const QString path = [] {
        const int width = 4000, height = 3000;
        QImage image(width, height, QImage::Format_RGB32);
        unsigned seed = 12345;
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int grain = int((seed >> 16) % 9) - 4;
                const auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
                row[x] = qRgb(clamp(x * 255 / width + grain), clamp(y * 255 / height + grain),
                              clamp(((x / 40 + y / 40) % 2) * 90 + 60 + grain));
            }
        }
        const QString file = dir.filePath(QStringLiteral("bench-12mp.jpg"));
        QImageWriter writer(file, "jpeg");
        writer.setQuality(90);
        writer.write(image);
        return file;
    }();
    return path;
}

// The fast path, as a tile loads its picture: decoded for a box of side range(0).
void BM_LoadForBox_FastPath(benchmark::State& state) {
    const QString path = pictureFile();
    const int side = int(state.range(0));
    for (auto _ : state) {
        qint32 w = -1, h = -1;
        auto image = loadImageForBox(path, side, side, w, h);
        if (!image) state.SkipWithError("no picture");
        benchmark::DoNotOptimize(image);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
}

// The reference: the whole picture through the general decoder, then the same cover
// scale the fast path ends with.
void BM_LoadForBox_FullDecodeThenScale(benchmark::State& state) {
    const QString path = pictureFile();
    const int side = int(state.range(0));
    for (auto _ : state) {
        auto whole = loadImageViaBitmapRep(path);
        if (!whole) {
            state.SkipWithError("no picture");
            break;
        }
        const QSize size = whole->bitmap().size();
        const double s = std::max(double(side) / size.width(), double(side) / size.height());
        auto image = scaleImageToSize(*whole, int(size.width() * s), int(size.height() * s));
        benchmark::DoNotOptimize(image);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
}

// One library thumbnail as the indexing worker makes it: 42 pixels, 1:1, layout 4.
void BM_MakeLibraryThumbnail(benchmark::State& state) {
    const QString path = pictureFile();
    for (auto _ : state) {
        qint32 w = -1, h = -1;
        auto thumb = makeLibraryThumbnail(path, 1, 1, 42, 4, 0.0f, w, h);
        if (!thumb) state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(thumb);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
}

} // namespace

BENCHMARK(BM_LoadForBox_FastPath)->Arg(42)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadForBox_FullDecodeThenScale)
    ->Arg(42)
    ->Arg(100)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeLibraryThumbnail)->Unit(benchmark::kMillisecond);
