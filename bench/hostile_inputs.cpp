// The memory each hostile input kept in tests/data/hostile costs its reader, one run each.
// Counters: peak_rss_MiB, the most the process held during the read (what it held before
// included, about base_MiB); over_base_MiB, the growth; within_bound is 1 when the peak
// stays under the decode limit plus the stated margin (1024 + 64 MiB). Before the readers
// were bounded these inputs took 0.5 to 880 GB, or ended the process.
#include "library/KVPicLibRec.h"
#include "library/LibraryFile.h"
#include "library/LibraryRecordPictures.h"
#include "pictures/BitmapConversions.h"
#include "pictures/PictureIO.h"
#include "pictures/PictureLoading.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "tiles/TSLayer.h"

#include "BenchSupport.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <functional>

using namespace tessora;

namespace {

constexpr double kBoundMiB = kPictureDecodeLimitMiB + 64;

// The directory macro must expand to a string literal, since it is joined to the slash at compile
// time.
QString input(const char* name) {
    return QStringLiteral(TESSORA_HOSTILE_INPUTS_DIR "/") + QString::fromLatin1(name);
}

// A file that cannot be opened yields an empty array, which goes on to the reader like any other
// input.
QByteArray bytesOf(const char* name) {
    QFile file(input(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs `read` between a fresh peak and a final reading of it, with the log captured for the whole
// run. Preparation belongs before this call, so that it lands in the base and not in the growth.
// The peak is the maximum over all passes but the base is the last pass's, so the two belong
// together only with a single iteration, as registered below.
void measure(benchmark::State& state, const std::function<void()>& read) {
    ScopedLogCapture quiet;
    double peak = 0, base = 0;
    for (auto _ : state) {
        bench::resetPeakResident();
        // Just after the reset the high-water mark equals the memory held now, so this reads the
        // starting level; taken before the reset it would still hold the preparation's peak.
        base = bench::peakResidentMiB();
        read();
        peak = std::max(peak, bench::peakResidentMiB());
    }
    state.counters["peak_rss_MiB"] = peak;
    state.counters["base_MiB"] = base;
    state.counters["over_base_MiB"] = peak - base;
    // Tests the whole peak, not the growth: with a base of 60 and a peak of 300 MiB the growth is
    // 240, and 300 is what must not exceed 1088.
    state.counters["within_bound"] = peak <= kBoundMiB ? 1 : 0;
}

// Both loaders share one measurement, so the figure is the larger of their peaks. Each result is a
// temporary that dies with its statement, before the next loader starts.
void picture(benchmark::State& state, const char* name) {
    measure(state, [&] {
        benchmark::DoNotOptimize(loadImageViaBitmapRep(input(name)));
        qint32 w = 0, h = 0;
        benchmark::DoNotOptimize(loadImageForBox(input(name), 100, 100, w, h));
    });
}

// The encoded bytes are read before measuring, so they count in the base.
void pictureBytes(benchmark::State& state, const char* name) {
    const QByteArray bytes = bytesOf(name);
    measure(state, [&] { benchmark::DoNotOptimize(imageFromData(bytes)); });
}

// `T` is the class expected at the archive's root. The decoded object lives to the end of the
// lambda, so it is still held while the reader finishes.
template <class T> void archive(benchmark::State& state, const char* name) {
    const QByteArray bytes = bytesOf(name);
    measure(state, [&] {
        auto object = KeyedUnarchiver::unarchiveRoot<T>(bytes);
        benchmark::DoNotOptimize(object);
    });
}

void registerAll() {
    const auto add = [](const char* name, auto run) {
        benchmark::RegisterBenchmark(name, run)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    // Archives and records.
    add("Archive/shared_data_referenced_8000_times",
        [](benchmark::State& s) { archive<KVPicLibRec>(s, "record-shared-data.bplist"); });
    add("Record/held_thumbnail_16384_squared",
        [](benchmark::State& s) { archive<KVPicLibRec>(s, "record-huge-held-thumbnail.bplist"); });
    add("Tile/picture_16384_squared",
        [](benchmark::State& s) { archive<TSLayer>(s, "tile-huge-picture.bplist"); });
    // Takes a path, so unlike the archive rows the reading of the file itself counts in the
    // growth.
    add("Library/three_held_thumbnails_16384_squared", [](benchmark::State& s) {
        measure(s, [] {
            benchmark::DoNotOptimize(readLibraryFile(input("library-huge-held-thumbnails.tslib")));
        });
    });
    // Unarchiving happens outside the measurement; only loading the picture through the record's
    // geometry is counted.
    add("Record/thin_geometry_on_1x5000", [](benchmark::State& s) {
        auto record =
            KeyedUnarchiver::unarchiveRoot<KVPicLibRec>(bytesOf("record-thin-geometry.bplist"));
        // Points the record at the picture in the inputs folder, whatever name the archive stored.
        if (record) record->setPicName(input("thin-1x5000.jpg"));
        measure(s, [&] {
            if (record) benchmark::DoNotOptimize(loadLibraryPictureAtSize(*record, 1, 1));
        });
    });
    // Picture files, through the general decoder and the fast path for a 100 x 100 box.
    for (const char* name :
         {"icns-huge-element.icns", "gif-16000-no-pixels.gif", "gif-16000-transparent.gif",
          "jpeg-progressive-16384-1000-scans.jpg", "jpeg-progressive-896-scans.jpg",
          "jpeg-progressive-cmyk-11600-padded.jpg", "jpeg-cut-then-eoi.jpg",
          "jpeg-16384-claimed-small-file.jpg", "jpeg-cmyk-cut-then-eoi.jpg",
          "jpeg-cmyk-16000x12000-claimed.jpg", "jpeg2000-16384-claimed.j2k",
          "jpeg2000-64x2097214-claimed.j2k", "tiff-16384-shared-strips.tif"})
        benchmark::RegisterBenchmark((std::string("File/") + name).c_str(),
                                     [name](benchmark::State& s) { picture(s, name); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    add("Bytes/icns_as_a_thumbnail",
        [](benchmark::State& s) { pictureBytes(s, "icns-huge-element.icns"); });
}

// The comma expression gives the void call a value, so that registration runs during static
// initialization, before the benchmarks are started.
const int registered = (registerAll(), 0);

} // namespace
