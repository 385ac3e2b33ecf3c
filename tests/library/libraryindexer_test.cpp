/*
 * Runs the library indexer over small pictures written to a temporary folder and checks the
 * records, or the bytes of the library made from them. The helpers turn paths into the indexer's
 * input and its records into bytes, so that two runs can be compared as a whole. The tests hold
 * the indexer to file order whatever the number of threads, to leaving out what does not decode,
 * and to callbacks that come in order and on the main thread. The memory budget and the decode
 * estimate are tested by themselves.
 */
#include "library/ImageFileListing.h"
#include "library/LibraryFixtures.h"
#include "library/LibraryIndexer.h"
#include "platform/MainQueue.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace tessora;
using namespace tessora::test;

namespace {

std::vector<KVIPhotoFileRec> filesOf(const QStringList& paths) {
    std::vector<KVIPhotoFileRec> files;
    for (const QString& path : paths)
        files.emplace_back(path);
    return files;
}

// Pass the settings the records were indexed with, since ratio and sampling are written along with
// them. The check is an EXPECT because a gtest ASSERT can not be used in a function that returns a
// value.
QByteArray libraryBytesOf(const LibraryData& records, const LibraryIndexSettings& settings) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(writeLibrary(buffer, records, settings.newRatioX, settings.newRatioY,
                             settings.newSamplingX, settings.newSamplingY));
    return buffer.data();
}

// A dozen pictures of every kind, a few of them undecodable, in a folder.
QStringList mixedPictures(const QString& root, int count) {
    QStringList paths;
    // The kinds repeat every eight files, and an index with i % 8 of 5 or 7 is undecodable: 12
    // files hold two of them (5 and 7), 23 files hold five (5, 7, 13, 15 and 21). The counts
    // expected below depend on this.
    const char* kinds[] = {"jpg", "png", "tif", "jpeg", "gif", "bad.jpg", "png", "bad.png"};
    for (int i = 0; i < count; ++i) {
        const QString kind = QString::fromLatin1(kinds[i % 8]);
        const QString name = QStringLiteral("p%1.%2").arg(i, 2, 10, QLatin1Char('0')).arg(kind);
        paths << (kind.startsWith(u"bad") ? writeFileBelow(root, name, "not a picture")
                                          : writePictureBelow(root, name, i, 40 + i * 7, 90 - i));
    }
    return paths;
}

} // namespace

TEST(LibraryIndexer, FolderOfFourGivesThreeRecordsInNameOrder) {
    QTemporaryDir dir;
    const QString root = dir.path();
    // Written out of name order, so the sorted result can not come from the order of creation. The
    // upper-case extension must be accepted, and c.bmp must give no record.
    for (auto [name, seed] : {std::pair{"b.gif", 1}, {"a.JPG", 2}, {"c.bmp", 3}, {"sub/d.png", 4}})
        writePictureBelow(root, QString::fromLatin1(name), seed);
    KVLibSourceRec folder;
    folder.setAlbumName(root);
    folder.setWithSubfolders(true);
    folder.setSelected(true);
    ImageFileSources sources;
    sources.imageFolders = {folder};

    const std::atomic<bool> stop{false};
    const LibraryIndexSettings settings;
    const LibraryIndexResult result =
        scanPicsFromArray(makeArrayOfImageFiles(sources), settings, stop);
    ASSERT_EQ(result.records.size(), 3u);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.records[0]->picName(), root + QStringLiteral("/a.JPG"));
    EXPECT_EQ(result.records[1]->picName(), root + QStringLiteral("/b.gif"));
    EXPECT_EQ(result.records[2]->picName(), root + QStringLiteral("/sub/d.png"));
    // What the record keeps of its picture: full size, the centre square, a 6 x 6 grid.
    EXPECT_EQ(result.records[0]->picSize(), QSizeF(64, 48));
    // The largest square in 64 x 48 has sides of 48 and starts at x = (64 - 48) / 2 = 8.
    EXPECT_EQ(result.records[0]->picRect(), QRectF(8, 0, 48, 48));
    // 36 cells at 4 bytes each.
    EXPECT_EQ(result.records[0]->scanData()->size(), 144);
    EXPECT_EQ(result.records[1]->picSize(), QSizeF(1, 1));
    EXPECT_FALSE(result.records[0]->largerImagePath());
    keepTestOutput(QStringLiteral("indexing-three.tslib"),
                   libraryBytesOf(result.records, settings));
}

