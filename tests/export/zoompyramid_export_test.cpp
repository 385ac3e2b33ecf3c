/*
 * Tests how a picture is cut into sections and how writeZoomPyramidExport turns them into a page
 * with its folder of tiles. A cropping renderer stands in for the real one: the export hands it
 * the areas, it delivers their bitmaps from several threads, and its return value tells whether it
 * got through them all. The expected files and counts come from the level table for the same size
 * or from worked numbers. Each export writes into its own temporary folder, and the tests check
 * the outcome together with what is left on disk.
 */
#include "export/ZoomPyramidExport.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

#include "ZoomPyramidFixtures.h"

#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace tessora;
using namespace tessora::test;

namespace {

// Renders areas by cropping a picture, on three threads at once as a real renderer may,
// and stops before the area `stopBefore` (none when negative).
struct CroppingRenderer {
    explicit CroppingRenderer(ArgbBitmap p) : picture(std::move(p)) { ensureApplication(); }

    ArgbBitmap picture;
    int stopBefore = -1;
    // The areas of the latest call, stored before any thread starts.
    std::vector<QRect> asked;

    // The returned function keeps a pointer to this object, which must therefore outlive it and
    // stay where it is.
    PyramidAreaRenderer renderer() {
        return [this](const std::vector<QRect>& areas,
                      const std::function<void(size_t, const ArgbBitmap&)>& deliver) {
            asked = areas;
            // The shared counter gives each index to one thread, so no area is delivered twice,
            // though the order of delivery is open.
            std::atomic<size_t> next{0};
            std::atomic<bool> stopped{false};
            std::vector<std::thread> threads;
            for (int t = 0; t < 3; ++t)
                threads.emplace_back([&] {
                    for (size_t i; (i = next++) < areas.size();) {
                        // Indices are handed out in rising order, so exactly those below
                        // stopBefore are delivered, whichever thread is faster. With stopBefore =
                        // 1, area 0 still arrives and every thread then stops at a later index.
                        if (stopBefore >= 0 && i >= size_t(stopBefore)) {
                            stopped = true;
                            return;
                        }
                        // Called from three threads at once, so deliver has to stand concurrent
                        // calls. Each call gets its own cropped copy of the picture.
                        deliver(i, ArgbBitmap::adopt(picture.qImage().copy(areas[i])));
                    }
                });
            // The threads use this call's local variables by reference, so all must end before it
            // returns.
            for (std::thread& t : threads)
                t.join();
            return !stopped;
        };
    }
};

// A file that cannot be opened reads as empty text, which fails the comparisons below instead of
// ending the test.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(ZoomPyramidExport, SectionsRunFromTheTopClippedToThePicture) {
    struct Case {
        QSize size;
        std::vector<QRect> areas;
    };
    // 5000 = 2 * 2048 + 904 and 3333 = 2048 + 1285 give three columns and two rows. 2049 leaves a
    // last section one pixel wide, and a picture without width has no sections.
    const Case cases[] = {
        {{5000, 3333},
         {{0, 0, 2048, 2048},
          {2048, 0, 2048, 2048},
          {4096, 0, 904, 2048},
          {0, 2048, 2048, 1285},
          {2048, 2048, 2048, 1285},
          {4096, 2048, 904, 1285}}},
        {{2048, 2048}, {{0, 0, 2048, 2048}}},
        {{300, 20}, {{0, 0, 300, 20}}},
        {{2049, 1}, {{0, 0, 2048, 1}, {2048, 0, 1, 1}}},
        {{0, 100}, {}},
    };
    for (const Case& c : cases) {
        std::vector<QRect> areas;
        qint64 index = 0;
        for (const PyramidSection& s : zoomPyramidSections(c.size.width(), c.size.height())) {
            areas.push_back(s.area);
            const qint64 columns = (c.size.width() + 2047) / 2048;
            // Sections come row by row: with 5000 pixels there are (5000 + 2047) / 2048 = 3
            // columns, so row 1, column 0 has index 3.
            EXPECT_EQ(s.row * columns + s.column, index++);
            // Clipping shortens a section at the right and bottom but never moves its corner off
            // the 2048 grid.
            EXPECT_EQ(s.area.topLeft(), QPoint(int(s.column) * 2048, int(s.row) * 2048));
        }
        EXPECT_EQ(areas, c.areas) << c.size.width() << " x " << c.size.height();
    }
}

