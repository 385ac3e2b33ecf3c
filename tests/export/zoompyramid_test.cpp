/*
 * Checks how a picture is exported as a pyramid of 256-pixel JPEG tiles, together with a web page
 * that shows it. The PyramidLevels tests pin the arithmetic of the level table with sizes worked
 * out by hand. The ZoomPyramid tests then use that table as the measure for the files on disk, so
 * a wrong table is best looked for in the PyramidLevels tests first. They keep coming back to a
 * size of 5000 x 3333, whose 379 tiles fill one tile group and start a second. The remaining tests
 * cover single tiles, the viewer page and its scripts, and each test that writes files does so in
 * its own QTemporaryDir.
 */
#include "export/ZoomPyramidFunctions.h"
#include "export/ZoomPyramidLevels.h"
#include "export/ZoomPyramidPage.h"
#include "export/ZoomPyramidTiles.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

#include "ZoomPyramidFixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

using namespace tessora;
using namespace tessora::test;

namespace {

// Asks the reader for the size without decoding the picture. A file that is missing or unreadable
// gives an invalid QSize, so it fails the comparison with the expected size.
QSize jpegSize(const QString& path) {
    return QImageReader(path).size();
}

// Builds the relative paths the table implies: the properties file and one tile name for each
// column of each row of each level. The list is sorted because it is compared as a whole with
// filesBelow, where order counts as much as content.
QStringList expectedFiles(const PyramidLevelTable& table) {
    QStringList files{QStringLiteral("ImageProperties.xml")};
    for (int level = 0; level <= table.topLevel; ++level)
        for (qint64 row = 0; row < table.levels[size_t(level)].tilesDown; ++row)
            for (qint64 column = 0; column < table.levels[size_t(level)].tilesAcross; ++column)
                files << table.tileName(level, column, row);
    files.sort();
    return files;
}

} // namespace

