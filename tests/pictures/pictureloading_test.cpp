/*
 * Checks the picture pipeline against images whose correct pixels can be worked out by a formula:
 * JPEGs are encoded from a function of x and y, decoded for a box, and then compared by size and
 * colour. Tests that need files share a class that gives each test its own temporary directory,
 * while the turning, scaling and cropping tests work on bitmaps built in memory. Where a size or
 * failure is checked, the output integers are preset first, so that a value left alone can be told
 * from one written by the call. Log captures live in the scope of the calls whose messages they
 * check.
 */
#include "pictures/EpegWrapper.h"
#include "pictures/LibraryPictures.h"
#include "pictures/PictureIO.h"
#include "pictures/PictureLoading.h"
#include "pictures/PictureOrientation.h"
#include "pictures/PictureScaling.h"
#include "pictures/Scaling.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

#include "pictures/JpegFixtures.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

using namespace tessora;
using namespace tessora::test;

namespace {

// Compares each colour channel on its own and leaves alpha out, so {200, 100, 50} with tolerance 3
// accepts red from 197 to 203. JPEG is lossy, so decoded colours need this margin; opacity is
// checked apart by allOpaque.
bool near(const Argb& p, Rgb c, int tolerance) {
    return std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance &&
           std::abs(p.b - c.b) <= tolerance;
}

// Stops at the first pixel whose alpha is not 255. With no rows the loops do not run and the
// answer is true, so callers assert first that there is a picture.
bool allOpaque(const ArgbBitmap& bitmap) {
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            if (argbAt(bitmap, x, y).a != 255) return false;
    return true;
}

// The size has to be compared as well as the bytes: a 2 x 6 and a 3 x 4 bitmap hold equally many
// bytes and could match in content but not in shape.
bool samePixels(const ArgbBitmap& a, const ArgbBitmap& b) {
    return a.size() == b.size() && argbBytes(a) == argbBytes(b);
}

// Saves a result for a person to look at. It asserts nothing: a null bitmap or a failed encoding
// is passed over, so it can not make a test fail.
void keepPicture(const QString& name, const ArgbBitmap& bitmap) {
    if (bitmap.isNull()) return;
    if (auto png = encodePictureData(bitmap.qImage(), "png", QStringLiteral("test")))
        keepTestOutput(name, *png);
}

// A picture whose every pixel tells where it was: R = x, G = y (both below 256),
// B = 40, opaque.
ImageObject coordinatePicture(int width, int height) {
    ArgbBitmap bitmap = ArgbBitmap::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The order is alpha, red, green, blue. The casts wrap at 256, so column 300 is stored
            // as 44, and tests with larger pictures must cast their expected value the same way.
            // With alpha 255, straight and premultiplied colours are equal.
            const quint8 bytes[4] = {255, quint8(x), quint8(y), 40};
            const quint32 word = wordFromArgbBytes(bytes);
            // The offset assumes rows without padding, width * 4 bytes each. Widening y first
            // keeps the product out of int, and memcpy writes the word without relying on the
            // pointer's alignment.
            std::memcpy(bitmap.bits() + (qsizetype(y) * width + x) * 4, &word, 4);
        }
    return ImageObject(bitmap);
}

// Four flat quadrants: red top-left, green top-right, blue bottom-left, white
// bottom-right (rows from the top).
const Rgb kQuadrants[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
// The lower half adds 2 to the index and the right half adds 1. In a 200 x 150 picture, (150, 100)
// gives 2 + 1 = 3, white. With an odd side the extra row or column belongs to the lower or right
// half.
Rgb quadrantAt(int x, int y, int width, int height) {
    return kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
}

ImageObject quadrantPicture(int width, int height) {
    // setPixel stores the value as given, which is right for a premultiplied format only because
    // qRgb makes opaque colours.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = quadrantAt(x, y, width, height);
            image.setPixel(x, y, qRgb(c.r, c.g, c.b));
        }
    return ImageObject(ArgbBitmap::adopt(image));
}

