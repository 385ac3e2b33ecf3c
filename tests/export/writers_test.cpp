/*
 * Checks the TIFF, raw RGB and flat Photoshop writers down to single bytes, along with the
 * ExportFile they write through. The usual order is to create the file, write a header or reserve
 * the length, which gives the file its full size, and then place blocks or fill rectangles at
 * offsets computed from the picture's sides. Expected bytes are worked out independently, and
 * tiffinfo, Pillow, psd-tools and ImageMagick then read samples of the same files. The last tests
 * cover offsets beyond 2 GiB and failures, which an ExportFile remembers until it is closed or
 * committed.
 */
#include "export/ExportFile.h"
#include "export/PsbWriter.h"
#include "export/TiffWriter.h"
#include "support/TestSupport.h"
#include "WriterFixtures.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace tessora {
namespace {

using test::be16;
using test::be32;
using test::byteAt;
using test::le16;
using test::le32;
using test::readWholeFile;
using test::TestBlock;

// One TIFF directory entry. The last member is the raw 32-bit field, which holds the value itself
// when it fits into four bytes and otherwise the file offset where the data stands.
struct Entry {
    quint32 tag, type, count, value;
};

// Bytes 4 to 7 give the offset of the directory, which starts with a 16-bit count followed by
// entries of 12 bytes. With a directory at 35 the first entry is at 37 and the second at 49.
std::vector<Entry> directoryEntries(const QByteArray& file) {
    const qint64 at = le32(file, 4);
    std::vector<Entry> entries;
    for (quint32 i = 0; i < le16(file, at); ++i) {
        // A 16-bit value stands in the low half of the value field in little-endian order, so
        // reading all 32 bits gives it unchanged as long as the rest is zero.
        const qint64 e = at + 2 + 12 * i;
        entries.push_back({le16(file, e), le16(file, e + 2), le32(file, e + 4), le32(file, e + 8)});
    }
    return entries;
}

class WriterTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    // GoogleTest makes a new fixture for each test, so each starts with an empty folder that goes
    // away with it.
    QTemporaryDir dir;
};

// --- TIFF layout ------------------------------------------------------------------

TEST_F(WriterTest, OnePixelTiffsHaveTheDocumentedLayout) {
    for (int p : {3, 4}) {
        SCOPED_TRACE(p);
        const QString name =
            p == 3 ? QStringLiteral("one-rgb.tif") : QStringLiteral("one-rgba.tif");
        ExportFile file;
        ASSERT_TRUE(file.create(path(name)));
        ASSERT_TRUE(p == 3 ? writeRgbTiffHeader(file, 1, 1, 300, 1)
                           : writeRgbaTiffHeader(file, 1, 1, 300, 1));
        ASSERT_TRUE(file.close());
        const QByteArray b = readWholeFile(path(name));
        test::keepTestOutput(name, b);

        // For RGB this is 221 bytes up to the bit depths, then 6 for them, 16 for two resolutions
        // and 8 for the strip offset and size, 251 in all. RGBA has one more entry and one more
        // sample: 234 + 8 + 16 + 8 = 266.
        ASSERT_EQ(b.size(), p == 3 ? 251 : 266);
        EXPECT_EQ(b.left(4), QByteArray("II\x2a\x00", 4));
        EXPECT_EQ(le32(b, 4), quint32(32 + p)); // the directory right after the pixels
        // The length of 24 takes in the terminating zero, which TIFF counts as part of a text; the
        // entry for tag 305 below expects the same count.
        EXPECT_EQ(b.mid(8, 24), QByteArray("Tessora mosaic exporter", 24));
        // Where the bit depths start: 32 bytes before the pixels, p pixel bytes, 2 for the entry
        // count, 12 for each entry and 4 for the offset of a next directory. For RGB that is 32 +
        // 3 + 2 + 180 + 4 = 221.
        const qint64 bits = 32 + p + 2 + 12 * (p == 3 ? 15 : 16) + 4;
        // The rows are tag, type, count and value, in the ascending tag order that TIFF demands.
        // Type 3 is a 16-bit number, 4 a 32-bit one, 5 a fraction and 2 text.
        const std::vector<Entry> expected = {
            {256, 3, 1, 1},
            {257, 3, 1, 1},
            {258, 3, quint32(p), quint32(bits)},
            {259, 3, 1, 1},
            {262, 3, 1, 2},
            {273, 4, 1, 32}, // one strip: its offset and size stand in the entries
            {274, 3, 1, 1},
            {277, 3, 1, quint32(p)},
            {278, 3, 1, 1},
            {279, 4, 1, quint32(p)},
            {282, 5, 1, quint32(bits + 2 * p)},
            {283, 5, 1, quint32(bits + 2 * p + 8)},
            {284, 3, 1, 1},
            {296, 3, 1, 1},
            {305, 2, 24, 8},
        };
        std::vector<Entry> entries = directoryEntries(b);
        if (p == 4) {
            ASSERT_EQ(entries.size(), 16u);
            EXPECT_EQ(entries.back().tag, 338u); // ExtraSamples: associated alpha
            EXPECT_EQ(entries.back().value, 1u);
            // With the additional last entry gone, both forms are compared with the same table.
            entries.pop_back();
        }
        ASSERT_EQ(entries.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].tag);
            EXPECT_EQ(entries[i].tag, expected[i].tag);
            EXPECT_EQ(entries[i].type, expected[i].type);
            EXPECT_EQ(entries[i].count, expected[i].count);
            EXPECT_EQ(entries[i].value, expected[i].value);
        }
        for (int i = 0; i < p; ++i)
            EXPECT_EQ(le16(b, bits + 2 * i), 8u);
        // A resolution is stored as a fraction, here 300 over 1.
        EXPECT_EQ(le32(b, bits + 2 * p), 300u);
        EXPECT_EQ(le32(b, bits + 2 * p + 4), 1u);
        // The strip arrays are written even for a single row, although the entries then hold the
        // offset and size directly.
        EXPECT_EQ(le32(b, bits + 2 * p + 16), 32u);        // StripOffsets
        EXPECT_EQ(le32(b, bits + 2 * p + 20), quint32(p)); // StripByteCounts
    }
}