// The sides are halved, rounding down, until both fit in 256 pixels, and the number of halvings is
// the top level. For 2055 x 1000 the steps are 1027 x 500, 513 x 250 and 256 x 125, so the top is
// 3. Tile counts are rounded up instead: 1027 x 500 needs 5 x 2 = 10 tiles.
TEST(PyramidLevels, TopLevelAndTilesOfEachLevel) {
    struct Case {
        qint32 width, height, top;
        std::vector<qint64> tiles; // levels 0 to top
        QSize levelZero;
    };
    // The rows sit on the boundaries. A side of 256 still fits one tile and 257 needs a second
    // level, while 513 halves to 256 and stops at level 1. The two 5000 rows swap the sides and
    // must give the same counts. In the last row 2105343 is still 256 after 13 halvings, while the
    // height of 1 has become 0; its empty list skips the tile counts.
    const Case cases[] = {
        {100, 100, 0, {1}, {100, 100}},
        {256, 40, 0, {1}, {256, 40}},
        {257, 100, 1, {1, 2}, {128, 50}},
        {513, 2, 1, {1, 3}, {256, 1}},
        {2055, 1000, 3, {1, 3, 10, 36}, {256, 125}},
        {5000, 3333, 5, {1, 2, 6, 20, 70, 280}, {156, 104}},
        {3333, 5000, 5, {1, 2, 6, 20, 70, 280}, {104, 156}},
        {2105343, 1, 13, {}, {256, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        PyramidLevelTable table;
        EXPECT_EQ(computePyramidLevels(c.width, c.height, table), c.top);
        EXPECT_EQ(table.topLevel, c.top);
        // This is not clamped at zero: 257 x 100 has top level 1 and so a startLevel of -3. Code
        // that uses it as a level has to allow for that.
        EXPECT_EQ(table.startLevel, c.top - 4);
        EXPECT_EQ(QSize(table.levels[0].width, table.levels[0].height), c.levelZero);
        if (c.tiles.empty()) continue;
        // The running sum is also the number of the first tile of each level. For 5000 x 3333 it
        // goes 0, 1, 3, 9, 29, 99 and ends at the total of 379.
        qint64 below = 0;
        for (int level = 0; level <= c.top; ++level) {
            EXPECT_EQ(table.levels[size_t(level)].tilesInLevel, c.tiles[size_t(level)]) << level;
            EXPECT_EQ(table.levels[size_t(level)].tilesBelow, below) << level;
            below += c.tiles[size_t(level)];
        }
        EXPECT_EQ(table.total, below);
    }
}

TEST(PyramidLevels, SidesTheLevelsCannotNumberAreRefused) {
    // 2105344 is 257 * 8192, so after 13 halvings it is still 257, one pixel too long for a tile.
    // It is the first side refused, one above the longest accepted in the test before, and it is
    // tried as width and as height.
    const QSize refused[] = {{0, 10}, {10, 0}, {-5, 100}, {2105344, 10}, {10, 2105344}};
    for (const QSize& size : refused) {
        PyramidLevelTable table;
        EXPECT_EQ(computePyramidLevels(size.width(), size.height(), table), -1) << size.width();
        EXPECT_FALSE(table.isValid());
        EXPECT_EQ(table.total, 0);
    }
}

TEST(PyramidLevels, TileNumbersNamesAndSizes) {
    PyramidLevelTable table;
    computePyramidLevels(5000, 3333, table);
    // Tiles are numbered from the coarsest level up and row by row within a level. Levels 0 to 4
    // hold 99 tiles and level 5 is 20 across, so column 3 of row 8 is 99 + 8 * 20 + 3 = 262. The
    // group in the name is this number divided by 256, rounded down.
    EXPECT_EQ(table.tileIndex(5, 3, 8), 262);
    EXPECT_EQ(table.tileName(5, 3, 8), QStringLiteral("TileGroup1/5-3-8.jpg"));
    EXPECT_EQ(table.tileName(5, 19, 13), QStringLiteral("TileGroup1/5-19-13.jpg"));
    // The last column and row hold what is left over: 5000 - 19 * 256 = 136 and 3333 - 13 * 256 =
    // 5.
    EXPECT_EQ(table.tileSize(5, 19, 13), QSize(136, 5));
    EXPECT_EQ(table.tileName(5, 16, 7), QStringLiteral("TileGroup0/5-16-7.jpg")); // index 255
    EXPECT_EQ(table.tileName(5, 17, 7), QStringLiteral("TileGroup1/5-17-7.jpg")); // index 256
    EXPECT_EQ(table.tileName(0, 0, 0), QStringLiteral("TileGroup0/0-0-0.jpg"));
    EXPECT_EQ(table.tileSize(0, 0, 0), QSize(156, 104));
    EXPECT_EQ(table.tilePath(QStringLiteral("/x/m"), 4, 9, 6),
              QStringLiteral("/x/m/TileGroup0/4-9-6.jpg"));
    EXPECT_TRUE(table.containsTile(5, 19, 13));
    // Level 5 has columns 0 to 19 and rows 0 to 13, so each refused tile here lies one step past a
    // single bound.
    EXPECT_FALSE(table.containsTile(5, 20, 0));
    EXPECT_FALSE(table.containsTile(5, 0, 14));
    EXPECT_FALSE(table.containsTile(6, 0, 0));
    EXPECT_FALSE(table.containsTile(0, -1, 0));
}

// The pyramid on disk is exactly the table: every tile at its size under its name, and
// nothing else. The named tiles are the edges of the levels, where sections end.
TEST(ZoomPyramid, WritesExactlyTheTilesOfTheTable) {
    struct Case {
        QSize size;
        std::map<std::string, QSize> tiles;
    };
    // Edge sizes follow from the halved size of the level, not from the picture. Tile 2-4-1 of the
    // 2055 x 1000 picture lies in a level of 1027 x 500, which leaves 1027 - 1024 = 3 by 500 - 256
    // = 244 pixels.
    const Case cases[] = {
        {{100, 100}, {{"TileGroup0/0-0-0.jpg", {100, 100}}}},
        {{257, 100},
         {{"TileGroup0/0-0-0.jpg", {128, 50}},
          {"TileGroup0/1-0-0.jpg", {256, 100}},
          {"TileGroup0/1-1-0.jpg", {1, 100}}}},
        // The second column of sections is 7 pixels wide.
        {{2055, 1000},
         {{"TileGroup0/3-8-3.jpg", {7, 232}},
          {"TileGroup0/2-4-1.jpg", {3, 244}},
          {"TileGroup0/1-2-0.jpg", {1, 250}},
          {"TileGroup0/0-0-0.jpg", {256, 125}}}},
        {{5000, 3333},
         {{"TileGroup1/5-19-13.jpg", {136, 5}},
          {"TileGroup1/5-3-8.jpg", {256, 256}},
          {"TileGroup0/4-9-6.jpg", {196, 130}},
          {"TileGroup0/1-1-0.jpg", {56, 208}},
          {"TileGroup0/0-0-0.jpg", {156, 104}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << " x " << c.size.height());
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("mosaic"));
        const ArgbBitmap picture = c.size == QSize(5000, 3333)
                                       ? waves5000()
                                       : wavesPicture(c.size.width(), c.size.height());
        const WrittenPyramid pyramid = writeWholePyramid(picture, folder);
        // The count has to include the coarse levels rebuilt from other tiles, or it would fall
        // short of the table's total.
        EXPECT_EQ(pyramid.written, pyramid.table.total);
        EXPECT_EQ(pyramid.failed, 0);

        const QStringList files = filesBelow(folder);
        EXPECT_EQ(files, expectedFiles(pyramid.table));
        for (const QString& file : files) {
            if (!file.endsWith(QLatin1String(".jpg"))) continue;
            // The name is level-column-row, the order tileSize takes its arguments in. The
            // assertion on three parts keeps the indexing below within the list.
            const QStringList parts = QFileInfo(file).baseName().split(QLatin1Char('-'));
            ASSERT_EQ(parts.size(), 3) << file.toStdString();
            EXPECT_EQ(jpegSize(QDir(folder).filePath(file)),
                      pyramid.table.tileSize(parts[0].toInt(), parts[1].toInt(), parts[2].toInt()))
                << file.toStdString();
        }
        // The table comes from the code under test, so these sizes worked out by hand check the
        // files independently of it.
        for (const auto& [name, size] : c.tiles)
            EXPECT_EQ(jpegSize(QDir(folder).filePath(QString::fromStdString(name))), size) << name;
        // This has to happen inside the loop body, because the temporary folder is removed when
        // `dir` goes out of scope at the end of each pass.
        keepTestOutputFolder(
            QStringLiteral("zoompyramid-%1x%2").arg(c.size.width()).arg(c.size.height()), folder);
    }
}

TEST(ZoomPyramid, TileGroupsHoldAtMost256Tiles) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("mosaic"));
    writeWholePyramid(waves5000(), folder);
    // Group 0 takes the numbers 0 to 255: the 99 tiles of levels 0 to 4 and the first 157 of level
    // 5. The other 379 - 256 = 123 go to group 1.
    EXPECT_EQ(QDir(folder + QStringLiteral("/TileGroup0")).entryList(QDir::Files).size(), 256);
    EXPECT_EQ(QDir(folder + QStringLiteral("/TileGroup1")).entryList(QDir::Files).size(), 123);
    EXPECT_EQ(fileBytes(folder + QStringLiteral("/ImageProperties.xml")),
              QByteArray("<IMAGE_PROPERTIES WIDTH=\"5000\" HEIGHT=\"3333\" NUMTILES=\"379\" "
                         "NUMIMAGES=\"1\" VERSION=\"1.8\" TILESIZE=\"256\" />"));
}

// Each level is the picture scaled to the level's size, cut into tiles: every tile is
// compared with the same crop of the picture scaled by Qt. JPEG at quality 80 alone costs
// this picture from 45 dB at full size to 28 dB at level 0, where its waves are a few
// pixels long, so each tile must come within 1.5 dB of that crop encoded once at the same
// quality (the coarse levels pay a little for each generation they are rebuilt from), and
// the level below the top, cut from the sections, must stay above 38 dB. A tile of a wrong
// place, scale or level falls far below either (under 20 dB).
TEST(ZoomPyramid, EveryLevelMatchesTheScaledPicture) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("mosaic"));
    const WrittenPyramid pyramid = writeWholePyramid(waves5000(), folder);
    const PyramidLevelTable& table = pyramid.table;
    for (int level = table.topLevel; level >= 0; --level) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        const PyramidLevel& l = table.levels[size_t(level)];
        // A level shows the part of the picture its halvings keep (the odd pixels they drop
        // are left out), at exactly 1 / 2^n.
        const int n = table.topLevel - level;
        // At level 0, n is 5 and the part copied is 4992 x 3328, without the last 8 columns and 5
        // rows. Scaling the whole 5000 x 3333 instead would shift the reference slightly against
        // the tiles.
        const QImage scaled =
            waves5000()
                .qImage()
                .copy(0, 0, l.width << n, l.height << n)
                .scaled(l.width, l.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (qint64 row = 0; row < l.tilesDown; ++row)
            for (qint64 column = 0; column < l.tilesAcross; ++column) {
                const QImage tile(table.tilePath(folder, level, column, row));
                // A tile that does not load ends the test here, since the crop below takes its
                // size from the tile.
                ASSERT_FALSE(tile.isNull());
                const QImage crop =
                    scaled.copy(int(column) * 256, int(row) * 256, tile.width(), tile.height());
                // The reference crop goes through one encoding and decoding of its own, which
                // shows how much JPEG alone costs this particular piece of the picture.
                const QImage once = QImage::fromData(*encodeJpeg(
                    ArgbBitmap::adopt(crop.convertToFormat(QImage::Format_ARGB32_Premultiplied)),
                    crop.rect(), kPyramidJpegQuality, nullptr));
                const double quality = psnr(tile, crop);
                // If one encoding brings the crop to 28 dB, the tile has to be above 26.5 dB.
                // Measuring against the tile's own crop lets one margin serve all levels.
                EXPECT_GT(quality, psnr(once, crop) - 1.5) << column << ", " << row;
                if (level == table.topLevel - 1) {
                    EXPECT_GT(quality, 38.0) << column << ", " << row;
                }
            }
    }
}