// GoogleTest builds a new object for each test, so tests can reuse names such as large.jpg without
// meeting each other's files, and the directory is removed when the object is destroyed.
class PictureLoading : public ::testing::Test {
protected:
    // Returns the path even when writing failed, since a function with a return value can not use
    // the ASSERT macros; the test is then marked failed but runs on. A second call with the same
    // name in one test goes to the same path.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    // Left half red, right half blue: after a quarter turn the halves become top and
    // bottom, which shows which way it turned.
    QString sidewaysJpeg(int width, int height, quint16 orientation) {
        const QByteArray plain = encodeJpeg(width, height, [width](int x, int) {
            return x < width / 2 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
        });
        // Only the orientation goes into the name, so two calls in one test with the same
        // orientation but different sizes would share one file.
        return file(QStringLiteral("sideways-%1.jpg").arg(orientation),
                    withExifOrientation(plain, orientation));
    }
    // Besides holding the files, its own path serves as an example of a path that exists but is no
    // picture file.
    QTemporaryDir dir;
};

// --- EpegWrapper ---------------------------------------------------------------------

TEST_F(PictureLoading, EpegWrapperDecodesToCoverTheBoxAndReportsTheStoredSize) {
    const QString large = file(QStringLiteral("large.jpg"), largeGradientJpeg());
    // The larger of the two side ratios decides, so the picture covers the box and may stick out
    // on one side. For 4000 x 3000 in a 42 x 42 box that is 42 / 3000 = 0.014, which gives 56 x
    // 42; for 80 x 40 in a 1 x 1 box it is 1 / 40, which gives 2 x 1.
    struct Case {
        QString path;
        QSizeF box;
        QSize decoded;
        QSize stored;
    };
    const Case cases[] = {
        // 1/8 decode to 500 x 375, through 160 x 160, to 133 x 100.
        {large, {100, 100}, {133, 100}, {4000, 3000}},
        {large, {42, 42}, {56, 42}, {4000, 3000}},
        // Equal ratios scale by height.
        {file(QStringLiteral("300x200.jpg"), flatJpeg(300, 200, {10, 200, 30})),
         {150, 100},
         {150, 100},
         {300, 200}},
        // A small picture is enlarged to the box.
        {file(QStringLiteral("50x50.jpg"), flatJpeg(50, 50, {10, 200, 30})),
         {100, 100},
         {100, 100},
         {50, 50}},
        // A degenerate box counts as 1 x 1.
        {file(QStringLiteral("80x40.jpg"), flatJpeg(80, 40, {10, 200, 30})),
         {0, -5},
         {2, 1},
         {80, 40}},
    };
    // A thin picture in a wide box asks for a side beyond int: refused with a message,
    // never an undefined conversion.
    {
        ScopedLogCapture log;
        qint32 w = -1, h = -1;
        const QString thin = file(QStringLiteral("thin.jpg"), flatJpeg(1, 200, {9, 9, 9}));
        // Covering this box means a factor of 3.2e9, so the 200 rows would become 6.4e11, and even
        // the width alone is above the int maximum of 2147483647.
        EXPECT_TRUE(EpegWrapper::imageRepWithPathBG(thin, {3.2e9, 1}, w, h).isNull());
        EXPECT_TRUE(log.contains(QStringLiteral("larger than the limit")));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        qint32 w = -1, h = -1;
        const ArgbBitmap bitmap = EpegWrapper::imageRepWithPathBG(c.path, c.box, w, h);
        ASSERT_FALSE(bitmap.isNull());
        EXPECT_EQ(bitmap.size(), c.decoded);
        EXPECT_EQ(QSize(w, h), c.stored);
        // Rows must follow each other without padding: 133 pixels take exactly 532 bytes.
        EXPECT_EQ(bitmap.bytesPerRow(), bitmap.width() * 4);
        EXPECT_TRUE(allOpaque(bitmap));
    }
}