TEST_F(WriterTest, TiffSizesOffsetsAndSideTypes) {
    struct Row {
        qint64 width, height;
        int p;
        qint64 size, directory;
        quint32 widthType, heightType;
    };
    // The fixed part is 240 bytes for RGB and 254 for RGBA, and each row adds 8 for its strip
    // offset and size. The first picture gives 240 + 27 + 24 = 291. A side up to 65535 fits type
    // 3; 70000 needs type 4.
    const Row rows[] = {
        {3, 3, 3, 291, 59, 3, 3}, // an odd directory offset, no padding
        {65535, 1, 3, 240 + 3 * 65535 + 8, 32 + 3 * 65535, 3, 3},
        {70000, 1, 3, 240 + 3 * 70000 + 8, 32 + 3 * 70000, 4, 3},
        {2, 70000, 4, 254 + 8 * 70000 + 8 * 70000, 32 + 8 * 70000, 3, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << " x " << row.height << " x " << row.p);
        EXPECT_EQ(streamingTiffFileSize(row.width, row.height, row.p), row.size);
        ExportFile file;
        ASSERT_TRUE(file.create(path(QStringLiteral("sizes.tif"))));
        ASSERT_TRUE(row.p == 3 ? writeRgbTiffHeader(file, row.width, row.height, 300, 1)
                               : writeRgbaTiffHeader(file, row.width, row.height, 300, 1));
        ASSERT_TRUE(file.close());
        const QByteArray b = readWholeFile(path(QStringLiteral("sizes.tif")));
        // No pixel has been placed yet, so the header alone must bring the file to its final
        // length.
        ASSERT_EQ(b.size(), row.size);
        EXPECT_EQ(le32(b, 4), quint32(row.directory));
        const std::vector<Entry> e = directoryEntries(b);
        EXPECT_EQ(e[0].type, row.widthType);
        EXPECT_EQ(e[0].value, quint32(row.width));
        EXPECT_EQ(e[1].type, row.heightType);
        EXPECT_EQ(e[1].value, quint32(row.height));
        // With a single row these entries hold the strip's own offset and size instead of the
        // places of two arrays, so there is nothing to follow. Entries 5 and 9 are tags 273 and
        // 279.
        if (row.height > 1) {
            // One strip per row, every row in its place.
            const qint64 offsets = e[5].value, counts = e[9].value;
            EXPECT_EQ(counts, offsets + 4 * row.height);
            // The array of strip sizes follows the offsets directly and ends the file.
            EXPECT_EQ(counts + 4 * row.height, row.size);
            for (qint64 i : {qint64(0), qint64(1), row.height - 1}) {
                // In the 3 x 3 RGB picture a row takes 9 bytes, so the strips start at 32, 41 and
                // 50.
                EXPECT_EQ(le32(b, offsets + 4 * i), quint32(32 + i * row.p * row.width));
                EXPECT_EQ(le32(b, counts + 4 * i), quint32(row.p * row.width));
            }
        }
        if (row.width == 70000) test::keepTestOutput(QStringLiteral("wide-70000x1.tif"), b);
    }
}