TEST(ZoomPyramid, FilesDoNotDependOnTheThreadCount) {
    QTemporaryDir dir;
    // Keyed by thread count and then by path relative to the export folder, so that pyramids
    // written to different folders can be compared directly.
    std::map<int, std::map<QString, QByteArray>> pyramids;
    for (int threads : {1, 3, 0}) {
        const QString folder = dir.filePath(QStringLiteral("t%1").arg(threads));
        writeWholePyramid(waves5000(), folder, threads);
        for (const QString& file : filesBelow(folder))
            pyramids[threads][file] = fileBytes(QDir(folder).filePath(file));
    }
    // 379 tiles and ImageProperties.xml. Without this check, exports that wrote nothing at all
    // would compare equal below.
    EXPECT_EQ(pyramids[1].size(), 380u);
    EXPECT_TRUE(pyramids[1] == pyramids[3]);
    EXPECT_TRUE(pyramids[1] == pyramids[0]);
}

// A tile that cannot be written is logged and counted, and the rest of the pyramid is
// still made. Here a file stands where the second tile group's folder must go.
TEST(ZoomPyramid, FailedTilesAreCountedAndThePyramidGoesOn) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("mosaic"));
    // The obstacle must be in place before the export starts; without it no tile would fail and
    // the counts below would mean nothing.
    ASSERT_TRUE(blockTileGroup(folder, 1));

    ScopedLogCapture log;
    const WrittenPyramid pyramid = writeWholePyramid(waves5000(), folder);
    // These are the tiles numbered 256 to 378, all of group 1. With the 256 written they add up to
    // 379, so a failed tile is not counted as written too.
    EXPECT_EQ(pyramid.failed, 123);
    EXPECT_EQ(pyramid.written, 256);
    EXPECT_TRUE(log.contains(QStringLiteral("writeJPEGTile: cannot create the folder")));
    // The coarsest tile is there only if building went on down to level 0 after the failures.
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/TileGroup0/0-0-0.jpg")));
}