TEST_F(PictureLoading, EpegWrapperKeepsColoursAndPlaces) {
    qint32 w = -1, h = -1;
    // The box equals the stored size, so no scaling blurs the result and the small tolerance has
    // to cover only the JPEG loss.
    const ArgbBitmap flat = EpegWrapper::imageRepWithPathBG(
        file(QStringLiteral("flat.jpg"), flatJpeg(64, 48, {200, 100, 50})), {64, 48}, w, h);
    ASSERT_FALSE(flat.isNull());
    EXPECT_TRUE(near(argbAt(flat, 10, 10), {200, 100, 50}, 3));

    const std::optional<ImageObject> image = EpegWrapper::imageWithPath(
        file(QStringLiteral("large.jpg"), largeGradientJpeg()), {400, 300}, w, h);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSizeF(400, 300));
    const ArgbBitmap& b = image->bitmap();
    keepPicture(QStringLiteral("epeg-large-400x300.png"), b);
    // Pixel (x, y) of the 400 x 300 decode shows the 10 x 10 block at (10x, 10y).
    for (const QPoint p : {QPoint(5, 5), QPoint(200, 150), QPoint(390, 20), QPoint(30, 290)}) {
        SCOPED_TRACE(p.x() * 1000 + p.y());
        // A block's ten columns run from 10x to 10x + 9, so their average lies at 10x + 4.5. For p
        // = (5, 5) the gradient is therefore read at 54.5 in both directions.
        EXPECT_TRUE(
            near(argbAt(b, p.x(), p.y()), largeGradientAt(p.x() * 10 + 4.5, p.y() * 10 + 4.5), 4));
    }
}

TEST_F(PictureLoading, EpegWrapperLeavesOtherFilesToTheGeneralDecoder) {
    QImage png(30, 20, QImage::Format_RGB32);
    png.fill(Qt::red);
    const QString pngPath = dir.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(png.save(pngPath, "PNG"));

    {
        ScopedLogCapture log;
        qint32 w = -1, h = -1;
        // A PNG is declined without a message and without touching w and h, so the caller can go
        // on to another decoder as if nothing had happened.
        EXPECT_FALSE(EpegWrapper::imageWithPath(pngPath, {10, 10}, w, h));
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
        EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join(u'\n').toStdString();
    }

    // A directory and a path with no file behind it are caller mistakes, unlike a file of another
    // format, and so each is reported with its path.
    for (const QString& path : {dir.path(), dir.filePath(QStringLiteral("missing.jpg"))}) {
        ScopedLogCapture log;
        qint32 w = -1, h = -1;
        EXPECT_FALSE(EpegWrapper::imageWithPath(path, {10, 10}, w, h));
        EXPECT_EQ(w, -1);
        EXPECT_TRUE(
            log.contains(QStringLiteral("EpegWrapper: invalid path '%1' passed").arg(path)));
    }

    // A file that exists but can not be opened is no invalid path: none, no message.
    if (::geteuid() != 0) { // root opens any file
        const QString locked = file(QStringLiteral("locked.jpg"), flatJpeg(8, 8, {1, 2, 3}));
        // An empty permission set takes reading away from the owner too, so the file still exists
        // but opening it fails.
        ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
        ScopedLogCapture log;
        qint32 w = -1, h = -1;
        EXPECT_FALSE(EpegWrapper::imageWithPath(locked, {10, 10}, w, h));
        EXPECT_EQ(w, -1);
        EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join(u'\n').toStdString();
    }
}