TEST_F(WriterTest, TiffFilesThatWouldReachFourGibibytesAreRefusedUnwritten) {
    // 248 + 3 W bytes for one RGB row: the last width below 4 GiB and the first above.
    EXPECT_TRUE(streamingTiffCanHold(1431655682, 1, 3));
    // 248 + 3 x 1431655682 is 4294967294, two below 2^32, while one more pixel gives 4294967297.
    EXPECT_FALSE(streamingTiffCanHold(1431655683, 1, 3));
    // Here the pixels alone take exactly 2^32 bytes, before any header.
    EXPECT_FALSE(streamingTiffCanHold(32768, 32768, 4));
    EXPECT_FALSE(streamingTiffCanHold(0, 10, 3));
    ExportFile file;
    ASSERT_TRUE(file.create(path(QStringLiteral("huge.tif"))));
    EXPECT_FALSE(writeRgbaTiffHeader(file, 32768, 32768, 300, 1));
    // The refusal comes before anything is written and is not a failed write, so closing still
    // succeeds and the file stays empty.
    ASSERT_TRUE(file.close());
    EXPECT_EQ(QFileInfo(path(QStringLiteral("huge.tif"))).size(), 0);
}

// --- Placing and filling, the same clipping for every file ------------------------------

struct FileKind {
    const char* name;
    int pixelBytes; // bytes of one pixel in the file (1 for the planar Photoshop file)
    // Brings a new file to its full length for a picture of the given width and height; placing
    // comes after it.
    std::function<bool(ExportFile&, qint64, qint64)> prepare;
    // Takes the picture's width and height, then the block's left and top position, which may be
    // negative or past the edge.
    std::function<bool(ExportFile&, qint64, qint64, qint64, qint64, const RgbaBlock&)> place;
    // Offset of sample k of the pixel at (x, y).
    std::function<qint64(qint64 w, qint64 h, qint64 x, qint64 y, int k)> offset;
    // How many samples of a block's pixel the file keeps. The files with 3 drop the alpha.
    int samples;
};

// The order matters: other tests take the last kind as the Photoshop file and expect the pixel
// lines in this sequence.
std::vector<FileKind> fileKinds() {
    // In a 10 x 7 picture the green sample of pixel (2, 1) is at 32 + 12 x 3 + 1 = 69 in the RGB
    // TIFF, but at 44 + 70 + 12 = 126 in the Photoshop file, where each colour has its own plane.
    return {
        {"rgb.tif", 3,
         [](ExportFile& f, qint64 w, qint64 h) { return writeRgbTiffHeader(f, w, h, 300, 1); },
         placeTileInRgbTiff,
         [](qint64 w, qint64, qint64 x, qint64 y, int k) { return 32 + (y * w + x) * 3 + k; }, 3},
        {"rgba.tif", 4,
         [](ExportFile& f, qint64 w, qint64 h) { return writeRgbaTiffHeader(f, w, h, 300, 1); },
         placeTileInRgbaTiff,
         [](qint64 w, qint64, qint64 x, qint64 y, int k) { return 32 + (y * w + x) * 4 + k; }, 4},
        {"raw.rgb", 3, reserveRawRgbFile, placeTileInRawRgb,
         [](qint64 w, qint64, qint64 x, qint64 y, int k) { return (y * w + x) * 3 + k; }, 3},
        {"flat.psb", 1,
         [](ExportFile& f, qint64 w, qint64 h) { return writeFlatPsbHeader(f, w, h) == 44; },
         placeTileInFlatPsb,
         [](qint64 w, qint64 h, qint64 x, qint64 y, int k) { return 44 + k * w * h + y * w + x; },
         3},
    };
}