// A coarser tile is made from the four below it; one that cannot be read leaves its
// quarter black, and the others are still in their places.
TEST(ZoomPyramid, UnreadableChildLeavesItsQuarterBlack) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("mosaic"));
    // All four quadrants have the same light grey, so a dark area in a coarser tile cannot come
    // from the picture itself.
    const ArgbBitmap picture = quadrantsPicture(
        5000, 3333,
        {qRgb(250, 250, 250), qRgb(250, 250, 250), qRgb(250, 250, 250), qRgb(250, 250, 250)});
    PyramidLevelTable table;
    computePyramidLevels(5000, 3333, table);
    ZoomPyramidWriter writer(table, folder);
    writeSections(writer, picture);
    // The tiles must be finished before one is removed; a write still under way could put the file
    // back.
    writer.waitForTiles();
    // That the removal succeeds also shows that level 2 is on disk before buildLowerPyramidLevels
    // runs. Level 1 is then built from the level 2 files, which is why the gap shows there.
    ASSERT_TRUE(QFile::remove(table.tilePath(folder, 2, 1, 0)));

    ScopedLogCapture log;
    writer.buildLowerPyramidLevels();
    EXPECT_TRUE(log.contains(QStringLiteral("buildLowerPyramidLevels: unable to create image")));
    // Tile 1-0-0 is made from columns 0 and 1 and rows 0 and 1 of level 2, each halved. The
    // removed tile, column 1 of row 0, covers x 128 to 255 and y 0 to 127, where the point (200,
    // 50) lies. The lower children are only 160 pixels high, hence the height of 128 + 80 = 208.
    const QImage tile(table.tilePath(folder, 1, 0, 0));
    ASSERT_EQ(tile.size(), QSize(256, 208));
    const auto grey = [&](int x, int y) { return qGray(tile.pixel(x, y)); };
    EXPECT_LT(grey(200, 50), 10); // the missing child's quarter
    EXPECT_GT(grey(50, 50), 240); // its neighbours
    EXPECT_GT(grey(200, 170), 240);
    EXPECT_GT(grey(50, 170), 240);
}