// Choosing mosaic.html writes the page there and the tiles, the properties and the
// scripts into the folder mosaic beside it; a second export keeps the first one's scripts.
TEST(ZoomPyramidExport, WritesThePyramidBesideThePage) {
    QTemporaryDir dir;
    CroppingRenderer renderer(wavesPicture(3000, 2100));
    ZoomPyramidExportRequest request;
    request.pagePath = dir.filePath(QStringLiteral("mosaic.html"));
    request.width = 3000;
    request.height = 2100;
    const QString folder = dir.filePath(QStringLiteral("mosaic"));

    const ZoomPyramidExportResult first = writeZoomPyramidExport(request, renderer.renderer());
    EXPECT_EQ(first.outcome, ZoomPyramidExportResult::Outcome::Written)
        << first.message.toStdString();
    EXPECT_EQ(first.folder, folder);
    // Two columns (2048 + 952) by two rows (2048 + 52).
    EXPECT_EQ(renderer.asked.size(), 4u);
    PyramidLevelTable table;
    computePyramidLevels(3000, 2100, table);
    EXPECT_EQ(first.tilesWritten, table.total);
    EXPECT_EQ(first.tilesFailed, 0);
    QStringList expected{QStringLiteral("ImageProperties.xml")};
    for (int level = 0; level <= table.topLevel; ++level)
        for (qint64 row = 0; row < table.levels[size_t(level)].tilesDown; ++row)
            for (qint64 column = 0; column < table.levels[size_t(level)].tilesAcross; ++column)
                expected << table.tileName(level, column, row);
    // The scripts are left out here and checked separately below. The rest must match exactly, so
    // a missing tile and a stray file both fail.
    QStringList files =
        filesBelow(folder).filter(QRegularExpression(QStringLiteral("^(?!scripts/)")));
    // The list from disk is compared as it comes, so this relies on filesBelow returning sorted
    // names.
    expected.sort();
    EXPECT_EQ(files, expected);
    // The page names its folder by a relative path, so the two can be moved together.
    EXPECT_TRUE(readAll(request.pagePath).contains(QLatin1String("L.tileLayer.zoomify('mosaic/'")));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/scripts/L.TileLayer.Zoomify.js")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("mosaic"), QStringLiteral("mosaic.html")}));
    keepTestOutputFolder(QStringLiteral("zoompyramid-export"), dir.path());

    // Changing a script marks it: a second export that copied the scripts again would wipe out
    // this text.
    QFile mine(folder + QStringLiteral("/scripts/leaflet.css"));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly | QIODevice::Truncate));
    mine.write("/* mine */");
    mine.close();
    const ZoomPyramidExportResult second = writeZoomPyramidExport(request, renderer.renderer());
    EXPECT_EQ(second.outcome, ZoomPyramidExportResult::Outcome::Written);
    EXPECT_EQ(readAll(folder + QStringLiteral("/scripts/leaflet.css")),
              QStringLiteral("/* mine */"));
}

// A stop leaves the top-level tiles of the sections drawn so far, and nothing else.
TEST(ZoomPyramidExport, AStoppedExportLeavesOnlyTopLevelTiles) {
    QTemporaryDir dir;
    CroppingRenderer renderer(waves5000());
    // Of the six sections, just the first, 2048 x 2048 at the top left, is delivered.
    renderer.stopBefore = 1;
    ZoomPyramidExportRequest request;
    request.pagePath = dir.filePath(QStringLiteral("mosaic.html"));
    request.width = 5000;
    request.height = 3333;
    const ZoomPyramidExportResult result = writeZoomPyramidExport(request, renderer.renderer());
    EXPECT_EQ(result.outcome, ZoomPyramidExportResult::Outcome::Stopped);
    EXPECT_FALSE(QFileInfo::exists(request.pagePath));
    // A section covers exactly one tile of level 2, so its tiles from level 5 down to 2 need no
    // neighbour. Levels 1 and 0 join several sections and are not written.
    const QStringList files = filesBelow(result.folder);
    // The first section's 8 x 8 tiles of level 5 and its 4 x 4, 2 x 2 and 1 of levels 4 to 2.
    EXPECT_EQ(files.size(), 64 + 16 + 4 + 1);
    // Together with the count, this also rules out ImageProperties.xml and the scripts.
    for (const QString& file : files)
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^TileGroup\\d+/[2-5]-")).match(file).hasMatch())
            << file.toStdString();
}

TEST(ZoomPyramidExport, RefusedRequestsWriteNothing) {
    QTemporaryDir dir;
    struct Case {
        const char* what;
        QString page;
        QSize size;
    };
    // Each case breaks one rule and is otherwise valid, so the refusal can be put down to that
    // rule.
    const Case cases[] = {
        {"too wide", dir.filePath(QStringLiteral("m.html")), {2105344, 10}},
        {"no height", dir.filePath(QStringLiteral("m.html")), {100, 0}},
        {"page without extension", dir.filePath(QStringLiteral("mosaic")), {100, 100}},
    };
    for (const Case& c : cases) {
        bool rendered = false;
        ZoomPyramidExportRequest request;
        request.pagePath = c.page;
        request.width = c.size.width();
        request.height = c.size.height();
        const ZoomPyramidExportResult result =
            writeZoomPyramidExport(request, [&](const std::vector<QRect>&, const auto&) {
                // Returning true keeps a wrongly started export from passing as a stopped one.
                rendered = true;
                return true;
            });
        EXPECT_EQ(result.outcome, ZoomPyramidExportResult::Outcome::Refused) << c.what;
        EXPECT_FALSE(result.message.isEmpty()) << c.what;
        EXPECT_FALSE(result.informativeText.isEmpty()) << c.what;
        EXPECT_FALSE(rendered) << c.what;
        // Not even the pyramid's folder may be created. The cases share dir, so a leftover would
        // show in the later ones too.
        EXPECT_TRUE(QDir(dir.path()).isEmpty()) << c.what;
    }
}

// Tiles that cannot be written do not make a silent hole: the export still writes what it
// can, page included, and says how many are missing.
TEST(ZoomPyramidExport, FailedTilesAreReported) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("mosaic"));
    // Must come before the export, which then finds the group blocked.
    ASSERT_TRUE(blockTileGroup(folder, 1));
    CroppingRenderer renderer(waves5000());
    ZoomPyramidExportRequest request;
    request.pagePath = dir.filePath(QStringLiteral("mosaic.html"));
    request.width = 5000;
    request.height = 3333;
    ScopedLogCapture log;
    const ZoomPyramidExportResult result = writeZoomPyramidExport(request, renderer.renderer());
    EXPECT_EQ(result.outcome, ZoomPyramidExportResult::Outcome::Failed);
    // The pyramid has 1 + 2 + 6 + 20 + 70 + 280 = 379 tiles in groups of 256 counted from level 0.
    // Group 1 holds the other 123, all of them from level 5.
    EXPECT_EQ(result.tilesFailed, 123);
    EXPECT_TRUE(result.informativeText.contains(QLatin1String("123 of its 379 tiles")))
        << result.informativeText.toStdString();
    EXPECT_TRUE(QFileInfo::exists(request.pagePath));
}