TEST_F(WriterTest, BlocksAreClippedToThePictureInEveryFile) {
    constexpr qint64 W = 10, H = 7;
    const TestBlock block(4, 3, 200);
    struct Placement {
        qint64 x, y;
    };
    // Inside, over each edge, a corner, wholly outside on each side, and the block wider
    // than a small picture is tested below.
    const Placement placements[] = {{2, 1}, {-2, 2}, {8, 1},  {3, -2}, {3, 5}, {-3, -2},
                                    {8, 5}, {10, 0}, {-4, 0}, {0, 7},  {0, -3}};
    for (const FileKind& kind : fileKinds()) {
        for (const Placement& at : placements) {
            SCOPED_TRACE(testing::Message() << kind.name << " at " << at.x << ", " << at.y);
            const QString name = path(QString::fromLatin1(kind.name));
            ExportFile file;
            ASSERT_TRUE(file.create(name));
            ASSERT_TRUE(kind.prepare(file, W, H));
            ASSERT_TRUE(file.close());
            const QByteArray before = readWholeFile(name);
            const qint64 pixels = W * H;
            // The cases are told apart by what the kind reveals: four samples, one byte per pixel,
            // or a first sample at offset 0. With 70 pixels the raw file has 210 bytes and the
            // Photoshop file 254.
            const qint64 size = kind.samples == 4                 ? streamingTiffFileSize(W, H, 4)
                                : kind.pixelBytes == 1            ? 44 + 3 * pixels
                                : kind.offset(W, H, 0, 0, 0) == 0 ? 3 * pixels // no header at all
                                                                  : streamingTiffFileSize(W, H, 3);
            EXPECT_EQ(before.size(), size);
            // The prepared bytes go into a second file through a new creation, so placing cannot
            // lean on anything remembered from writing the header; the picture's sides are passed
            // in again.
            ASSERT_TRUE(file.create(name + QStringLiteral(".2")));
            ASSERT_TRUE(file.writeAt(0, before.constData(), before.size()));
            // A block wholly outside the picture counts as success and must change nothing.
            ASSERT_TRUE(kind.place(file, W, H, at.x, at.y, block.view()));
            ASSERT_TRUE(file.close());
            const QByteArray after = readWholeFile(name + QStringLiteral(".2"));
            ASSERT_EQ(after.size(), before.size());

            // Starting from the untouched bytes means that a stray write anywhere, header and
            // strip arrays included, shows up as a difference.
            QByteArray expected = before;
            for (int r = 0; r < block.height; ++r)
                for (int c = 0; c < block.width; ++c) {
                    const qint64 x = at.x + c, y = at.y + r;
                    // Without clipping, columns would wrap: at x = 8 the third column of the block
                    // has x = 10, whose offset is that of column 0 in the next row.
                    if (x < 0 || y < 0 || x >= W || y >= H) continue;
                    for (int k = 0; k < kind.samples; ++k)
                        expected[qsizetype(kind.offset(W, H, x, y, k))] =
                            char(block.pixel(c, r)[k]);
                }
            EXPECT_EQ(after, expected);
        }
    }
}

TEST_F(WriterTest, BlocksWiderThanThePictureAndRectFills) {
    // A 2 x 2 picture under a 5 x 4 block placed with negative x and y, and fills of the
    // whole picture and of a clipped part.
    const TestBlock block(5, 4);
    const QString rgb = path(QStringLiteral("fill.tif")), psb = path(QStringLiteral("fill.psb"));
    ExportFile tiff, flat;
    ASSERT_TRUE(tiff.create(rgb) && flat.create(psb));
    ASSERT_TRUE(writeRgbTiffHeader(tiff, 2, 2, 300, 1));
    ASSERT_EQ(writeFlatPsbHeader(flat, 2, 2), 44);
    // Shifted by (-1, -2), the picture shows columns 1 and 2 of the block's rows 2 and 3.
    ASSERT_TRUE(placeTileInRgbTiff(tiff, 2, 2, -1, -2, block.view()));
    ASSERT_TRUE(placeTileInFlatPsb(flat, 2, 2, -1, -2, block.view()));
    // Both files are still open here, so the placed bytes must have reached the file by the time
    // each call returns.
    const QByteArray t1 = readWholeFile(rgb), p1 = readWholeFile(psb);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int k = 0; k < 3; ++k) {
                const quint32 want = block.pixel(x + 1, y + 2)[k];
                EXPECT_EQ(byteAt(t1, 32 + (y * 2 + x) * 3 + k), want);
                // Planes are 4 bytes apart in a 2 x 2 picture, which puts the green of (1, 0) at
                // 44 + 4 + 1 = 49.
                EXPECT_EQ(byteAt(p1, 44 + k * 4 + y * 2 + x), want);
            }

    ASSERT_TRUE(fillRgbTiffRect(tiff, 2, 2, 0, 0, 2, 2, 255, 255, 255));
    // The rectangle starts at (1, -5) and is 9 wide and 6 high, so it covers rows -5 to 0 and
    // columns 1 to 9.
    ASSERT_TRUE(fillRgbTiffRect(tiff, 2, 2, 1, -5, 9, 6, 10, 20, 30)); // only (1, 0) is on it
    ASSERT_TRUE(fillFlatPsbRect(flat, 2, 2, 0, 0, 2, 2, 255, 255, 255));
    ASSERT_TRUE(fillFlatPsbRect(flat, 2, 2, 1, -5, 9, 6, 10, 20, 30));
    ASSERT_TRUE(tiff.close() && flat.close());
    const QByteArray t2 = readWholeFile(rgb), p2 = readWholeFile(psb);
    const quint32 colour[3] = {10, 20, 30};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int k = 0; k < 3; ++k) {
                const quint32 want = (x == 1 && y == 0) ? colour[k] : 255;
                EXPECT_EQ(byteAt(t2, 32 + (y * 2 + x) * 3 + k), want);
                EXPECT_EQ(byteAt(p2, 44 + k * 4 + y * 2 + x), want);
            }
    // 12 bytes of pixels, and two rows with 8 bytes each for strip offset and size.
    EXPECT_EQ(t2.size(), 240 + 12 + 16);
    EXPECT_EQ(p2.size(), 44 + 12);
}