TEST(LibraryIndexer, OneThreadAndAllThreadsWriteTheSameLibrary) {
    QTemporaryDir dir;
    std::vector<KVIPhotoFileRec> files = filesOf(mixedPictures(dir.path(), 23));
    files.emplace_back(dir.path() + QStringLiteral("/missing.jpg"));
    // An album picture: its record keeps the full-size path.
    files.emplace_back(files[0].imagePath(), QStringLiteral("/Originals/full.jpg"));
    LibraryIndexSettings settings;
    settings.newRatioX = 4;
    settings.newRatioY = 3;
    settings.newThumbLayout = 8;
    settings.marginPcnt = 5;

    const std::atomic<bool> stop{false};
    // The fifth argument is the number of threads, with 0 for all of them; the sixth is the memory
    // budget.
    const LibraryIndexResult one = scanPicsFromArray(files, settings, stop, {}, 1);
    const LibraryIndexResult all = scanPicsFromArray(files, settings, stop, {}, 0);
    // The same with a budget so small that every picture is decoded alone.
    const LibraryIndexResult tight = scanPicsFromArray(files, settings, stop, {}, 8, 1);
    // 23 files (5 undecodable), a missing one and the album picture.
    ASSERT_EQ(one.records.size(), 19u);
    // Files that failed count as indexed too: 25 here, against 19 records.
    EXPECT_EQ(one.filesIndexed, files.size());
    EXPECT_EQ(one.records.back()->largerImagePath(), QStringLiteral("/Originals/full.jpg"));
    const QByteArray sequential = libraryBytesOf(one.records, settings);
    EXPECT_EQ(libraryBytesOf(all.records, settings), sequential);
    EXPECT_EQ(libraryBytesOf(tight.records, settings), sequential);
    keepTestOutput(QStringLiteral("indexing-mixed.tslib"), sequential);
}

TEST(LibraryIndexer, FilesThatAllFailGiveAnEmptyLibrary) {
    QTemporaryDir dir;
    const QStringList paths = {writeFileBelow(dir.path(), QStringLiteral("a.jpg"), "nope"),
                               writeFileBelow(dir.path(), QStringLiteral("b.png"), ""), dir.path()};
    const std::atomic<bool> stop{false};
    const LibraryIndexResult result = scanPicsFromArray(filesOf(paths), {}, stop);
    EXPECT_TRUE(result.records.empty());
    // Without any record the header is still written, so the file is not empty.
    EXPECT_EQ(libraryBytesOf(result.records, {}).size(), 24);
}

TEST(LibraryIndexer, ReportsProgressPerFileAndAPreviewEveryFifthInFileOrder) {
    QTemporaryDir dir;
    const std::vector<KVIPhotoFileRec> files = filesOf(mixedPictures(dir.path(), 12));
    for (int threads : {1, 0}) {
        // Filled without a lock and read as soon as the scan returns, so the test relies on
        // callbacks that come one at a time and are finished by then.
        std::vector<double> progress;
        QStringList counters;
        std::vector<bool> withThumbnail;
        LibraryIndexCallbacks callbacks;
        callbacks.progress = [&](double percent) { progress.push_back(percent); };
        callbacks.preview = [&](const std::optional<ImageObject>& thumb, const QString& counter,
                                double percent) {
            counters << QStringLiteral("%1 at %2").arg(counter).arg(percent, 0, 'f', 2);
            withThumbnail.push_back(thumb.has_value());
        };
        const std::atomic<bool> stop{false};
        scanPicsFromArray(files, {}, stop, callbacks, threads);
        ASSERT_EQ(progress.size(), 12u) << threads;
        for (int i = 0; i < 12; ++i)
            EXPECT_DOUBLE_EQ(progress[std::size_t(i)], i * 100.0 / 12) << threads;
        // A preview counts the files done, 5 * 100 / 12 = 41.67, while progress runs from 0 to 11
        // * 100 / 12 = 91.67. The extra parentheses keep the commas of the list from splitting the
        // macro's arguments.
        EXPECT_EQ(counters, (QStringList{QStringLiteral("5 / 12 at 41.67"),
                                         QStringLiteral("10 / 12 at 83.33")}))
            << threads;
        // Files 4 (a GIF) and 9 (a PNG) both give thumbnails.
        EXPECT_EQ(withThumbnail, (std::vector<bool>{true, true})) << threads;
    }
}

