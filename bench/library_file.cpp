// Opening a library file: records per second and the process's peak memory, for a
// library of 10,000 records with 6 x 6 signatures and thumbnails of about 6 KB (the
// size of a PNG thumbnail of a photograph).
#include "BenchSupport.h"
#include "library/LibraryFile.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tessora;

namespace {

// Builds the library on the first call and returns the same path afterwards, however often the
// benchmark function is entered. The folder is static too, so the file stays until the process
// exits.
const QString& libraryPath() {
    static QTemporaryDir dir;
    static const QString path = [] {
        LibraryData records;
        for (int i = 0; i < 10000; ++i) {
            auto record = std::make_shared<KVPicLibRec>();
            QByteArray signature(144, '\0');
            // Varies the bytes by record and position, wrapping at 256: record 3 starts at 21,
            // record 40 at 280 - 256 = 24.
            for (int b = 0; b < signature.size(); ++b)
                signature[b] = char((i * 7 + b) & 0xff);
            record->setScanData(signature);
            record->setMeanRGBColor(QByteArray("\xff\x40\x50\x60", 4));
            // One repeated byte gives the size of a thumbnail without being a decodable picture;
            // over 10,000 records this comes to 60 MB.
            record->setJpegData(QByteArray(6000, char(i & 0xff)));
            record->setPicName(QStringLiteral("/home/user/Pictures/Trip/img%1.jpg").arg(i));
            record->setPicSize(QSizeF(4000, 3000));
            record->setPicRect(QRectF(500, 0, 3000, 3000));
            records.push_back(std::move(record));
        }
        const QString p = dir.filePath(QStringLiteral("bench.tslib"));
        saveLibraryToNewName(p, records, 4, 3, 6, 6);
        return p;
    }();
    return path;
}

// The path is fetched before the loop, so making the library is not timed.
void BM_OpenLibrary10000(benchmark::State& state) {
    const QString& path = libraryPath();
    size_t records = 0;
    for (auto _ : state) {
        LibraryReadResult result = readLibraryFile(path);
        // A failed read leaves `records` null and counts as 0, which the check after the loop
        // reports.
        records = result.records ? result.records->size() : 0;
        benchmark::DoNotOptimize(result);
    }
    if (records != 10000) state.SkipWithError("the library did not read whole");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(records));
    state.counters["records/s"] = benchmark::Counter(double(state.iterations()) * double(records),
                                                     benchmark::Counter::kIsRate);
    // No reset comes before this, so the peak also covers building and saving the library in this
    // process.
    state.counters["peak_MiB"] = bench::peakResidentMiB();
}
BENCHMARK(BM_OpenLibrary10000)->Unit(benchmark::kMillisecond);

} // namespace