TEST(ZoomPyramid, ASecondPyramidReplacesTilesOfTheSameNameAndLeavesOthers) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("mosaic"));
    writeWholePyramid(waves5000(), folder);
    // This picture has a single tile, with the same name as level 0 of the first export. The size
    // tells them apart: 156 x 104 before, 100 x 100 after.
    writeWholePyramid(wavesPicture(100, 100), folder);
    EXPECT_EQ(jpegSize(folder + QStringLiteral("/TileGroup0/0-0-0.jpg")), QSize(100, 100));
    // This tile belongs to the first export only, so the second one did not clear the folder.
    EXPECT_EQ(jpegSize(folder + QStringLiteral("/TileGroup1/5-19-13.jpg")), QSize(136, 5));
    // Nothing but tiles and the properties: no temporary files are left behind.
    const QRegularExpression named(
        QStringLiteral("^(TileGroup\\d+/\\d+-\\d+-\\d+\\.jpg|ImageProperties\\.xml)$"));
    for (const QString& file : filesBelow(folder))
        EXPECT_TRUE(named.match(file).hasMatch()) << file.toStdString();
}

// Tiles keep only colour: alpha is dropped and the colour bytes stay as they are, and the
// file is a baseline JPEG of three components.
TEST(WriteJpegTile, BaselineRgbWithAlphaDropped) {
    QTemporaryDir dir;
    ArgbBitmap bitmap = ArgbBitmap::create(32, 16);
    bitmap.qImage();
    // The fill treats the pixels as one run of 512 words, which holds only while rows have no
    // padding, at 32 * 4 = 128 bytes each. Keep this in mind when changing the width.
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    for (int i = 0; i < 32 * 16; ++i)
        words[i] = qRgba(100, 50, 25, 128); // premultiplied: colour below alpha
    const QString path = dir.filePath(QStringLiteral("a/b/tile.jpg"));
    // Whatever stood at the path is replaced whole.
    QDir().mkpath(dir.filePath(QStringLiteral("a/b")));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, 'x'));
    old.close();

    ASSERT_TRUE(writeJPEGTile(bitmap, path, 80));
    const QByteArray bytes = fileBytes(path);
    // FF C0 is the JPEG marker that opens a baseline frame, and FF C2 the one for a progressive
    // frame.
    const qsizetype sof = bytes.indexOf(QByteArray("\xff\xc0", 2));
    ASSERT_GT(sof, 0) << "no baseline frame";
    EXPECT_EQ(bytes.indexOf(QByteArray("\xff\xc2", 2)), -1) << "progressive frame";
    // After the marker come two bytes of length, one of precision, two of height and two of width,
    // so the component count is at offset 9.
    EXPECT_EQ(quint8(bytes[sof + 9]), 3) << "components";
    const QImage decoded(path);
    ASSERT_EQ(decoded.size(), QSize(32, 16));
    const QRgb pixel = decoded.pixel(16, 8);
    // The stored bytes must come back as they were. Dividing by alpha would turn the red of 100
    // into 100 * 255 / 128, about 199, far outside the tolerance of 3 left for JPEG loss.
    EXPECT_NEAR(qRed(pixel), 100, 3);
    EXPECT_NEAR(qGreen(pixel), 50, 3);
    EXPECT_NEAR(qBlue(pixel), 25, 3);
}