// A panorama whose full size is beyond the decode limit: only its reduced picture is
// ever held, so it loads for a tile and is indexed like any photograph.
TEST_F(PictureLoading, PanoramaBeyondTheLimitLoadsReduced) {
    // At 4 bytes a pixel this is 1,089,000,000 bytes, just above the limit of 1024 MiB, which is
    // 1,073,741,824. A smaller side could fall under the limit and the refusal at the end would no
    // longer be tested.
    constexpr int kSide = 16500; // 272 million pixels, 1.09 GB at full size
    const QString panorama = file(QStringLiteral("panorama.jpg"),
                                  encodeJpeg(
                                      kSide, kSide,
                                      [](int x, int y) {
                                          return Rgb{x * 255 / kSide, y * 255 / kSide, 128};
                                      },
                                      20));
    qint32 w = -1, h = -1;
    const auto picture = loadImageForBox(panorama, 300, 200, w, h);
    ASSERT_TRUE(picture);
    // A square picture covers the 300 x 200 box by its wider side, so both sides become 300.
    EXPECT_EQ(picture->bitmap().size(), QSize(300, 300));
    EXPECT_EQ(QSize(w, h), QSize(kSide, kSide));
    // One pixel here stands for 55 x 55 stored ones. Pixel 150 covers columns 8250 to 8304, where
    // x * 255 / 16500 is 127 or 128; rows work the same way.
    const Argb middle = argbAt(picture->bitmap(), 150, 150);
    EXPECT_NEAR(middle.r, 128, 6);
    EXPECT_NEAR(middle.g, 128, 6);

    qint32 fullWidth = -1, fullHeight = -1;
    EXPECT_TRUE(makeLibraryThumbnail(panorama, 4, 3, 42, 4, 0, fullWidth, fullHeight));
    // The size reported is that of the stored picture, not of the reduced one the thumbnail was
    // made from.
    EXPECT_EQ(fullWidth, kSide);

    // At full size it is over the limit: refused, with the one message of the limit.
    ScopedLogCapture log;
    // The box equals the stored size, so nothing can be reduced. The capture starts only after the
    // successful loads, so the message must come from this call.
    EXPECT_TRUE(EpegWrapper::imageRepWithPathBG(panorama, {kSide, kSide}, w, h).isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("larger than the limit of 1024 MiB")));
}

TEST_F(PictureLoading, CmykJpegsTakeTheFastPathLikeAnyJpeg) {
    // Three clearly different channels make a mix-up visible: swapped red and blue would give
    // {255, 128, 0}, and inverted inks would give {255, 127, 0}.
    const Rgb colour{0, 128, 255};
    const QString path =
        file(QStringLiteral("cmyk.jpg"), flatJpeg(300, 200, colour, /*cmyk=*/true));
    // Decoded for the box like any JPEG: covering it, with its stored size reported.
    qint32 w = 0, h = 0;
    const auto covering = loadImageForBox(path, 100, 150, w, h);
    ASSERT_TRUE(covering);
    // The ratios are 100 / 300 and 150 / 200; the larger, 0.75, gives 225 x 150.
    EXPECT_EQ(covering->bitmap().size(), QSize(225, 150));
    EXPECT_EQ(QSize(w, h), QSize(300, 200));
    EXPECT_TRUE(allOpaque(covering->bitmap()));
    EXPECT_TRUE(near(argbAt(covering->bitmap(), 100, 70), colour, 6));
    // The general decoder reads it with the same decoder, whole.
    const auto whole = loadImageViaBitmapRep(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->bitmap().size(), QSize(300, 200));
    EXPECT_TRUE(near(argbAt(whole->bitmap(), 10, 190), colour, 6));
}

// --- Orientation ---------------------------------------------------------------------

TEST_F(PictureLoading, OrientationIsReadFromTheExifSegment) {
    const QByteArray plain = flatJpeg(16, 8, {1, 2, 3});
    for (quint16 value : {1, 3, 6, 8}) {
        EXPECT_EQ(pictureFileOrientation(file(QStringLiteral("o%1.jpg").arg(value),
                                              withExifOrientation(plain, value))),
                  value);
    }
    // Zero means that no orientation was found. A JPEG without the Exif segment, a text file and a
    // directory all give it, so callers need no separate error case.
    EXPECT_EQ(pictureFileOrientation(file(QStringLiteral("plain.jpg"), plain)), 0);
    EXPECT_EQ(pictureFileOrientation(file(QStringLiteral("text.jpg"), "not a picture")), 0);
    EXPECT_EQ(pictureFileOrientation(dir.path()), 0);
}