// --- The flat Photoshop file ---------------------------------------------------------

TEST_F(WriterTest, FlatPsbHeaderAndPlanes) {
    ExportFile file;
    ASSERT_TRUE(file.create(path(QStringLiteral("one.psb"))));
    // The return value is the header's length, which is also where the first plane starts; 0 means
    // refusal.
    ASSERT_EQ(writeFlatPsbHeader(file, 1, 1), 44);
    const TestBlock block(1, 1);
    ASSERT_TRUE(placeTileInFlatPsb(file, 1, 1, 0, 0, block.view()));
    ASSERT_TRUE(file.close());
    const QByteArray b = readWholeFile(path(QStringLiteral("one.psb")));
    test::keepTestOutput(QStringLiteral("one.psb"), b);
    // The fields are signature, version 2, six reserved bytes, 3 channels, height, width, 8 bits
    // and colour mode 3, then three empty sections and uncompressed data. The length is given
    // because the text contains zero bytes, where a plain conversion would stop.
    const QByteArray header("8BPS\x00\x02\x00\x00\x00\x00\x00\x00\x00\x03"
                            "\x00\x00\x00\x01\x00\x00\x00\x01\x00\x08\x00\x03"
                            "\x00\x00\x00\x00\x00\x00\x00\x00"
                            "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                            44);
    ASSERT_EQ(b.size(), 47);
    EXPECT_EQ(b.left(44), header);
    // With a single pixel each plane is one byte, so the planes read like the pixel's first three
    // samples in a row.
    EXPECT_EQ(b.mid(44), QByteArray(reinterpret_cast<const char*>(block.pixel(0, 0)), 3));

    // 5000 x 3333: the planes start W H bytes apart, with 64-bit arithmetic throughout.
    ExportFile large;
    ASSERT_TRUE(large.create(path(QStringLiteral("large.psb"))));
    ASSERT_EQ(writeFlatPsbHeader(large, 5000, 3333), 44);
    ASSERT_TRUE(placeTileInFlatPsb(large, 5000, 3333, 0, 0, block.view()));
    ASSERT_TRUE(large.close());
    // 5000 x 3333 is 16665000 bytes for a plane and 49995000 for three. The file has that length
    // although only one pixel was placed.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("large.psb"))).size(), 44 + 49995000);
    QFile read(path(QStringLiteral("large.psb")));
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    // Skips two whole planes to reach the first sample of the third.
    ASSERT_TRUE(read.seek(44 + 2 * 16665000));
    EXPECT_EQ(quint8(read.read(1)[0]), block.pixel(0, 0)[2]);
    ASSERT_TRUE(read.seek(14));
    const QByteArray sides = read.read(8);
    // Photoshop files store the height before the width, both big-endian.
    EXPECT_EQ(be32(sides, 0), 3333u);
    EXPECT_EQ(be32(sides, 4), 5000u);

    EXPECT_FALSE(flatPsbCanHold(300001, 10));
    // Only the sides are limited, to 300000 each; the product of both may be far beyond 32 bits.
    EXPECT_TRUE(flatPsbCanHold(300000, 300000));
    ExportFile refused;
    ASSERT_TRUE(refused.create(path(QStringLiteral("refused.psb"))));
    EXPECT_EQ(writeFlatPsbHeader(refused, 300001, 1), 0);
    ASSERT_TRUE(refused.close());
    EXPECT_EQ(QFileInfo(path(QStringLiteral("refused.psb"))).size(), 0);
}

// --- Independent readers ----------------------------------------------------------------

// A 7 x 5 picture: white with the test block at (2, 1), through every writer.
QString writeSample(const QString& folder, const FileKind& kind) {
    const QString name =
        QDir(folder).filePath(QStringLiteral("sample-") + QString::fromLatin1(kind.name));
    ExportFile file;
    if (!file.create(name) || !kind.prepare(file, 7, 5)) return {};
    // The RGBA file gets no ground, so its pixels outside the block stay zero, which the pixel
    // comparison below expects as 0,0,0,0.
    if (kind.pixelBytes == 3 && QString::fromLatin1(kind.name).endsWith(QStringLiteral(".tif")))
        fillRgbTiffRect(file, 7, 5, 0, 0, 7, 5, 255, 255, 255);
    if (kind.pixelBytes == 1) fillFlatPsbRect(file, 7, 5, 0, 0, 7, 5, 255, 255, 255);
    const TestBlock block(3, 2);
    kind.place(file, 7, 5, 2, 1, block.view());
    // The results of filling and placing need no check of their own, because a file that failed
    // once also fails to close. Callers see any failure as an empty name.
    return file.close() ? name : QString();
}

TEST_F(WriterTest, TiffinfoReadsTheTiffsWithoutWarnings) {
    for (const FileKind& kind : fileKinds()) {
        if (!QString::fromLatin1(kind.name).endsWith(QStringLiteral(".tif"))) continue;
        SCOPED_TRACE(kind.name);
        const QString file = writeSample(dir.path(), kind);
        ASSERT_FALSE(file.isEmpty());
        test::keepTestOutputFile(QStringLiteral("sample-") + QString::fromLatin1(kind.name), file);
        const test::ProcessResult info = test::runProgram(QStringLiteral("tiffinfo"), {file});
        ASSERT_TRUE(info.started) << "tiffinfo is not installed";
        EXPECT_EQ(info.exitCode, 0);
        // tiffinfo sends its warnings to standard error, so a file it merely tolerates would fail
        // here.
        EXPECT_EQ(info.standardError, QByteArray());
        const QString out = QString::fromLocal8Bit(info.standardOutput);
        EXPECT_TRUE(out.contains(QStringLiteral("Image Width: 7 Image Length: 5")))
            << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("Resolution: 300, 300 (unitless)")));
        EXPECT_TRUE(out.contains(QStringLiteral("Rows/Strip: 1")));
        // Samples are 8 bits wide, so the bytes of a pixel equal its number of samples.
        EXPECT_TRUE(out.contains(QStringLiteral("Samples/Pixel: %1").arg(kind.pixelBytes)));
        EXPECT_TRUE(out.contains(QStringLiteral("Software: Tessora mosaic exporter")));
        if (kind.pixelBytes == 4) {
            EXPECT_TRUE(out.contains(QStringLiteral("Extra Samples: 1<assoc-alpha>")))
                << out.toStdString();
        }
    }
    // The one-row form keeps its strip in the entries; libtiff must find it there.
    ExportFile wide;
    const QString name = path(QStringLiteral("wide.tif"));
    ASSERT_TRUE(wide.create(name) && writeRgbTiffHeader(wide, 70000, 1, 300, 1));
    ASSERT_TRUE(fillRgbTiffRect(wide, 70000, 1, 0, 0, 70000, 1, 1, 2, 3) && wide.close());
    const test::ProcessResult info =
        test::runProgram(QStringLiteral("tiffinfo"), {QStringLiteral("-s"), name});
    EXPECT_EQ(info.standardError, QByteArray());
    const QString out = QString::fromLocal8Bit(info.standardOutput);
    EXPECT_TRUE(out.contains(QStringLiteral("Image Width: 70000 Image Length: 1")));
    // The strip starts right after the first 32 bytes and holds 70000 x 3 = 210000 bytes.
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("0: \\[ *32, *210000\\]"))))
        << out.toStdString();
}