TEST(WriteJpegTile, FailuresAreLoggedAndReported) {
    QTemporaryDir dir;
    // An empty file named "plain" stands where the first case needs a folder.
    QFile file(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const ArgbBitmap bitmap = wavesPicture(8, 8);
    struct Case {
        const char* what;
        ArgbBitmap bitmap;
        QString path;
        const char* logged;
    };
    // Each row fails at a different point and so logs a different message: making the folder,
    // opening the output, putting the file in place, and having no picture at all. The
    // 300-character name is beyond the 255 bytes that common Linux file systems allow.
    const Case cases[] = {
        {"folder is a file", bitmap, dir.filePath(QStringLiteral("plain/tile.jpg")),
         "writeJPEGTile: cannot create the folder"},
        {"name too long", bitmap, dir.filePath(QString(300, QLatin1Char('n'))),
         "writeJPEGTile: Failed to open output file"},
        {"path is a folder", bitmap, dir.path(), "writeJPEGTile: cannot write"},
        {"no picture", ArgbBitmap(), dir.filePath(QStringLiteral("t.jpg")),
         "writeJPEGTile: no picture"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each row, so that a message logged for an earlier one cannot satisfy
        // a later one.
        ScopedLogCapture log;
        EXPECT_FALSE(writeJPEGTile(c.bitmap, c.path, 80)) << c.what;
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << c.what;
    }
    // A failed write leaves no temporary file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("plain")});
}

TEST(ZoomPyramidPage, LinesCarryTheSizesAndTheFolder) {
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("out/mosaic.html"));
    // Nothing in this test makes the "out" folder, so success means the page writer makes it. The
    // folder is passed as a full path, but the page must refer to it by its last part, relative to
    // itself.
    ASSERT_TRUE(writeLeafletHTMLPage(page, dir.filePath(QStringLiteral("out/mosaic")), 5000, 3333));
    const QByteArray bytes = fileBytes(page);
    // With a newline at the end, the split below would give an empty extra line and the count
    // would be 77.
    EXPECT_FALSE(bytes.endsWith('\n'));
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 76);
    const std::map<int, const char*> expected = {
        {1, "<!doctype html>"},
        {6, "<link rel=\"stylesheet\" href=\"mosaic/scripts/leaflet.css\" />"},
        {7, "<!--[if lte IE 8]>"},
        {8, "<link rel=\"stylesheet\" href=\"mosaic/scripts/leaflet.ie.css\" />"},
        {9, "<![endif]-->"},
        {11, " width: 720px; height: 480px;"},
        {18, "\tbox-shadow: 0 0 15px rgba(0,0,0,0.2);"},
        {30, "Interactive Tessora mosaic: 5000 x 3333 pixels&nbsp;&nbsp;&nbsp;&nbsp;<input type = "
             "'checkbox' id = 'keepZoom' />Lock zoom level</p>"},
        {31, "<p>Col: <input id='inputCol' onkeydown=\"if (event.keyCode == 13) goToRowCol();\" "
             "onKeyUp=\"this.value = this.value.replace (/\\D/, '');\" size=10> "
             "pixels&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"},
        {39, "<script src=\"mosaic/scripts/leaflet.js\"></script>"},
        {40, "<script type=\"text/javascript\" "
             "src=\"mosaic/scripts/L.TileLayer.Zoomify.js\"></script>"},
        {45, "var numCols = 5000 ;"},
        {46, "var numRows = 3333 ;"},
        {47, "var pixelHeight = 3333 ;"},
        {48, "var pixelWidht = 5000 ;"},
        {50, "        L.tileLayer.zoomify('mosaic/', {"},
        {51, "           width:5000,"},
        {52, "           height:3333,"},
        {53, "           tolerance: 0.8,"},
        {55, "           }).addTo(map);"},
        {67, "\tvar coordinate = map.unproject([pixelWidht/numCols*(UICol), "
             "pixelHeight/numRows*(UIRow)], maxMapZoom);"},
        {71, "\t\tmap.setView(coordinate, maxMapZoom) ;"},
        {76, "</HTML>"},
    };
    for (const auto& [number, text] : expected)
        EXPECT_EQ(lines[number - 1], QString::fromUtf8(text)) << "line " << number;
    EXPECT_TRUE(lines[53].startsWith(QLatin1String("           attribution: '")));
    EXPECT_TRUE(lines[53].contains(QLatin1String("Tessora")));
}