TEST(Orientation, TurnsMovePixelsExactlyAndLeaveTheGivenImage) {
    const ImageObject source = coordinatePicture(4, 3); // pixel (x, y) holds R = x, G = y
    // Kept to prove at the end that turning made new pixels and did not write into the source.
    const QByteArray before = argbBytes(source.bitmap());
    struct Case {
        qint32 orientation;
        // The mapping runs backwards, from result to source, so each result pixel is checked once.
        // For orientation 6, result (0, 0) comes from (0, 2): the bottom-left corner moves to the
        // top-left, which is a clockwise turn.
        QSize size;
        // Where the turned picture's pixel (x, y) came from.
        std::function<QPoint(int, int)> from;
    };
    const Case cases[] = {
        {3, {4, 3}, [](int x, int y) { return QPoint(3 - x, 2 - y); }},
        {6, {3, 4}, [](int x, int y) { return QPoint(y, 2 - x); }}, // clockwise
        {8, {3, 4}, [](int x, int y) { return QPoint(3 - y, x); }}, // counter-clockwise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const std::optional<ImageObject> turned = rotateImageForOrientation(source, c.orientation);
        ASSERT_TRUE(turned);
        ASSERT_EQ(turned->bitmap().size(), c.size);
        for (int y = 0; y < c.size.height(); ++y)
            for (int x = 0; x < c.size.width(); ++x) {
                const Argb p = argbAt(turned->bitmap(), x, y);
                EXPECT_EQ(QPoint(p.r, p.g), c.from(x, y)) << x << "," << y;
            }
    }
    for (qint32 other : {0, 1, 2, 5, 7, 9}) {
        const std::optional<ImageObject> same = rotateImageForOrientation(source, other);
        ASSERT_TRUE(same);
        // Equal addresses show that the pixels are shared and not copied. This covers the mirrored
        // Exif values 2, 5 and 7 as well as values outside the Exif range: they give the picture
        // back as it is.
        EXPECT_EQ(same->bitmap().constBits(), source.bitmap().constBits());
    }
    EXPECT_EQ(argbBytes(source.bitmap()), before);
    // An empty image gives no result even for an orientation that would turn it.
    EXPECT_FALSE(rotateImageForOrientation(ImageObject(), 6));
}

// --- Scaling -------------------------------------------------------------------------

