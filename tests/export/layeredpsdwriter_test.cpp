/*
 * Checks the bytes of layered PSD files, the arithmetic that places them and the limits that
 * refuse them. A LayeredPsdLayout is made first from the document size, the layer rectangles and
 * the names; the head, the channel data and the composite are then written at the offsets it
 * gives. One sample of three layers serves the byte checks as well as the outside readers, so its
 * pixels and rectangles are tied to the numbers expected in several tests.
 */
#include "export/LayeredPsdWriter.h"
#include "support/TestSupport.h"
#include "WriterFixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessora;
using test::be16;
using test::be32;
using test::byteAt;

namespace {

// A 3 x 2 layer picture: opaque, half-transparent and transparent pixels, premultiplied.
ArgbBitmap samplePicture() {
    ArgbBitmap picture = ArgbBitmap::create(3, 2);
    const QRgb words[6] = {qRgba(200, 100, 50, 255), qPremultiply(qRgba(240, 120, 60, 128)), 0,
                           qRgba(1, 2, 3, 255),      qPremultiply(qRgba(255, 0, 0, 64)),     0};
    // Copies both rows at once, which relies on rows of exactly 3 x 4 = 12 bytes with no padding
    // between them.
    std::memcpy(picture.bits(), words, sizeof words);
    return picture;
}

// Three layers, bottom first: the sample at (1, 2), an empty one, and a 2 x 3 one that
// reaches past the left and bottom edges of the 6 x 5 document.
LayeredPsdLayout sampleLayout() {
    // Names count from the top while layers are listed from the bottom, so the indices run down:
    // psdLayerName(2) is "Tile 3", the bottom layer.
    return LayeredPsdLayout(6, 5, {{1, 2, 3, 2}, {2, 2, 0, 0}, {-1, 3, 2, 3}},
                            {psdLayerName(2), psdLayerName(1), psdLayerName(0)});
}

QString writeSample(const QString& path) {
    // The layout must equal the one the tests build for themselves, since they look up their
    // offsets in their own copy.
    const LayeredPsdLayout layout = sampleLayout();
    ExportFile file;
    EXPECT_TRUE(file.create(path));
    EXPECT_TRUE(beginLayeredPsd(file, layout));
    // Layers 0 and 2 get their channels; layer 1 has no pixels and is not written, yet its four
    // compression words must still read as zero.
    EXPECT_TRUE(writePsdLayerChannels(file, layout.channelDataOffset(0), samplePicture()));
    ArgbBitmap green = ArgbBitmap::create(2, 3);
    std::fill_n(reinterpret_cast<QRgb*>(green.bits()), 6, qRgba(0, 255, 0, 255));
    EXPECT_TRUE(writePsdLayerChannels(file, layout.channelDataOffset(2), green));
    const test::TestBlock block(4, 4);
    // The 4 x 4 block placed at (3, 2) reaches past the 6 x 5 document: columns 3 to 5 and rows 2
    // to 4 take its first three columns and rows, and the rest is cut off.
    EXPECT_TRUE(placeTileInLayeredPsdComposite(file, layout, 3, 2, block.view()));
    EXPECT_TRUE(file.close());
    test::keepTestOutputFile(QStringLiteral("layered-sample.psd"), path);
    return path;
}

} // namespace