TEST(LibraryIndexer, StopDuringTheSeventhFileEndsBeforeTheEighth) {
    QTemporaryDir dir;
    const std::vector<KVIPhotoFileRec> files = filesOf(mixedPictures(dir.path(), 12));
    std::atomic<bool> stop{false};
    LibraryIndexCallbacks callbacks;
    // Reported once the seventh file is done; with one thread that is before the eighth.
    callbacks.progress = [&](double percent) {
        // The seventh file has index 6 and reports 6 * 100 / 12 = 50, the first value to reach
        // this limit.
        if (percent >= 6 * 100.0 / 12) stop = true;
    };
    const LibraryIndexResult result = scanPicsFromArray(files, {}, stop, callbacks, 1);
    EXPECT_TRUE(result.stopped);
    // The stop takes effect between files, so the seventh still counts.
    EXPECT_EQ(result.filesIndexed, 7u);
    EXPECT_EQ(result.records.size(), 6u); // file 5 is undecodable
}

TEST(LibraryIndexer, CallbacksReachTheMainThread) {
    ensureApplication();
    QTemporaryDir dir;
    const std::vector<KVIPhotoFileRec> files = filesOf(mixedPictures(dir.path(), 10));
    // Shared and captured by value, so that a copy of a callback that runs late still has its
    // counters.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto offMain = std::make_shared<std::atomic<int>>(0);
    LibraryIndexCallbacks callbacks;
    callbacks.progress = [calls, offMain](double) {
        ++*calls;
        if (!isMainThread()) ++*offMain;
    };
    callbacks.preview = [calls, offMain](const std::optional<ImageObject>&, const QString&,
                                         double) {
        ++*calls;
        if (!isMainThread()) ++*offMain;
    };
    std::atomic<bool> finished{false};
    // The scan runs off the main thread, so its callbacks have to be handed over; the main thread
    // meanwhile processes events to receive them.
    std::thread worker([&] {
        const std::atomic<bool> stop{false};
        scanPicsFromArray(files, {}, stop, callbacks, 0);
        finished = true;
    });
    // Ten progress calls and two previews, at files 5 and 10, make 12. Both conditions are needed,
    // as the scan can end with calls still queued.
    ASSERT_TRUE(processEventsUntil([&] { return finished.load() && calls->load() == 12; }));
    worker.join();
    EXPECT_EQ(offMain->load(), 0);
}

TEST(MemoryBudget, WorkOverTheBudgetWaitsAndWorkLargerThanTheBudgetRunsAlone) {
    MemoryBudget budget(100);
    // acquire returns the amount that was charged, and release must be given that value, not the
    // amount asked for.
    const std::uint64_t first = budget.acquire(60);
    std::atomic<bool> admitted{false};
    std::thread second([&] {
        // 60 + 50 is over 100, so this blocks until the first 60 are given back.
        const std::uint64_t taken = budget.acquire(50);
        admitted = true;
        budget.release(taken);
    });
    // Time for the second thread to reach acquire. Were it slower, admitted would still be false,
    // so a slow machine can not fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(admitted.load());
    budget.release(first);
    second.join();
    EXPECT_TRUE(admitted.load());

    // Larger than the whole budget: admitted once nothing else runs.
    const std::uint64_t huge = budget.acquire(1000);
    // The charge is capped at the budget: 1000 asked for counts as 100.
    EXPECT_EQ(budget.inUse(), 100u);
    budget.release(huge);
    EXPECT_EQ(budget.inUse(), 0u);
}

TEST(LibraryIndexer, EstimatesTheMemoryOfADecodeFromTheHeader) {
    QTemporaryDir dir;
    const QString png = writePictureBelow(dir.path(), QStringLiteral("big.png"), 1, 1000, 800);
    const QString jpeg = writePictureBelow(dir.path(), QStringLiteral("big.jpg"), 1, 1000, 800);
    // Decoded whole (and converted once): 8 bytes a pixel; a JPEG is reduced on the way.
    EXPECT_GE(estimatedDecodeBytes(png), 1000u * 800u * 8u);
    EXPECT_LT(estimatedDecodeBytes(jpeg), estimatedDecodeBytes(png) / 4);
    // A folder has no picture header to read, yet its estimate must be above zero.
    EXPECT_GT(estimatedDecodeBytes(dir.path()), 0u);
}