TEST_F(WriterTest, PillowAndPsdToolsReadThePixels) {
    const TestBlock block(3, 2);
    QStringList files;
    for (const FileKind& kind : fileKinds())
        if (QString::fromLatin1(kind.name) != QStringLiteral("raw.rgb"))
            files << writeSample(dir.path(), kind);
    ASSERT_FALSE(files.contains(QString()));
    test::keepTestOutputFile(QStringLiteral("sample-flat.psb"), files.last());
    // Each file's pixels as "x,y:r,g,b,a" for the block's corners and one white pixel.
    const test::ProcessResult result = test::runSystemPython(QStringLiteral(R"PY(
import sys
from PIL import Image
from psd_tools import PSDImage
for path in sys.argv[1:]:
    if path.endswith('.psb'):
        psd = PSDImage.open(path)
        assert psd.version == 2 and psd.channels == 3 and psd.size == (7, 5), (psd.version, psd.size)
        img = psd.topil().convert('RGBA')
    else:
        img = Image.open(path)
        assert img.size == (7, 5)
        img = img.convert('RGBA')
    print(' '.join('%d,%d:%d,%d,%d,%d' % ((x, y) + img.getpixel((x, y))) for x, y in ((2, 1), (4, 2), (0, 0))))
)PY"),
                                                             files);
    ASSERT_TRUE(result.started) << "/usr/bin/python3 is missing";
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // (x, y) is a position in the picture and (c, r) the matching one in the block, which lies at
    // (2, 1): picture pixel (4, 2) is block pixel (2, 1).
    const auto pixel = [&](int x, int y, int c, int r) {
        const quint8* p = block.pixel(c, r);
        return QStringLiteral("%1,%2:%3,%4,%5,255").arg(x).arg(y).arg(p[0]).arg(p[1]).arg(p[2]);
    };
    const QString rgbLine = pixel(2, 1, 0, 0) + QLatin1Char(' ') + pixel(4, 2, 2, 1) +
                            QStringLiteral(" 0,0:255,255,255,255");
    const QString rgbaLine =
        pixel(2, 1, 0, 0) + QLatin1Char(' ') + pixel(4, 2, 2, 1) + QStringLiteral(" 0,0:0,0,0,0");
    // The script prints a line per file in the order given: RGB TIFF, RGBA TIFF, Photoshop.
    EXPECT_EQ(
        QString::fromLatin1(result.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        (QStringList{rgbLine, rgbaLine, rgbLine}));
}

TEST_F(WriterTest, ImageMagickIdentifiesTheFlatPsb) {
    const QString file = writeSample(dir.path(), fileKinds().back());
    const test::ProcessResult id = test::runProgram(QStringLiteral("identify"), {file});
    ASSERT_TRUE(id.started) << "ImageMagick is not installed";
    EXPECT_EQ(id.exitCode, 0) << id.standardError.toStdString();
    EXPECT_EQ(id.standardError, QByteArray());
    // ImageMagick names both Photoshop forms PSD.
    EXPECT_TRUE(id.standardOutput.contains(" PSD 7x5 ")) << id.standardOutput.toStdString();
    EXPECT_TRUE(id.standardOutput.contains("8-bit sRGB"));
}

// --- A file between 2 and 4 GiB ------------------------------------------------------------

TEST_F(WriterTest, RgbaTiffAbove2GiBPlacesItsLastStrip) {
    // 30000 x 30000 RGBA is 3.6 GB: offsets beyond 2^31 must stay unsigned. The file is
    // sparse, so only the bytes written take disk space.
    constexpr qint64 W = 30000, H = 30000;
    const QString name = path(QStringLiteral("big.tif"));
    ExportFile file;
    ASSERT_TRUE(file.create(name));
    ASSERT_TRUE(writeRgbaTiffHeader(file, W, H, 300, 1));
    const TestBlock block(4, 4);
    // Only the block's top-left 2 x 2 pixels land on the picture, in its last two rows and
    // columns.
    ASSERT_TRUE(placeTileInRgbaTiff(file, W, H, W - 2, H - 2, block.view()));

    const qint64 size = streamingTiffFileSize(W, H, 4);
    EXPECT_GT(size, qint64(3) << 30);
    // This is 32 + 29999 x 120000 = 3599880032, which would turn negative in a signed 32-bit
    // number.
    const qint64 lastStrip = 32 + (H - 1) * W * 4;
    QByteArray bytes(8, '\0');
    // Reads the last two pixels of the last row, which come from row 1 of the block.
    ASSERT_TRUE(file.readAt(lastStrip + (W - 2) * 4, bytes.data(), 8));
    EXPECT_EQ(bytes, QByteArray(reinterpret_cast<const char*>(block.pixel(0, 1)), 8));
    // The strip sizes take the last 4 H bytes of the file, so the last offset is in the 4 bytes
    // before them.
    ASSERT_TRUE(file.readAt(size - 4 * H - 4, bytes.data(), 4)); // the last StripOffsets entry
    EXPECT_EQ(le32(bytes, 0), quint32(lastStrip));
    // One row up, the last pixel of the row comes from column 1 of the block's row 0.
    ASSERT_TRUE(file.readAt(lastStrip - 4 * W + (W - 1) * 4, bytes.data(), 4));
    EXPECT_EQ(bytes.left(4), QByteArray(reinterpret_cast<const char*>(block.pixel(1, 0)), 4));
    ASSERT_TRUE(file.close());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    // st_blocks counts units of 512 bytes, so this compares the space really taken with 64 MiB,
    // against a length of 3.6 GB.
    EXPECT_LT(qint64(st.st_blocks) * 512, qint64(64) << 20) << "the file should be sparse";

    const test::ProcessResult info = test::runProgram(QStringLiteral("tiffinfo"), {name});
    EXPECT_EQ(info.standardError, QByteArray());
    EXPECT_TRUE(info.standardOutput.contains("Image Width: 30000 Image Length: 30000"));
}

// --- Failures are reported, never taken for success -------------------------------------

TEST_F(WriterTest, FailedWritesAreReported) {
    {
        ExportFile file;
        EXPECT_FALSE(file.create(path(QStringLiteral("missing-folder/x.tif"))));
        EXPECT_TRUE(file.errorString().contains(QStringLiteral("No such file")));
        // Writing to a file that was never opened has to report failure as well.
        EXPECT_FALSE(writeRgbTiffHeader(file, 1, 1, 300, 1));
    }
    {
        // A device that is always full.
        ExportFile file;
        ASSERT_TRUE(file.create(QStringLiteral("/dev/full")));
        // The device opens normally and refuses each write, so the error must come back from the
        // write itself and not wait for the close.
        EXPECT_FALSE(file.write("abcd", 4));
        EXPECT_TRUE(file.failed());
        EXPECT_FALSE(file.writeAt(0, "x", 1)); // a failed file stays failed
        EXPECT_FALSE(file.close());
    }
    {
        // A file that cannot grow past 4096 bytes: the header's length, then a write that
        // goes only part of the way.
        ExportFile header, partial;
        // The results are kept and checked after the block, once the size limit has been lifted
        // again.
        bool headerWritten = true, partialWritten = true;
        {
            const test::ScopedFileSizeLimit limit(4096);
            ASSERT_TRUE(limit.active());
            // This header needs 240 + 30000 + 800 = 31040 bytes of file, well over the limit.
            headerWritten = header.create(path(QStringLiteral("limit.tif"))) &&
                            writeRgbTiffHeader(header, 100, 100, 300, 1);
            partialWritten = partial.create(path(QStringLiteral("limit.raw"))) &&
                             partial.writeAt(0, std::vector<char>(8192).data(), 8192);
        }
        EXPECT_FALSE(headerWritten);
        EXPECT_FALSE(partialWritten);
        EXPECT_TRUE(partial.errorString().contains(QStringLiteral("write")));
    }
    {
        // A document replaced only once complete: a failed file leaves the old one alone.
        const QString target = path(QStringLiteral("keep.tif"));
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        ExportFile file;
        ASSERT_TRUE(file.createBeside(target));
        EXPECT_NE(file.path(), target);
        ASSERT_TRUE(file.write("new", 3));
        // The data was written without error; the failed seek alone is enough to mark the file as
        // failed and stop the commit.
        EXPECT_FALSE(file.seek(-1));
        EXPECT_FALSE(file.commitTo(target));
        EXPECT_EQ(readWholeFile(target), QByteArray("old"));
        // The new content is collected under a hidden name next to the target, so the listing
        // needs the Hidden flag. It must be empty because a refused commit also removes that file.
        EXPECT_EQ(
            QDir(dir.path()).entryList({QStringLiteral(".keep.tif*")}, QDir::Files | QDir::Hidden),
            QStringList());

        ExportFile good;
        ASSERT_TRUE(good.createBeside(target));
        ASSERT_TRUE(good.write("new", 3));
        // Committing replaces the existing target.
        ASSERT_TRUE(good.commitTo(target));
        good.discard(); // never removes the committed document
        EXPECT_EQ(readWholeFile(target), QByteArray("new"));
    }
}

} // namespace
} // namespace tessora