TEST(LayeredPsdWriter, HeadAndRecordBytes) {
    const LayeredPsdLayout layout = sampleLayout();
    const QByteArray head = layeredPsdHead(layout);
    // Records: 58 bytes, then 4 + 4 + 8 of extra data ("Tile N" is 7 bytes as a Pascal
    // string, padded to 8).
    EXPECT_EQ(layout.recordBytes(), 3 * 74);
    // A layer has four channels, each a compression word of 2 bytes and one byte per pixel. The
    // empty layer keeps its four words, 8 bytes.
    EXPECT_EQ(layout.channelDataBytes(), (8 + 4 * 6) + 8 + (8 + 4 * 6));
    // Here r is 222 and d is 32 + 8 + 32 = 72, so the head is 266 bytes, the composite starts at
    // 342 and the file has 434 bytes.
    const qint64 r = layout.recordBytes(), d = layout.channelDataBytes();
    ASSERT_EQ(head.size(), 44 + r);
    EXPECT_EQ(head.left(4), "8BPS");
    EXPECT_EQ(be16(head, 4), 1u);
    EXPECT_EQ(head.mid(6, 6), QByteArray(6, '\0'));
    EXPECT_EQ(be16(head, 12), 3u);
    EXPECT_EQ(be32(head, 14), 5u);
    EXPECT_EQ(be32(head, 18), 6u);
    EXPECT_EQ(be16(head, 22), 8u);
    EXPECT_EQ(be16(head, 24), 3u);
    EXPECT_EQ(be32(head, 26), 0u);
    EXPECT_EQ(be32(head, 30), 0u);
    // The section's length counts what follows it: the layer info's length (4), the layer count
    // (2), records, channel data and the global mask length (4). The layer info's own length below
    // adds just the count.
    EXPECT_EQ(be32(head, 34), quint32(r + d + 10));
    EXPECT_EQ(be32(head, 38), quint32(r + d + 2));
    EXPECT_EQ(be16(head, 42), 3u);
    EXPECT_EQ(layout.channelDataOffset(0), 44 + r);
    EXPECT_EQ(layout.compositeOffset(), 44 + r + d + 4);
    EXPECT_EQ(layout.fileSize(), 44 + r + d + 4 + 2 + 3 * 30);

    // The third record: the layer at (-1, 3), 2 x 3, named "Tile 1".
    const QByteArray rec = head.mid(44 + 2 * 74, 74);
    // Read back as signed numbers, since a layer may start left of or above the document; the -1
    // is stored as 0xffffffff.
    const qint32 rect[4] = {qint32(be32(rec, 0)), qint32(be32(rec, 4)), qint32(be32(rec, 8)),
                            qint32(be32(rec, 12))};
    EXPECT_EQ(rect[0], 3);  // top
    EXPECT_EQ(rect[1], -1); // left
    EXPECT_EQ(rect[2], 6);  // bottom
    EXPECT_EQ(rect[3], 1);  // right
    EXPECT_EQ(be16(rec, 16), 4u);
    // Channel ids run from -1, the transparency, through 0, 1 and 2 for red, green and blue. Each
    // length is 2 + 6 = 8 and includes the compression word.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(qint16(be16(rec, 18 + 6 * k)), k - 1);
        EXPECT_EQ(be32(rec, 20 + 6 * k), 8u);
    }
    EXPECT_EQ(rec.mid(42, 8), "8BIMnorm");
    EXPECT_EQ(byteAt(rec, 50), 255u);
    EXPECT_EQ(byteAt(rec, 51), 0u);
    EXPECT_EQ(byteAt(rec, 52), 8u);
    EXPECT_EQ(byteAt(rec, 53), 0u);
    // Extra data: 4 bytes for the mask's length, 4 for the blending ranges' and 8 for the padded
    // name.
    EXPECT_EQ(be32(rec, 54), 16u);
    EXPECT_EQ(be32(rec, 58), 0u); // mask
    EXPECT_EQ(be32(rec, 62), 0u); // blending ranges
    EXPECT_EQ(rec.mid(66), QByteArray("\x06Tile 1\0", 8));
}

TEST(LayeredPsdWriter, PascalNamesPadToFourBytes) {
    const std::pair<QByteArray, qint64> rows[] = {
        {"", 4},        {"abc", 4},       {"abcd", 8},
        {"Tile 10", 8}, {"Tile 100", 12}, {QByteArray(300, 'x'), 256},
    };
    for (const auto& [name, padded] : rows) {
        QByteArray out;
        // The length byte and the name are padded together to a multiple of 4: "abc" takes 1 + 3 =
        // 4, "abcd" 5 and so 8. A name of 300 bytes is cut to the 255 that a length byte can
        // express, which makes 256.
        EXPECT_EQ(writePsdLayerRecord(out, {0, 0, 1, 1}, name), 58 + 8 + padded) << name.size();
        EXPECT_EQ(qint64(be32(out, 54)), 8 + padded);
        EXPECT_EQ(byteAt(out, 66), quint32(std::min<qsizetype>(name.size(), 255)));
    }
}