TEST(Scaling, PreShrinkRuleTable) {
    struct Case {
        int sw, sh, tw, th;
        bool applies;
    };
    const Case cases[] = {
        {1000, 1000, 119, 200, true}, {1000, 1000, 120, 120, false}, {1000, 1000, 200, 119, true},
        {160, 2000, 50, 50, false},   {2000, 160, 50, 50, false},    {161, 161, 119, 119, true},
        {161, 161, 120, 500, false},  {4000, 3000, 133, 100, true},  {500, 375, 133, 100, true},
        {100, 100, 10, 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(preShrinkApplies(c.sw, c.sh, c.tw, c.th), c.applies)
            << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
}

TEST(Scaling, ScalesGoThroughTheIntermediateOnlyUnderTheRule) {
    const ImageObject source = coordinatePicture(250, 200);
    const ArgbBitmap& bitmap = source.bitmap();
    // The expected picture is built by hand in two steps. The square intermediate ignores the 250
    // x 200 shape, and the second step stretches it to the target; the height of 130 shows that
    // one side below 120 is enough.
    const ArgbBitmap viaIntermediate = scaleArgbBitmap(scaleArgbBitmap(bitmap, 160, 160), 119, 130);
    const ArgbBitmap direct = scaleArgbBitmap(bitmap, 120, 120);

    const auto shrunk = scaleImageToSize(source, 119, 130);
    ASSERT_TRUE(shrunk);
    // Sizes alone could not tell the two routes apart, as both end at 119 x 130. Only equal bytes
    // show that the intermediate step was taken.
    EXPECT_TRUE(samePixels(shrunk->bitmap(), viaIntermediate));
    EXPECT_EQ(shrunk->size(), QSizeF(119, 130));
    const auto plain = scaleImageToSize(source, 120, 120);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(samePixels(plain->bitmap(), direct));
    const auto normalized = scaleImageToSizeNormalized(source, 119, 130);
    ASSERT_TRUE(normalized);
    EXPECT_TRUE(samePixels(normalized->bitmap(), viaIntermediate));
}

// Here the smaller ratio decides, so the whole picture fits inside the box. For 300 x 200 in 100 x
// 100 the height is 66.7, rounded to 67; for 3 x 2 in 5 x 5 it is 3.3, rounded to 3. A box of 0 x
// 0 still gives one pixel.
TEST(Scaling, FitSizeRoundsAndKeepsAtLeastOnePixel) {
    struct Case {
        QSize source, box, result;
    };
    const Case cases[] = {
        {{300, 200}, {100, 100}, {100, 67}}, {{3, 2}, {5, 5}, {5, 3}},
        {{200, 300}, {100, 100}, {67, 100}}, {{1000, 10}, {50, 50}, {50, 1}},
        {{300, 200}, {0, 0}, {1, 1}},
    };
    for (const Case& c : cases) {
        // Only sizes are compared, so the new bitmap's pixels are not filled in.
        const auto fitted = scaleImageToFitSize(
            ImageObject(ArgbBitmap::create(c.source.width(), c.source.height())), c.box.width(),
            c.box.height());
        ASSERT_TRUE(fitted);
        EXPECT_EQ(fitted->bitmap().size(), c.result)
            << c.source.width() << "x" << c.source.height();
    }
}

TEST(Scaling, FailuresGiveNoPictureAndResultsArePremultiplied) {
    const ImageObject picture = coordinatePicture(10, 10);
    EXPECT_FALSE(scaleImageToSize(picture, 0, 10));
    EXPECT_FALSE(scaleImageToSize(picture, 10, -1));
    EXPECT_FALSE(scaleImageToSize(ImageObject(), 10, 10));
    EXPECT_FALSE(cropAndScaleImage(picture, 0, 5, QRectF(0, 0, 5, 5)));

    // A straight-alpha picture comes back premultiplied, also at 1:1.
    ArgbBitmap straight = ArgbBitmap::create(4, 4, ArgbBitmap::Alpha::Straight);
    // Alpha 128 with straight red 200: premultiplied, red becomes 200 * 128 / 255, about 100,
    // which is what the last check expects.
    const quint8 half[4] = {128, 200, 100, 50};
    for (int i = 0; i < 16; ++i) {
        const quint32 word = wordFromArgbBytes(half);
        std::memcpy(straight.bits() + i * 4, &word, 4);
    }
    // The size stays the same on purpose: a shortcut that handed the input back would leave its
    // alpha straight and fail here.
    const auto same = scaleImageToSize(ImageObject(straight), 4, 4);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->bitmap().isPremultiplied());
    const Argb p = argbAt(same->bitmap(), 1, 1);
    EXPECT_EQ(p.a, 128);
    EXPECT_NEAR(p.r, 100, 1);
}

TEST(Cropping, OneToOneCropIsExactAndCountsRowsFromTheBottom) {
    // 400 x 300; the rectangle (10, 20, 150, 130) measured from the bottom-left corner
    // is rows 150 to 279 from the top and columns 10 to 159.
    const ImageObject picture = coordinatePicture(400, 300);
    const QByteArray before = argbBytes(picture.bitmap());
    // The fractions check rounding to the nearest pixel: 10.4 becomes 10 and 19.6 becomes 20. The
    // top row is then 300 - 20 - 130 = 150. With equal crop and target sizes, each pixel must
    // arrive unchanged.
    const auto crop = cropAndScaleImage(picture, 150, 130, QRectF(10.4, 19.6, 150, 130));
    ASSERT_TRUE(crop);
    ASSERT_EQ(crop->bitmap().size(), QSize(150, 130));
    for (int y = 0; y < 130; y += 7)
        for (int x = 0; x < 150; x += 5) {
            const Argb p = argbAt(crop->bitmap(), x, y);
            EXPECT_EQ(p.r, quint8(10 + x));
            // The cast follows the wrap in coordinatePicture: crop row 126 is picture row 276,
            // stored as 20.
            EXPECT_EQ(p.g, quint8(150 + y));
        }
    EXPECT_EQ(argbBytes(picture.bitmap()), before);

    // Quadrants: the middle 200 x 150 holds a 100 x 75 piece of each.
    const auto middle =
        cropAndScaleImage(quadrantPicture(400, 300), 200, 150, QRectF(100, 75, 200, 150));
    ASSERT_TRUE(middle);
    keepPicture(QStringLiteral("crop-quadrants-200x150.png"), middle->bitmap());
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) {
            const Rgb want = quadrantAt(x, y, 200, 150);
            const Argb p = argbAt(middle->bitmap(), x, y);
            ASSERT_TRUE(p.r == want.r && p.g == want.g && p.b == want.b) << x << "," << y;
        }
}

