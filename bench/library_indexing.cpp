// Indexing a library: 200 photo-like 12-megapixel JPEGs made once per run, indexed with
// the builder's settings by one thread (the sequential reference) and by all hardware
// threads. The result is the same library either way; the figure is pictures per second.
// Pass a folder of real photographs in TESSORA_BENCH_PHOTOS to index those instead.
#include "library/ImageFileListing.h"
#include "library/LibraryIndexer.h"

#include "PhotoLike.h"

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

using namespace tessora;

namespace {

constexpr int kPictures = 200;
constexpr int kDistinct = 8; // distinct pictures, copied to make up the 200 files

const std::vector<KVIPhotoFileRec>& pictureFiles() {
    static QTemporaryDir dir;
    static const std::vector<KVIPhotoFileRec> files = [] {
        if (const char* given = std::getenv("TESSORA_BENCH_PHOTOS")) {
            KVLibSourceRec folder;
            folder.setAlbumName(QString::fromLocal8Bit(given));
            folder.setSelected(true);
            ImageFileSources sources;
            sources.imageFolders = {folder};
            return makeArrayOfImageFiles(sources);
        }
        std::vector<std::thread> makers;
        for (int d = 0; d < kDistinct; ++d)
            makers.emplace_back([d] {
                QImageWriter writer(dir.filePath(QStringLiteral("photo-%1.jpg").arg(d)), "jpeg");
                writer.setQuality(90);
                writer.write(bench::photoLike(4000, 3000, 12345u + unsigned(d) * 7919u).qImage());
            });
        for (std::thread& maker : makers)
            maker.join();
        std::vector<KVIPhotoFileRec> made;
        for (int i = 0; i < kPictures; ++i) {
            const QString path =
                dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
            QFile::copy(dir.filePath(QStringLiteral("photo-%1.jpg").arg(i % kDistinct)), path);
            made.emplace_back(path);
        }
        return made;
    }();
    return files;
}

// range(0): threads, 0 for one per hardware thread.
void BM_IndexLibrary(benchmark::State& state) {
    const std::vector<KVIPhotoFileRec>& files = pictureFiles();
    const std::atomic<bool> stop{false};
    const LibraryIndexSettings settings; // 42-pixel square thumbnails, 6 x 6 grid
    std::size_t records = 0;
    for (auto _ : state) {
        const LibraryIndexResult result =
            scanPicsFromArray(files, settings, stop, {}, int(state.range(0)));
        records = result.records.size();
        benchmark::DoNotOptimize(result.records.data());
    }
    if (records != files.size()) state.SkipWithError("a picture was not indexed");
    state.counters["pictures/s"] =
        benchmark::Counter(double(files.size() * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["threads"] =
        double(state.range(0) > 0 ? state.range(0) : std::thread::hardware_concurrency());
}

} // namespace

BENCHMARK(BM_IndexLibrary)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5);
