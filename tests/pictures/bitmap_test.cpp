/*
 * Checks how pictures of many kinds become compact bitmaps of four-byte pixels, and what drawing,
 * copying, decoding and scaling do to those pixels. The inputs are built at byte level where Qt
 * offers no direct way: images laid over raw memory and PNG files put together chunk by chunk.
 * Results are read back as A, R, G, B values, so expectations do not depend on the byte order of
 * the machine. Refusals are checked by a null or empty result and mostly by the logged message
 * too, for which the log capture must be in place before the call.
 */
#include "pictures/ArgbBitmap.h"
#include "pictures/BitmapConversions.h"
#include "pictures/ImageObject.h"
#include "pictures/PictureIO.h"
#include "pictures/Scaling.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QtEndian>

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace tessora;

namespace {

using Argb = std::array<int, 4>; // A, R, G, B

// The pixel in A, R, G, B bytes, through the same conversion as everything else.
Argb argbAt(const ArgbBitmap& bitmap, int x, int y) {
    // The word 0x80102030 comes back as {128, 16, 32, 48}.
    quint8 b[4];
    argbBytesFromWord(bitmap.wordAt(x, y), b);
    return {b[0], b[1], b[2], b[3]};
}

// Rows must follow each other without padding, since tests here write a whole bitmap in one loop
// and address pixel (x, y) as y * width + x. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void expectCompactRows(const ArgbBitmap& bitmap) {
    ASSERT_FALSE(bitmap.isNull());
    EXPECT_EQ(bitmap.qImage().bytesPerLine(), qsizetype(bitmap.width()) * 4);
    EXPECT_EQ(bitmap.bytesPerRow(), qsizetype(bitmap.width()) * 4);
}

// The checksum PNG wants at the end of each chunk, worked out bit by bit. The cast to quint8
// matters: a negative char such as 0x89 would otherwise be sign-extended and flip the upper bits.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= quint8(c);
        // The subtraction gives a mask of all ones when the low bit is set and zero otherwise,
        // which replaces a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length counts the body alone, while the checksum covers type and body. An empty body, as in
// IEND, gives a chunk of 12 bytes. The type must have four characters.
QByteArray pngChunk(const char* type, const QByteArray& body) {
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), chunk.data());
    const QByteArray typed = QByteArray(type, 4) + body;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(typed), crc.data());
    return chunk + typed + crc;
}

// A PNG of `width` x `height` pixels, 8-bit grey with alpha (colour type 4), which Qt
// cannot write itself.
QByteArray greyAlphaPng(int width, int height, quint8 grey, quint8 alpha) {
    // Width, height, bit depth and colour type fill the first ten bytes. The last three stay zero,
    // which means standard compression, standard filtering and no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 8;
    header[9] = 4;
    QByteArray rows;
    // Each row is one filter byte and two bytes per pixel, so 3 x 2 pixels give 2 x 7 = 14 bytes
    // before compression.
    for (int y = 0; y < height; ++y) {
        rows.append('\0'); // no filter
        for (int x = 0; x < width; ++x) {
            rows.append(char(grey));
            rows.append(char(alpha));
        }
    }
    const QByteArray zlib = qCompress(rows).mid(4); // qCompress prefixes a length
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib) +
           pngChunk("IEND", {});
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A failed write marks the test as failed but does not stop it, and the caller still gets the
    // bytes written so far.
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes;
}

// A 3 x 2 image of `format` whose raw bytes per pixel are `pixel`, rows padded to
// `bytesPerLine`.
struct RawSource {
    // The image does not own its pixels but points into this storage, so the two must stay
    // together. Moving the struct keeps the vector's buffer and the pointer valid. A copy's image
    // would still point into the storage of the original.
    std::vector<uchar> storage;
    QImage image;
};

// A line must hold at least width times the pixel size. Three RGB888 pixels take 9 of 12 bytes and
// leave three bytes of padding.
RawSource rawImage(QImage::Format format, const std::vector<uchar>& pixel, int bytesPerLine,
                   int width = 3, int height = 2) {
    RawSource source;
    source.storage.assign(size_t(bytesPerLine) * height, 0xEE); // padding is junk
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::copy(pixel.begin(), pixel.end(),
                      source.storage.begin() + y * bytesPerLine + x * int(pixel.size()));
    source.image = QImage(source.storage.data(), width, height, bytesPerLine, format);
    return source;
}

} // namespace