TEST(Cropping, SmallCropsFollowTheRuleOnTheWholePictureAndRectanglesAreClamped) {
    const ImageObject picture = coordinatePicture(400, 300);
    // The rectangle (10, 20, 100, 50): rows 230 to 279 and columns 10 to 109; a
    // 100 x 50 target from a 400 x 300 picture goes through 160 x 160.
    const ArgbBitmap window = ArgbBitmap::adopt(picture.bitmap().qImage().copy(10, 230, 100, 50));
    // The window already has the target size and is itself under 160, yet the intermediate step is
    // expected, because the rule looks at the whole 400 x 300 picture and not at the cut.
    const ArgbBitmap expected = scaleArgbBitmap(scaleArgbBitmap(window, 160, 160), 100, 50);
    const auto small = cropAndScaleImage(picture, 100, 50, QRectF(10, 20, 100, 50));
    ASSERT_TRUE(small);
    EXPECT_TRUE(samePixels(small->bitmap(), expected));

    // Partly outside: only the part on the picture is read.
    const auto clamped = cropAndScaleImage(picture, 150, 150, QRectF(-50, 250, 200, 200));
    ASSERT_TRUE(clamped);
    const ArgbBitmap onPicture = ArgbBitmap::adopt(picture.bitmap().qImage().copy(0, 0, 150, 50));
    EXPECT_TRUE(samePixels(clamped->bitmap(), scaleArgbBitmap(onPicture, 150, 150)));

    ScopedLogCapture log;
    // The first rectangle starts right of the 400 columns, so nothing is left after clamping. The
    // second mixes NaN, a huge width and a negative height, none of which may reach an integer
    // conversion as they are.
    EXPECT_FALSE(cropAndScaleImage(picture, 10, 10, QRectF(500, 0, 50, 50)));
    EXPECT_FALSE(cropAndScaleImage(picture, 10, 10, QRectF(qQNaN(), 0, 1e300, -4)));
    EXPECT_TRUE(log.contains(QStringLiteral("cropAndScaleImage:")));
}

// --- loadImageForBox ------------------------------------------------------------------

TEST_F(PictureLoading, LargeJpegIsDecodedForTheBox) {
    qint32 w = 0, h = 0;
    const auto image =
        loadImageForBox(file(QStringLiteral("large.jpg"), largeGradientJpeg()), 100, 100, w, h);
    ASSERT_TRUE(image);
    // The result covers the box and is not cut down to it, so a caller must expect a side longer
    // than asked for.
    EXPECT_EQ(image->bitmap().size(), QSize(133, 100));
    EXPECT_EQ(QSize(w, h), QSize(4000, 3000));
    keepPicture(QStringLiteral("box-large-133x100.png"), image->bitmap());
}

TEST_F(PictureLoading, SidewaysJpegComesBackUpright) {
    // Stored 300 x 200 with orientation 6, for a 100 x 150 box: decoded for 150 x 100
    // and turned clockwise, so the stored left (red) half is now on top.
    const QString path = sidewaysJpeg(300, 200, 6);
    qint32 w = 0, h = 0;
    const auto image = loadImageForBox(path, 100, 150, w, h);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bitmap().size(), QSize(100, 150));
    // The reported size is that of the upright picture: the stored 300 x 200 with its sides
    // exchanged.
    EXPECT_EQ(QSize(w, h), QSize(200, 300));
    // The colours meet at row 75. Rows 20 and 130 lie far from it, so blending at the border can
    // not disturb the samples.
    EXPECT_TRUE(near(argbAt(image->bitmap(), 50, 20), {255, 0, 0}, 12));
    EXPECT_TRUE(near(argbAt(image->bitmap(), 50, 130), {0, 0, 255}, 12));
    keepPicture(QStringLiteral("box-orientation6-100x150.png"), image->bitmap());

    // Orientation 8 turns the other way: red at the bottom.
    const auto other = loadImageForBox(sidewaysJpeg(300, 200, 8), 100, 150, w, h);
    ASSERT_TRUE(other);
    EXPECT_TRUE(near(argbAt(other->bitmap(), 50, 130), {255, 0, 0}, 12));
}