TEST(LayeredPsdWriter, ChannelsHoldStraightColourPlanes) {
    QTemporaryDir dir;
    const QString path = writeSample(dir.filePath(QStringLiteral("sample.psd")));
    const QByteArray bytes = test::readWholeFile(path);
    const LayeredPsdLayout layout = sampleLayout();
    ASSERT_EQ(bytes.size(), layout.fileSize());
    const qint64 at = layout.channelDataOffset(0);
    // Transparency, red, green, blue: a compression word of 0, then the 6 bytes.
    const char* planes[4] = {"\xff\x80\x00\xff\x40\x00", "\xc8\xef\x00\x01\xff\x00",
                             "\x64\x78\x00\x02\x00\x00", "\x32\x3c\x00\x03\x00\x00"};
    // Planes lie 8 bytes apart. In the second pixel, red 240 at alpha 128 is held as 120 and
    // divides back to 239, 0xef; pixels with alpha 0 give 0 in every plane.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(be16(bytes, at + 8 * k), 0u);
        EXPECT_EQ(bytes.mid(at + 8 * k + 2, 6).toHex(), QByteArray(planes[k], 6).toHex()) << k;
    }
    // The empty layer is four compression words; the global mask length and the
    // composite's compression word are zero.
    EXPECT_EQ(layout.channelDataOffset(2) - layout.channelDataOffset(1), 8);
    EXPECT_EQ(bytes.mid(layout.channelDataOffset(1), 8), QByteArray(8, '\0'));
    // Four bytes of global mask length end the layer section, and the next two are the composite's
    // compression word.
    EXPECT_EQ(bytes.mid(layout.compositeOffset() - 4, 6), QByteArray(6, '\0'));
}

TEST(LayeredPsdWriter, ReadersSeeTheLayersAndTheComposite) {
    QTemporaryDir dir;
    const QString path = writeSample(dir.filePath(QStringLiteral("sample.psd")));
    // Composite pixel (0, 0) lies outside the placed block and is expected black: bytes that no
    // tile covers stay zero.
    const test::ProcessResult result = test::runSystemPython(QStringLiteral(R"PY(
import sys
from psd_tools import PSDImage
psd = PSDImage.open(sys.argv[1])
print(psd.version, psd.size, len(psd))
for layer in psd:
    print(repr(layer.name), layer.offset, layer.size, layer.visible, layer.opacity, layer.blend_mode)
top = psd[0].topil()
print(top.mode, top.getpixel((0, 0)), top.getpixel((1, 0)), top.getpixel((1, 1)), top.getpixel((2, 1)))
comp = psd.topil()
print(comp.mode, comp.getpixel((3, 2)), comp.getpixel((5, 3)), comp.getpixel((0, 0)))
)PY"),
                                                             {path});
    // Asserted apart from the exit code, so that an absent interpreter is not taken for a file
    // that cannot be read.
    ASSERT_TRUE(result.started) << "/usr/bin/python3 is missing";
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // Straight colour: 240 at alpha 128 comes back as 239 after premultiplying.
    EXPECT_EQ(QString::fromLatin1(result.standardOutput).split(QLatin1Char('\n')),
              (QStringList{
                  QStringLiteral("1 (6, 5) 3"),
                  QStringLiteral("'Tile 3' (1, 2) (3, 2) True 255 BlendMode.NORMAL"),
                  QStringLiteral("'Tile 2' (2, 2) (0, 0) True 255 BlendMode.NORMAL"),
                  QStringLiteral("'Tile 1' (-1, 3) (2, 3) True 255 BlendMode.NORMAL"),
                  QStringLiteral("RGBA (200, 100, 50, 255) (239, 120, 60, 128) (255, 0, 0, 64) "
                                 "(0, 0, 0, 0)"),
                  QStringLiteral("RGB (1, 101, 201) (10, 108, 208) (0, 0, 0)"),
                  QString(),
              }));

    const test::ProcessResult id = test::runProgram(QStringLiteral("identify"), {path});
    ASSERT_TRUE(id.started) << "ImageMagick is not installed";
    EXPECT_EQ(id.exitCode, 0) << id.standardError.toStdString();
    // ImageMagick can warn and still exit with 0, so its error output has to be empty too.
    EXPECT_EQ(id.standardError, QByteArray());
    // The composite, then every layer with pixels at its offset.
    const QList<QByteArray> lines = id.standardOutput.trimmed().split('\n');
    // Three lines for a composite and three layers, because the layer of 0 x 0 is not listed.
    ASSERT_EQ(lines.size(), 3) << id.standardOutput.toStdString();
    EXPECT_TRUE(lines[0].contains("[0] PSD 6x5 6x5+0+0 8-bit sRGB"));
    EXPECT_TRUE(lines[1].contains("[1] PSD 3x2 3x2+1+2 8-bit sRGB"));
    EXPECT_TRUE(lines[2].contains("[2] PSD 2x3 2x3-1+3 8-bit sRGB"));
}