TEST(ArgbBitmapRep, ConvertsEveryLayoutToArgbWithoutRescalingSamples) {
    struct Case {
        const char* name;
        QImage::Format format;
        std::vector<uchar> pixel; // raw bytes of one source pixel in memory
        int bytesPerLine;
        Argb expected;
        ArgbBitmap::Alpha alpha;
    };
    // Qt defines its RGB32 and ARGB32 formats as words in the machine's byte order, so these cases
    // start from a word. The RGBA8888 formats are defined by bytes in memory and are written as
    // such.
    const auto native = [](quint32 word) {
        std::vector<uchar> bytes(4);
        std::memcpy(bytes.data(), &word, 4);
        return bytes;
    };
    // Straight colours must survive as they are: 200 at alpha 128 would become 100 if it were
    // premultiplied. Formats without alpha count as premultiplied, which at alpha 255 has the same
    // values as straight. The 16-bit samples repeat one byte, 0x0A0A for 10, so they read the same
    // in either byte order and reduce to 8 bits exactly.
    const std::vector<Case> cases = {
        {"RGBA bytes",
         QImage::Format_RGBA8888,
         {10, 20, 30, 255},
         12,
         {255, 10, 20, 30},
         ArgbBitmap::Alpha::Straight},
        {"RGBA semi-transparent is not premultiplied",
         QImage::Format_RGBA8888,
         {200, 100, 50, 128},
         12,
         {128, 200, 100, 50},
         ArgbBitmap::Alpha::Straight},
        {"RGBA premultiplied stays premultiplied",
         QImage::Format_RGBA8888_Premultiplied,
         {100, 50, 25, 128},
         12,
         {128, 100, 50, 25},
         ArgbBitmap::Alpha::Premultiplied},
        {"RGBA with padded rows",
         QImage::Format_RGBA8888,
         {10, 20, 30, 255},
         12 + 8,
         {255, 10, 20, 30},
         ArgbBitmap::Alpha::Straight},
        {"24-bit RGB",
         QImage::Format_RGB888,
         {10, 20, 30},
         12,
         {255, 10, 20, 30},
         ArgbBitmap::Alpha::Premultiplied},
        {"32-bit RGB with junk fourth bytes",
         QImage::Format_RGB32,
         native(0x1C0A141E),
         12,
         {255, 10, 20, 30},
         ArgbBitmap::Alpha::Premultiplied},
        {"RGBX with junk fourth bytes",
         QImage::Format_RGBX8888,
         {10, 20, 30, 7},
         12,
         {255, 10, 20, 30},
         ArgbBitmap::Alpha::Premultiplied},
        {"grey",
         QImage::Format_Grayscale8,
         {77},
         4,
         {255, 77, 77, 77},
         ArgbBitmap::Alpha::Premultiplied},
        {"our words with padded rows",
         QImage::Format_ARGB32,
         native(0x800A141E),
         12 + 4,
         {128, 10, 20, 30},
         ArgbBitmap::Alpha::Straight},
        {"16-bit samples",
         QImage::Format_RGBA64,
         {0x0A, 0x0A, 0x14, 0x14, 0x1E, 0x1E, 0xFF, 0xFF},
         24,
         {255, 10, 20, 30},
         ArgbBitmap::Alpha::Straight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawSource source = rawImage(c.format, c.pixel, c.bytesPerLine);
        const ArgbBitmap bitmap = argbBitmapRep(source.image);
        expectCompactRows(bitmap);
        EXPECT_EQ(bitmap.size(), QSize(3, 2));
        EXPECT_EQ(bitmap.alpha(), c.alpha);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(argbAt(bitmap, x, y), c.expected) << x << "," << y;
        // The result must have its own memory, as the source's pixels belong to the raw storage.
        // This holds even for ARGB32 input with padded rows, where the format fits but the row
        // length does not.
        EXPECT_NE(bitmap.constBits(), source.image.constBits());
    }
}

TEST(ArgbBitmapRep, ConvertsFloatSamplesAndKeepsTheColourSpace) {
    QImage source(2, 2, QImage::Format_RGBA32FPx4);
    source.fill(QColor::fromRgbF(1.0f, 0.5f, 0.0f, 1.0f));
    // This only labels the image and leaves its samples alone. The expected values are thus the
    // unconverted ones, and the label has to arrive with them.
    source.setColorSpace(QColorSpace::AdobeRgb);
    const ArgbBitmap bitmap = argbBitmapRep(source);
    expectCompactRows(bitmap);
    const Argb pixel = argbAt(bitmap, 1, 1);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 255);
    // 0.5 x 255 is 127.5, so either neighbour is accepted.
    EXPECT_NEAR(pixel[2], 128, 1);
    EXPECT_EQ(pixel[3], 0);
    EXPECT_EQ(bitmap.qImage().colorSpace(), QColorSpace(QColorSpace::AdobeRgb));
}