TEST_F(PictureLoading, OtherFormatsTakeTheGeneralDecoderAndFitTheBox) {
    QImage png(300, 200, QImage::Format_ARGB32);
    png.fill(qRgba(0, 255, 0, 255));
    const QString pngPath = dir.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(png.save(pngPath, "PNG"));
    qint32 w = 0, h = 0;
    const auto image = loadImageForBox(pngPath, 100, 150, w, h);
    ASSERT_TRUE(image);
    // This route fits the picture inside the box, 100 x 67, whereas a JPEG of the same stored size
    // and box is decoded to cover it, 225 x 150.
    EXPECT_EQ(image->bitmap().size(), QSize(100, 67));
    EXPECT_EQ(QSize(w, h), QSize(300, 200));
    EXPECT_TRUE(allOpaque(image->bitmap()));
}

TEST_F(PictureLoading, UnreadableAndDamagedFilesGiveNothing) {
    // A restless pattern compresses badly and so gives a long data stream; cut in half, the file
    // keeps a readable header but loses part of its pixels.
    const QByteArray good = encodeJpeg(400, 300, [](int x, int y) {
        return Rgb{(x * 7 + y * 13) % 256, (x * x + y) % 256, (x ^ y) % 256};
    });
    const QString unreadable = file(QStringLiteral("noise.jpg"), QByteArray(500, 'x'));
    struct Case {
        QString path;
        // An empty message means that only the failure itself is checked, not what is logged.
        QString message;
    };
    const Case cases[] = {
        {unreadable, QStringLiteral("openImageFile: can not open file %1").arg(unreadable)},
        {dir.path(), QStringLiteral("EpegWrapper: invalid path '%1' passed").arg(dir.path())},
        {file(QStringLiteral("truncated.jpg"), good.left(good.size() / 2)),
         QStringLiteral("EpegWrapper: epeg_pixels_get() returned NULL")},
        {file(QStringLiteral("header-only.jpg"), good.left(700)), QString()},
        {file(QStringLiteral("claims-65535.jpg"), withClaimedSize(good, 65535, 65535)), QString()},
        // Its reduced picture would fit the limit, but the data is far too short for the
        // size: damaged, refused before anything of that size is made.
        {file(QStringLiteral("claims-65500.jpg"), withClaimedSize(good, 65500, 65500)),
         QStringLiteral("the file is too short for its picture size")},
        {file(QStringLiteral("empty.jpg"), QByteArray()), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ScopedLogCapture log;
        // Preset to 0, not -1, so the checks below show that loadImageForBox itself writes -1 on
        // failure.
        qint32 w = 0, h = 0;
        EXPECT_FALSE(loadImageForBox(c.path, 100, 100, w, h));
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
        if (!c.message.isEmpty()) {
            EXPECT_TRUE(log.contains(c.message)) << log.messages().join(u'\n').toStdString();
        }
    }
}

TEST_F(PictureLoading, AliasPathsResolveThroughTheOneResolver) {
    // The picture's content plays no part; the file only has to exist for the link to have a
    // target.
    const QString target = file(QStringLiteral("target.jpg"), flatJpeg(8, 8, {0, 0, 0}));
    const QString link = dir.filePath(QStringLiteral("link.jpg"));
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_EQ(resolveAliasPath(link), target);
    // A path that is no link comes back unchanged, so callers can resolve any path without testing
    // it first.
    EXPECT_EQ(resolveAliasPath(target), target);
}

} // namespace