TEST(LayeredPsdWriter, NoLayersGivesAZeroLengthLayerSection) {
    const LayeredPsdLayout layout(4, 3, {}, {});
    // Without layers the section is just its length of zero: no layer info, no count and no mask
    // length follow. That makes 34 + 4 + 2 + 36 = 76 bytes.
    EXPECT_EQ(layout.fileSize(), 34 + 4 + 2 + 3 * 12);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.psd"));
    {
        // The file object lives in its own block and is closed there before the bytes are read
        // back.
        ExportFile file;
        ASSERT_TRUE(file.create(path));
        ASSERT_TRUE(beginLayeredPsd(file, layout));
        const test::TestBlock block(4, 3);
        ASSERT_TRUE(placeTileInLayeredPsdComposite(file, layout, 0, 0, block.view()));
        ASSERT_TRUE(file.close());
    }
    const QByteArray bytes = test::readWholeFile(path);
    ASSERT_EQ(bytes.size(), layout.fileSize());
    EXPECT_EQ(be32(bytes, 34), 0u);
    EXPECT_EQ(be16(bytes, 38), 0u);
    EXPECT_EQ(byteAt(bytes, 40), 1u); // red of the top-left pixel

    const test::ProcessResult result = test::runSystemPython(QStringLiteral(R"PY(
import sys
from psd_tools import PSDImage
psd = PSDImage.open(sys.argv[1])
print(psd.size, len(psd), psd.topil().getpixel((3, 2)))
)PY"),
                                                             {path});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // (3, 2) is the last pixel of the 4 x 3 document, so its colour comes from the last byte of
    // each plane.
    EXPECT_EQ(result.standardOutput, "(4, 3) 0 (18, 112, 214)\n");
    const test::ProcessResult id = test::runProgram(QStringLiteral("identify"), {path});
    EXPECT_EQ(id.exitCode, 0) << id.standardError.toStdString();
    EXPECT_TRUE(id.standardOutput.contains(" PSD 4x3 4x3+0+0 8-bit sRGB"));
}