// The folder name stands in HTML attributes, in a script string and in URLs: it goes in
// percent-encoded, so no quote, bracket or '#' of the name reaches the page.
TEST(ZoomPyramidPage, FolderNameIsEscaped) {
    QTemporaryDir dir;
    const QString name = QStringLiteral("it's \"my\" <mosaic> & #1%");
    const QString page = dir.filePath(name + QStringLiteral(".html"));
    ASSERT_TRUE(writeLeafletHTMLPage(page, dir.filePath(name), 100, 100));
    const QString text = QString::fromUtf8(fileBytes(page));
    // The percent sign of the name becomes %25 itself; left alone, it could be read as the start
    // of an escape.
    const QString encoded = QStringLiteral("it%27s%20%22my%22%20%3Cmosaic%3E%20%26%20%231%25");
    // The five places are the two style sheets, the two scripts and the tile address given to the
    // zoomify layer.
    EXPECT_EQ(text.count(encoded), 5);
    EXPECT_FALSE(text.contains(QLatin1String("<mosaic>")));
    EXPECT_FALSE(text.contains(QLatin1String("it's")));
}

TEST(ZoomPyramidPage, ViewerScriptsAreCopiedOnceAndKept) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("mosaic"));
    ASSERT_TRUE(copyViewerScripts(folder));
    const QString scripts = folder + QStringLiteral("/scripts/");
    for (const char* name :
         {"leaflet.css", "leaflet.ie.css", "leaflet.js", "L.TileLayer.Zoomify.js"})
        EXPECT_GT(QFileInfo(scripts + QLatin1String(name)).size(), 100) << name;
    // The copy is compared with the system's own Leaflet, so this test needs it installed at that
    // path.
    EXPECT_EQ(fileBytes(scripts + QStringLiteral("leaflet.js")),
              fileBytes(QStringLiteral("/usr/share/javascript/leaflet/leaflet.min.js")));
    // Installed files are often read-only for ordinary users; the copies must not be, so that the
    // user can edit them as the next step does.
    EXPECT_TRUE(QFileInfo(scripts + QStringLiteral("leaflet.css")).isWritable());

    // An existing scripts folder is the user's: a second export leaves it as it is.
    QFile changed(scripts + QStringLiteral("leaflet.css"));
    ASSERT_TRUE(changed.open(QIODevice::WriteOnly | QIODevice::Truncate));
    changed.write("/* mine */");
    changed.close();
    // Finding the folder already there counts as success, although nothing is copied.
    ASSERT_TRUE(copyViewerScripts(folder));
    EXPECT_EQ(fileBytes(scripts + QStringLiteral("leaflet.css")), QByteArray("/* mine */"));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("scripts")});
}

TEST(ZoomPyramidPage, FolderIsThePagePathWithoutItsExtension) {
    // Only the last extension is cut, so "my.mosaic.html" keeps its first dot. An empty result
    // means no usable folder: "/x/mosaic" would give the page's own path, "/x/.html" has no name
    // left, and "/x/...html" would leave "..", the parent folder.
    const std::pair<const char*, const char*> cases[] = {
        {"/x/mosaic.html", "/x/mosaic"},
        {"/x/my.mosaic.html", "/x/my.mosaic"},
        {"/x y/it's.html", "/x y/it's"},
        {"/x/mosaic", ""},
        {"/x/.html", ""},
        {"/x/...html", ""},
    };
    for (const auto& [page, folder] : cases)
        EXPECT_EQ(zoomPyramidFolderForPage(QString::fromUtf8(page)), QString::fromUtf8(folder))
            << page;
}