TEST(ArgbBitmapRep, BitmapInTheLayoutComesBackSharingItsPixels) {
    ArgbBitmap bitmap = ArgbBitmap::create(4, 3);
    // Format and row length already fit, so nothing needs copying, and equal addresses prove that.
    // They are read with constBits because bits() would detach a shared image.
    const ArgbBitmap same = argbBitmapRep(bitmap.qImage());
    EXPECT_EQ(same.constBits(), bitmap.constBits());
    // Shared only until one side writes.
    bitmap.bits()[0] = 1;
    EXPECT_NE(same.constBits(), bitmap.constBits());
    // The write went to a fresh copy, and the other bitmap keeps its zero.
    EXPECT_EQ(same.constBits()[0], 0);
}

TEST(ArgbBitmapRep, NullSourceGivesNullAndSaysSo) {
    ScopedLogCapture log;
    EXPECT_TRUE(argbBitmapRep(QImage()).isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("argbBitmapRep:")));
}

TEST(ArgbBitmap, CreateRefusesEmptySizes) {
    ScopedLogCapture log;
    EXPECT_TRUE(ArgbBitmap::create(0, 5).isNull());
    EXPECT_TRUE(ArgbBitmap::create(5, -1).isNull());
    // One message for each of the two refusals, counted before the valid call below.
    EXPECT_EQ(log.messages().size(), 2);
    const ArgbBitmap bitmap = ArgbBitmap::create(5, 4);
    expectCompactRows(bitmap);
    // New bitmaps start out fully transparent, which other tests rely on for pixels they do not
    // write.
    EXPECT_EQ(argbAt(bitmap, 4, 3), (Argb{0, 0, 0, 0}));
}