TEST(LayeredPsdWriter, LayerRectCentresTheRotatedTileWithItsMargin) {
    struct Row {
        const char* name;
        RectD bounds;
        double angle, scale;
        qint64 documentHeight;
        double margin;
        PsdLayerRect expected;
    };
    // The rectangle has the size of the turned tile's bounding box plus the margin on both sides,
    // rounded to whole pixels, around the tile's centre. In the last row 3 + 2 x 0.25 = 3.5
    // becomes 4, and the centre at (2, 2) units lies 8 rows below the top, which gives (0, 6).
    const Row rows[] = {
        {"plain tile at scale 3", {0, 0, 100, 100}, 0, 3, 300, 0, {0, 0, 300, 300}},
        // Blur 2 and offsets 1, -3 at scale 3: 2 x (6 + 9) = 30 pixels on every side.
        {"shadow margin", {0, 0, 100, 100}, 0, 3, 300, 30, {-30, -30, 360, 360}},
        // Rows count from the top: a tile low on the canvas lies low in the document.
        {"off centre", {10, 20, 40, 60}, 0, 2, 400, 0, {20, 400 - 160, 80, 120}},
        // 100 sqrt 2 x 3 = 424.26 pixels, centred on (150, 150).
        {"turned 45 degrees", {0, 0, 100, 100}, 45, 3, 300, 0, {-62, -62, 424, 424}},
        {"fractional centre", {0.5, 0.5, 3, 3}, 0, 1, 10, 0.25, {0, 6, 4, 4}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(psdLayerRectForTile(r.bounds, r.angle, r.scale, r.documentHeight, r.margin),
                  r.expected)
            << r.name;
    // Twice the sum of the blur and the larger offset, whatever its sign: 2 x (6 + 9) = 30. One
    // margin serves all four sides.
    EXPECT_EQ(psdShadowMarginPixels(6, 3, -9), 30);
    EXPECT_EQ(psdShadowMarginPixels(0, 0, 0), 0);
}

TEST(LayeredPsdWriter, RefusesWhatTheFormatCannotHold) {
    const auto layout = [](qint64 w, qint64 h, std::vector<PsdLayerRect> layers) {
        // One name for each rectangle, and the size is read before the rectangles are moved away.
        std::vector<QByteArray> names;
        for (size_t i = 0; i < layers.size(); ++i)
            names.push_back(psdLayerName(i));
        return LayeredPsdLayout(w, h, std::move(layers), std::move(names));
    };
    struct Row {
        const char* name;
        LayeredPsdLayout layout;
        const char* fragment; // nullptr: accepted
    };
    // Its channels take 4 x 30000 x 30000 bytes, about 3.6 billion, which still fits a 32-bit
    // length; two such layers do not.
    const PsdLayerRect huge{0, 0, 30000, 30000};
    // 32767 is the largest layer count a signed 16-bit field holds. A layer starting at row
    // 2147483647 would end one row past the largest signed 32-bit number, although it is a single
    // pixel.
    const Row rows[] = {
        {"largest document", layout(30000, 30000, {huge}), nullptr},
        {"most layers", layout(10, 10, std::vector<PsdLayerRect>(32767)), nullptr},
        {"too many layers", layout(10, 10, std::vector<PsdLayerRect>(32768)), "32768 tiles"},
        {"too wide", layout(30001, 10, {}), "30001 x 10"},
        {"no height", layout(10, 0, {}), "10 x 0"},
        {"layer too wide", layout(10, 10, {{0, 0, 30001, 1}}), "\"Tile 1\" would be 30001 x 1"},
        {"layer beyond 32-bit rows", layout(10, 10, {{0, 2147483647, 1, 1}}), "\"Tile 1\""},
        {"layer data beyond 4 GB", layout(10, 10, {huge, huge}), "4 GB"},
    };
    for (const Row& r : rows) {
        // An empty result means accepted. The messages below read the refusal's text only when
        // there is one, because the streamed part of an expectation is evaluated just when it
        // fails.
        const std::optional<QString> refusal = layeredPsdRefusal(r.layout);
        if (!r.fragment)
            EXPECT_FALSE(refusal) << r.name << ": " << refusal->toStdString();
        else if (!refusal)
            ADD_FAILURE() << r.name << " was accepted";
        else
            EXPECT_TRUE(refusal->contains(QString::fromUtf8(r.fragment)))
                << r.name << ": " << refusal->toStdString();
    }
}