TEST(ArgbBytes, RowsTopFirstInArgbOrder) {
    ArgbBitmap bitmap = ArgbBitmap::create(2, 2);
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    words[0] = 0xFF010203;
    words[1] = 0xFF040506;
    words[2] = 0x80102030;
    words[3] = 0x00000000;
    // Comparing bytes instead of words pins the order down for any machine: 0xFF010203 must come
    // out as ff 01 02 03.
    const QByteArray bytes = argbBytes(bitmap);
    EXPECT_EQ(bytes, QByteArray::fromHex("ff010203ff0405068010203000000000"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(wordFromArgbBytes(reinterpret_cast<const quint8*>(bytes.constData()) + i * 4),
                  words[i]);
}

TEST(ArgbPixelAt, PacksAlphaHighThenBlueGreenRed) {
    // Straight-tagged so that any byte values are a valid pixel.
    ArgbBitmap bitmap = ArgbBitmap::create(3, 2, ArgbBitmap::Alpha::Straight);
    const quint8 argb[4] = {0x11, 0x22, 0x33, 0x44};
    reinterpret_cast<quint32*>(bitmap.bits())[1 * 3 + 2] = wordFromArgbBytes(argb);
    // Pixel (2, 1) in rows of three is word 5. Its bytes 11 22 33 44 are A, R, G, B, and red ends
    // up lowest in the result, so this is not the order of the bitmap's own words.
    EXPECT_EQ(argbPixelAt(2, 1, 3, bitmap.constBits()), 0x11443322u);
    EXPECT_EQ(argbPixelAt(1, 1, 3, bitmap.constBits()), 0u);
}

TEST(BitmapRepFromImage, TruncatesThePointSizeAndRefusesBelowOnePixel) {
    ArgbBitmap source = ArgbBitmap::create(10, 10);
    reinterpret_cast<quint32*>(source.bits())[0] = 0xFFFF0000;
    ScopedLogCapture log;
    // 0.5 and 0.9 both truncate to 0, and one side below a pixel is enough for a refusal. Rounding
    // would have let the 0.9 through.
    EXPECT_TRUE(bitmapRepFromImage(ImageObject(source, QSizeF(99.7, 0.5))).isNull());
    EXPECT_TRUE(bitmapRepFromImage(ImageObject(source, QSizeF(0.9, 40))).isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("bitmapRepFromImage:")));
    const ArgbBitmap drawn = bitmapRepFromImage(ImageObject(source, QSizeF(99.7, 10.2)));
    expectCompactRows(drawn);
    EXPECT_EQ(drawn.size(), QSize(99, 10));
    EXPECT_TRUE(drawn.isPremultiplied());

    // The image is drawn at the bottom-left origin: a fractional height is cut off the
    // top, and the bottom row still shows the picture's bottom row (green here).
    ArgbBitmap striped = ArgbBitmap::create(10, 20);
    auto* words = reinterpret_cast<quint32*>(striped.bits());
    for (int i = 0; i < 200; ++i)
        words[i] = i >= 190 ? 0xFF00FF00u : 0xFFFF0000u;
    // Twenty rows on a height of 10.5 make each 0.525 pixels high. Aligned at the bottom, the last
    // output row is about half green, near 134. Aligned at the top it would get only about 6, so
    // the bound of 60 tells the two apart and leaves room for the filter.
    const ArgbBitmap cut = bitmapRepFromImage(ImageObject(striped, QSizeF(10, 10.5)));
    ASSERT_EQ(cut.size(), QSize(10, 10));
    EXPECT_GT(qGreen(cut.wordAt(5, 9)), 60);
    EXPECT_EQ(qGreen(cut.wordAt(5, 0)), 0);
}

TEST(BitmapRepFromImage, DrawsAtPixelSizeAsAnExactCopyPremultiplied) {
    ArgbBitmap source = ArgbBitmap::create(4, 3, ArgbBitmap::Alpha::Straight);
    auto* words = reinterpret_cast<quint32*>(source.bits());
    for (int i = 0; i < 12; ++i)
        words[i] = qRgba(10 * i, 255 - 10 * i, 7 * i, i == 5 ? 128 : 255);
    // Without a size of its own the image is drawn one to one. Any resampling would mix neighbours
    // and break the exact comparison. Only pixel 5 is changed by premultiplying, its red going
    // from 50 to 25.
    const ArgbBitmap drawn = bitmapRepFromImage(ImageObject(source));
    ASSERT_EQ(drawn.size(), QSize(4, 3));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(drawn.wordAt(i % 4, i / 4), qPremultiply(words[i])) << i;
}

TEST(NormalizedImageCopy, CopiesPixelsWithoutSharingThem) {
    EXPECT_FALSE(normalizedImageCopy(std::nullopt).has_value());
    ScopedLogCapture log;
    EXPECT_FALSE(normalizedImageCopy(ImageObject()).has_value());

    ArgbBitmap bitmap = ArgbBitmap::create(5, 2, ArgbBitmap::Alpha::Straight);
    reinterpret_cast<quint32*>(bitmap.bits())[3] = 0x80FF0000;
    const ImageObject image(bitmap, QSizeF(50, 20));
    const std::optional<ImageObject> copy = normalizedImageCopy(image);
    ASSERT_TRUE(copy.has_value());
    // Different addresses with equal contents show a real copy and not a shared one.
    EXPECT_NE(copy->bitmap().constBits(), image.bitmap().constBits());
    EXPECT_EQ(copy->bitmap().qImage(), image.bitmap().qImage());
    EXPECT_EQ(copy->bitmap().alpha(), ArgbBitmap::Alpha::Straight);
    // The point size of 50 x 20 is not carried over; the copy is as large as its pixels.
    EXPECT_EQ(copy->size(), QSizeF(5, 2));
}

TEST(ImageFromData, DecodesPngAndTiffIntoTheLayout) {
    QImage rgba(3, 2, QImage::Format_RGBA8888);
    rgba.fill(QColor(10, 20, 30, 255));
    // Only this last pixel is translucent, which is why the cases look at (2, 1).
    rgba.setPixelColor(2, 1, QColor(200, 100, 50, 128));
    QImage rgb(3, 2, QImage::Format_RGB888);
    rgb.fill(QColor(10, 20, 30));
    struct Case {
        const char* name;
        QByteArray data;
        Argb last; // the pixel at (2, 1), straight or as the decoder gives it
    };
    const std::vector<Case> cases = {
        {"png rgba", encoded(rgba, "png"), {128, 200, 100, 50}},
        {"tiff rgba", encoded(rgba, "tiff"), {128, 100, 50, 25}}, // decoded premultiplied
        {"tiff rgb", encoded(rgb, "tiff"), {255, 10, 20, 30}},
        {"png grey with alpha", greyAlphaPng(3, 2, 77, 128), {128, 77, 77, 77}},
        {"png grey", greyAlphaPng(3, 2, 77, 255), {255, 77, 77, 77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case "png rgba" is kept as imageFromData-png-rgba.png. The ending comes from the
        // first bytes of the data and not from the name.
        test::keepTestOutput(QStringLiteral("imageFromData-%1.%2")
                                 .arg(QString::fromLatin1(c.name).replace(u' ', u'-'),
                                      c.data.startsWith("\x89PNG") ? u"png"_qs : u"tiff"_qs),
                             c.data);
        const std::optional<ImageObject> image = imageFromData(c.data);
        ASSERT_TRUE(image.has_value());
        expectCompactRows(image->bitmap());
        EXPECT_EQ(image->size(), QSizeF(3, 2));
        EXPECT_EQ(argbAt(image->bitmap(), 2, 1), c.last);
        // Among the cases only the grey PNG with alpha 128 has these two values.
        if (c.last[0] == 128 && c.last[1] == 77) { // straight source, kept straight
            EXPECT_EQ(image->bitmap().alpha(), ArgbBitmap::Alpha::Straight);
        }
    }
}

TEST(ImageFromData, BadBytesAndHugeHeadersGiveNothingWithAMessage) {
    ScopedLogCapture log;
    EXPECT_FALSE(imageFromData({}).has_value());
    EXPECT_FALSE(imageFromData(QByteArray("not a picture at all")).has_value());
    const QByteArray png = greyAlphaPng(4, 4, 1, 2);
    EXPECT_FALSE(imageFromData(png.left(png.size() / 2)).has_value());
    // Empty, meaningless and cut-off data give one message each. The count has to come before the
    // next calls, which log under the same prefix.
    EXPECT_EQ(log.messages().filter(QStringLiteral("imageFromData:")).size(), 3);

    // A header claiming 20000 x 20000 pixels (1.6 GB as ARGB) is refused before decoding.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(20000, header.data());
    qToBigEndian<quint32>(20000, header.data() + 4);
    // Eight bits per sample and colour type 6, red, green, blue and alpha.
    header[8] = 8;
    header[9] = 6;
    const std::optional<ImageObject> huge = imageFromData(
        QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
        pngChunk("IDAT", qCompress(QByteArray(64, '\0')).mid(4)) + pngChunk("IEND", {}));
    // The pixel data is far too short for the claimed size, so decoding would fail anyway. Only
    // the message below shows that the size was the reason.
    EXPECT_FALSE(huge.has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("imageFromData: picture of 20000 x 20000 pixels is "
                                            "larger than the limit")));
    // A kind of picture we do not read is not decoded at all, whatever plugin could.
    EXPECT_FALSE(imageFromData(QByteArray("P6\n2 2\n255\n0123456789ab")).has_value());
    // The bytes above form a complete PPM picture, 2 x 2 pixels with 12 sample bytes, so the
    // refusal is due to the kind of file and not to damage.
    EXPECT_TRUE(log.contains(QStringLiteral("imageFromData: picture data is no picture of a kind "
                                            "we read")));
}

// The limit is 2^28 pixels, inclusive. Two sides of 2^40 multiply to 2^80, which wraps to 0 in 64
// bits and would look small, and a negative side would give a product below any limit.
TEST(PictureIO, SizeLimitGuardsAgainstOverflow) {
    EXPECT_TRUE(pictureSizeWithinLimit(16384, 16384));
    EXPECT_FALSE(pictureSizeWithinLimit(16384, 16385));
    EXPECT_FALSE(pictureSizeWithinLimit(qint64(1) << 40, qint64(1) << 40));
    EXPECT_FALSE(pictureSizeWithinLimit(-1, 10));
}

TEST(ImagePixelSize, BitmapSizeElseTheImageSize) {
    EXPECT_EQ(imagePixelSize(ImageObject(ArgbBitmap::create(7, 3), QSizeF(70, 30))), QSizeF(7, 3));
    // With no bitmap the image's own size is returned, fraction included.
    EXPECT_EQ(imagePixelSize(ImageObject(ArgbBitmap(), QSizeF(12.5, 4))), QSizeF(12.5, 4));
}

TEST(ScaleArgbBitmap, ExactAtOneToOneAndAveragesWhenShrinking) {
    ArgbBitmap source = ArgbBitmap::create(4, 4, ArgbBitmap::Alpha::Straight);
    auto* words = reinterpret_cast<quint32*>(source.bits());
    for (int i = 0; i < 16; ++i)
        words[i] = qRgba(i * 16, 255 - i * 16, i, 128 + i);
    // At equal size the pixels must pass through untouched. A trip through premultiplied values
    // would lose low bits: blue 1 at alpha 129 premultiplies to 1 and comes back as 2.
    const ArgbBitmap same = scaleArgbBitmap(source, 4, 4);
    EXPECT_EQ(same.qImage(), source.qImage());
    EXPECT_EQ(same.alpha(), ArgbBitmap::Alpha::Straight);

    // Left half black, right half white: one row of two pixels keeps the halves apart,
    // one pixel averages them.
    ArgbBitmap halves = ArgbBitmap::create(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            reinterpret_cast<quint32*>(halves.bits())[y * 8 + x] =
                x < 4 ? 0xFF000000u : 0xFFFFFFFFu;
    // Each output pixel covers a block of 4 x 8 source pixels of one colour, so exact black and
    // white mean that nothing leaked across the middle.
    const ArgbBitmap two = scaleArgbBitmap(halves, 2, 1);
    expectCompactRows(two);
    EXPECT_EQ(argbAt(two, 0, 0), (Argb{255, 0, 0, 0}));
    EXPECT_EQ(argbAt(two, 1, 0), (Argb{255, 255, 255, 255}));
    const Argb one = argbAt(scaleArgbBitmap(halves, 1, 1), 0, 0);
    EXPECT_EQ(one[0], 255);
    // Half of 255 is 127.5, and either rounding is fine.
    EXPECT_NEAR(one[1], 128, 1);
}

TEST(ScaleArgbBitmap, StraightAlphaIsPremultipliedBeforeAveraging) {
    // A transparent red pixel next to an opaque blue one: the red must not bleed in.
    ArgbBitmap source = ArgbBitmap::create(2, 1, ArgbBitmap::Alpha::Straight);
    auto* words = reinterpret_cast<quint32*>(source.bits());
    words[0] = qRgba(255, 0, 0, 0);
    words[1] = qRgba(0, 0, 255, 255);
    // Premultiplied, the red pixel is all zeros, so the average is alpha and blue 127.5 with no
    // red. Averaging the straight values would leave red near 128.
    const ArgbBitmap scaled = scaleArgbBitmap(source, 1, 1);
    ASSERT_FALSE(scaled.isNull());
    EXPECT_TRUE(scaled.isPremultiplied());
    const Argb pixel = argbAt(scaled, 0, 0);
    EXPECT_NEAR(pixel[0], 128, 1);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_NEAR(pixel[3], 128, 1);

    ArgbBitmap solid = ArgbBitmap::create(42, 42, ArgbBitmap::Alpha::Straight);
    for (int i = 0; i < 42 * 42; ++i)
        reinterpret_cast<quint32*>(solid.bits())[i] = qRgba(200, 100, 50, 128);
    // Each output pixel averages 7 x 7 equal pixels, so the result is exact: 200, 100 and 50 times
    // 128 / 255 give 100, 50 and 25.
    EXPECT_EQ(argbAt(scaleArgbBitmap(solid, 6, 6), 3, 3), (Argb{128, 100, 50, 25}));
}

TEST(ScaleArgbBitmap, RefusesNullSourcesAndBadSizes) {
    ScopedLogCapture log;
    EXPECT_TRUE(scaleArgbBitmap(ArgbBitmap(), 6, 6).isNull());
    EXPECT_TRUE(scaleArgbBitmap(ArgbBitmap::create(4, 4), 0, 6).isNull());
    // Ten thousand million pixels, more than 32 bits can count, are refused instead of being
    // attempted.
    EXPECT_TRUE(scaleArgbBitmap(ArgbBitmap::create(4, 4), 100000, 100000).isNull());
    EXPECT_EQ(log.messages().filter(QStringLiteral("scaleArgbBitmap:")).size(), 3);
}
