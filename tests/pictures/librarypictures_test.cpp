/*
 * Compares library thumbnails and layer pictures with results worked out another way: windows cut
 * from a direct decode, a table of source rectangles, known gradients, or a decode of the whole
 * picture. The large JPEG fixture exercises the fast path, and PNG files written by the tests
 * exercise the general decoder. The thumbnail tests cover layout, margin, ratio, orientation and
 * refused settings. The loader tests cover the choice between a layer's own picture and its file,
 * and cuts enlarged beyond the file's pixels.
 */
#include "pictures/EpegWrapper.h"
#include "pictures/LibraryPictures.h"
#include "pictures/PictureIO.h"
#include "pictures/PictureLoading.h"
#include "pictures/PictureScaling.h"
#include "pictures/Scaling.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

#include "pictures/JpegFixtures.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

using namespace tessora;
using namespace tessora::test;

namespace {

// The size is compared first, since equal bytes alone would not tell a 2 x 8 bitmap from a 4 x 4
// one.
bool samePixels(const ArgbBitmap& a, const ArgbBitmap& b) {
    return a.size() == b.size() && argbBytes(a) == argbBytes(b);
}

// QImage::copy makes a deep copy, so the window stays valid on its own and shares no pixels with
// the bitmap it came from.
ArgbBitmap window(const ArgbBitmap& bitmap, int x, int y, int w, int h) {
    return ArgbBitmap::adopt(bitmap.qImage().copy(x, y, w, h));
}

// Keeps a picture for inspection only: a null bitmap or a failed encoding is passed over without
// failing the test.
void keepPicture(const QString& name, const ArgbBitmap& bitmap) {
    if (bitmap.isNull()) return;
    if (auto png = encodePictureData(bitmap.qImage(), "png", QStringLiteral("test")))
        keepTestOutput(name, *png);
}

class LibraryPictures : public LargePictureSuite {
protected:
    // The fast path's own decode of the large fixture for a box.
    static ArgbBitmap decodeLarge(double boxWidth, double boxHeight) {
        // The source size reported here is dropped; callers check the size of the decoded bitmap
        // instead.
        qint32 w = -1, h = -1;
        return EpegWrapper::imageRepWithPathBG(largePath, {boxWidth, boxHeight}, w, h);
    }
};

// --- Thumbnails ----------------------------------------------------------------------

TEST_F(LibraryPictures, ThumbnailWindowsFollowLayoutAndMargin) {
    // A decode covers its box: 4000 x 3000 for 42 x 42 becomes 56 x 42. With margin 10 the box
    // grows to 42 x 100 / 90 = 46.7, rounded to 47, and the width 62.7 is truncated to 62.
    const ArgbBitmap plain = decodeLarge(42, 42);  // 56 x 42
    const ArgbBitmap margin = decodeLarge(47, 47); // 62 x 47, offsets 2 and 2
    ASSERT_EQ(plain.size(), QSize(56, 42));
    ASSERT_EQ(margin.size(), QSize(62, 47));
    struct Case {
        qint32 layout;
        float margin;
        ArgbBitmap expected;
    };
    // Layouts 0 to 8 place the window on a 3 x 3 grid. With the margin, layout 8 starts at 62 - 42
    // - 2 = 18 and 47 - 42 - 2 = 3, and layout 4 at 20 / 2 = 10 and 5 / 2 = 2, truncated. Layout 9
    // ignores the margin offset. Layout 10 squeezes the whole area inside the margin, 62 - 4 by 47
    // - 4, into the square.
    const Case cases[] = {
        {4, 0, window(plain, 7, 0, 42, 42)}, // the middle of the 56 x 42 decode
        {0, 0, window(plain, 0, 0, 42, 42)},
        {2, 0, window(plain, 14, 0, 42, 42)},
        {9, 0, window(plain, 0, 0, 42, 42)},
        {11, 0, window(plain, 0, 0, 42, 42)},
        {0, 10, window(margin, 2, 2, 42, 42)},
        {8, 10, window(margin, 18, 3, 42, 42)},
        {4, 10, window(margin, 10, 2, 42, 42)},
        {9, 10, window(margin, 0, 0, 42, 42)},
        {10, 0, scaleArgbBitmap(plain, 42, 42)},
        {10, 10, scaleArgbBitmap(window(margin, 2, 2, 58, 43), 42, 42)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << " margin " << c.margin);
        qint32 w = 0, h = 0;
        const auto thumb = makeLibraryThumbnail(largePath, 1, 1, 42, c.layout, c.margin, w, h);
        ASSERT_TRUE(thumb);
        // The size reported is that of the file, not of the reduced decode.
        EXPECT_EQ(QSize(w, h), QSize(4000, 3000));
        // Both sides start from the same reduced decode, so the pixels have to match exactly,
        // without a tolerance.
        EXPECT_TRUE(samePixels(thumb->bitmap(), c.expected));
    }
}

TEST_F(LibraryPictures, ThumbnailSizesRatiosAndOrientation) {
    qint32 w = 0, h = 0;
    const auto wide = makeLibraryThumbnail(largePath, 4, 3, 42, 4, 0, w, h);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->bitmap().size(), QSize(42, 31)); // 31.5 truncated; box 42 x 32
    keepPicture(QStringLiteral("thumb-large-4x3.png"), wide->bitmap());

    // Stored 300 x 200 on its side (left half red): cut from the upright 200 x 300
    // picture, whose top is red.
    const QByteArray sideways =
        withExifOrientation(encodeJpeg(300, 200,
                                       [](int x, int) {
                                           // Orientation 6 is shown turned a quarter clockwise,
                                           // which brings the stored left edge to the top.
                                           return x < 150 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
                                       }),
                            6);
    const auto upright =
        makeLibraryThumbnail(file(QStringLiteral("sideways.jpg"), sideways), 4, 3, 42, 1, 0, w, h);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->bitmap().size(), QSize(42, 31));
    EXPECT_EQ(QSize(w, h), QSize(200, 300));
    // The upright picture scales to 42 x 63, so its red half covers about 31 rows, the whole
    // height of this top-aligned thumbnail. The bounds below leave room for JPEG loss.
    const Argb top = argbAt(upright->bitmap(), 21, 15);
    EXPECT_GT(top.r, 230);
    EXPECT_LT(top.b, 25);

    // A PNG goes through the general decoder, scaled to cover the box.
    QImage png(300, 200, QImage::Format_RGB32);
    png.fill(qRgb(0, 200, 0));
    const QString pngPath = dir->filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(png.save(pngPath, "PNG"));
    // 300 x 200 has to cover 42 x 42, so it scales to 63 x 42 and the middle is cut. The fill is
    // uniform and PNG is lossless, hence the exact green below.
    const auto fromPng = makeLibraryThumbnail(pngPath, 1, 1, 42, 4, 0, w, h);
    ASSERT_TRUE(fromPng);
    EXPECT_EQ(fromPng->bitmap().size(), QSize(42, 42));
    EXPECT_EQ(QSize(w, h), QSize(300, 200));
    EXPECT_EQ(argbAt(fromPng->bitmap(), 20, 20).g, 200);

    // Ratio 8:15, T = 8, margin 76: the box height is 15 x 100 / 24 = 62.5 exactly,
    // rounded to 63, so the top margin row is (63 - 15) / 2 = 24. A 33 x 63 picture fills
    // the box at 1:1; its rows carry their number in red.
    QImage rows(33, 63, QImage::Format_RGB32);
    // The factor 4 keeps the largest values, 62 x 4 = 248 and 32 x 4 = 128, within a byte, and a
    // row or column that is off by one shows as a difference of 4.
    for (int y = 0; y < rows.height(); ++y)
        for (int x = 0; x < rows.width(); ++x)
            rows.setPixel(x, y, qRgb(y * 4, x * 4, 0));
    const QString rowsPath = dir->filePath(QStringLiteral("rows.png"));
    ASSERT_TRUE(rows.save(rowsPath, "PNG"));
    const auto topLeft = makeLibraryThumbnail(rowsPath, 8, 15, 8, 0, 76, w, h);
    ASSERT_TRUE(topLeft);
    EXPECT_EQ(topLeft->bitmap().size(), QSize(8, 15));
    // A box height of 62 would give (62 - 15) / 2 = 23.5, truncated to row 23, so this value tells
    // the two roundings apart.
    EXPECT_EQ(argbAt(topLeft->bitmap(), 0, 0).r, 24 * 4); // row 24
    EXPECT_EQ(argbAt(topLeft->bitmap(), 0, 0).g, 12 * 4); // column (33 - 8) / 2
}

TEST_F(LibraryPictures, ThumbnailRefusesBadSettingsAndFiles) {
    struct Case {
        qint32 a, b, width;
        float margin;
        QString path;
    };
    // The name promises a JPEG but the content is plain text, so the refusal has to come from
    // reading the data.
    const QString unreadable = file(QStringLiteral("unreadable.jpg"), "no picture here");
    // Margin 100 would leave nothing of the picture. NaN needs its own row because it compares
    // false with both limits, so a plain range test can let it through. For 100:1 the height is 42
    // / 100 = 0.42. The last path is a directory.
    const Case cases[] = {
        {1, 1, 0, 0, largePath},    {0, 1, 42, 0, largePath},
        {1, 0, 42, 0, largePath},   {1, 1, 42, 100, largePath},
        {1, 1, 42, -1, largePath},  {1, 1, 42, std::numeric_limits<float>::quiet_NaN(), largePath},
        {100, 1, 42, 0, largePath}, // the height truncates to 0
        {1, 1, 42, 0, unreadable},  {1, 1, 42, 0, dir->path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ":" << c.b << " T " << c.width << " m "
                                        << c.margin << " " << c.path.toStdString());
        ScopedLogCapture log;
        // Starting from 0 shows that the -1 values below are written by the refused call and not
        // left over from here.
        qint32 w = 0, h = 0;
        EXPECT_FALSE(makeLibraryThumbnail(c.path, c.a, c.b, c.width, 4, c.margin, w, h));
        EXPECT_EQ(QSize(w, h), QSize(-1, -1));
        EXPECT_FALSE(log.messages().isEmpty());
    }
}

// Rectangles are in pixels of the full picture. For layouts 0 to 8 the remainder by 3 picks left,
// middle or right and the quotient picks top, middle or bottom.
TEST(LibraryThumbnailSourceRect, TableOfLayouts) {
    struct Case {
        qint32 a, b, layout, width, height;
        float margin;
        QRectF expected;
    };
    // Layout 9 starts at the picture's corner even with a margin, layout 10 takes the whole usable
    // area whatever the ratio, and 11 and -1 fall to the top left. Worked for 4:3, layout 4,
    // margin 10 on 3000 x 4000: the cut is 2700 x 3 / 4 = 2025 high, and y = 200 + (3600 - 2025) /
    // 2 = 987.5. Layout 8 uses all the slack: 200 + 1575 = 1775.
    const Case cases[] = {
        // Landscape 4000 x 3000, 1:1, no margin: the cut is 3000 x 3000.
        {1, 1, 0, 4000, 3000, 0, {0, 0, 3000, 3000}},
        {1, 1, 1, 4000, 3000, 0, {500, 0, 3000, 3000}},
        {1, 1, 2, 4000, 3000, 0, {1000, 0, 3000, 3000}},
        {1, 1, 3, 4000, 3000, 0, {0, 0, 3000, 3000}},
        {1, 1, 4, 4000, 3000, 0, {500, 0, 3000, 3000}},
        {1, 1, 5, 4000, 3000, 0, {1000, 0, 3000, 3000}},
        {1, 1, 6, 4000, 3000, 0, {0, 0, 3000, 3000}},
        {1, 1, 7, 4000, 3000, 0, {500, 0, 3000, 3000}},
        {1, 1, 8, 4000, 3000, 0, {1000, 0, 3000, 3000}},
        {1, 1, 9, 4000, 3000, 0, {0, 0, 3000, 3000}},
        {1, 1, 10, 4000, 3000, 0, {0, 0, 4000, 3000}},
        {1, 1, 11, 4000, 3000, 0, {0, 0, 3000, 3000}},
        {1, 1, -1, 4000, 3000, 0, {0, 0, 3000, 3000}},
        // Portrait 3000 x 4000, 1:1, no margin.
        {1, 1, 0, 3000, 4000, 0, {0, 0, 3000, 3000}},
        {1, 1, 1, 3000, 4000, 0, {0, 0, 3000, 3000}},
        {1, 1, 2, 3000, 4000, 0, {0, 0, 3000, 3000}},
        {1, 1, 3, 3000, 4000, 0, {0, 500, 3000, 3000}},
        {1, 1, 4, 3000, 4000, 0, {0, 500, 3000, 3000}},
        {1, 1, 5, 3000, 4000, 0, {0, 500, 3000, 3000}},
        {1, 1, 6, 3000, 4000, 0, {0, 1000, 3000, 3000}},
        {1, 1, 7, 3000, 4000, 0, {0, 1000, 3000, 3000}},
        {1, 1, 8, 3000, 4000, 0, {0, 1000, 3000, 3000}},
        {1, 1, 9, 3000, 4000, 0, {0, 0, 3000, 3000}},
        {1, 1, 10, 3000, 4000, 0, {0, 0, 3000, 4000}},
        // Portrait 3000 x 4000, 4:3, margin 10: usable 2700 x 3600 from (150, 200),
        // the cut 2700 x 2025.
        {4, 3, 0, 3000, 4000, 10, {150, 200, 2700, 2025}},
        {4, 3, 1, 3000, 4000, 10, {150, 200, 2700, 2025}},
        {4, 3, 2, 3000, 4000, 10, {150, 200, 2700, 2025}},
        {4, 3, 3, 3000, 4000, 10, {150, 987.5, 2700, 2025}},
        {4, 3, 4, 3000, 4000, 10, {150, 987.5, 2700, 2025}},
        {4, 3, 5, 3000, 4000, 10, {150, 987.5, 2700, 2025}},
        {4, 3, 6, 3000, 4000, 10, {150, 1775, 2700, 2025}},
        {4, 3, 7, 3000, 4000, 10, {150, 1775, 2700, 2025}},
        {4, 3, 8, 3000, 4000, 10, {150, 1775, 2700, 2025}},
        {4, 3, 9, 3000, 4000, 10, {0, 0, 2700, 2025}},
        {4, 3, 10, 3000, 4000, 10, {150, 200, 2700, 3600}},
        // Landscape 4000 x 3000, 3:4, margin 10: usable 3600 x 2700 from (200, 150),
        // the cut 2025 x 2700.
        {3, 4, 0, 4000, 3000, 10, {200, 150, 2025, 2700}},
        {3, 4, 4, 4000, 3000, 10, {987.5, 150, 2025, 2700}},
        {3, 4, 8, 4000, 3000, 10, {1775, 150, 2025, 2700}},
        {3, 4, 10, 4000, 3000, 10, {200, 150, 3600, 2700}},
    };
    for (const Case& c : cases) {
        const QRectF r =
            libraryThumbnailSourceRect(c.a, c.b, c.layout, c.width, c.height, c.margin);
        // Positions can be fractional and the margin is a float, so they are compared with a small
        // tolerance.
        const auto close = [](double x, double y) { return std::abs(x - y) < 0.01; };
        EXPECT_TRUE(close(r.x(), c.expected.x()) && close(r.y(), c.expected.y()) &&
                    close(r.width(), c.expected.width()) && close(r.height(), c.expected.height()))
            << c.a << ":" << c.b << " layout " << c.layout << " on " << c.width << "x" << c.height
            << " margin " << c.margin << " gave (" << r.x() << ", " << r.y() << ", " << r.width()
            << ", " << r.height() << ")";
    }
    ScopedLogCapture log;
    // A zero ratio part, a margin that takes everything and a zero width each have to give an
    // empty rectangle rather than a division by zero or a negative size.
    EXPECT_TRUE(libraryThumbnailSourceRect(0, 1, 4, 4000, 3000, 0).isEmpty());
    EXPECT_TRUE(libraryThumbnailSourceRect(1, 1, 4, 4000, 3000, 100).isEmpty());
    EXPECT_TRUE(libraryThumbnailSourceRect(1, 1, 4, 0, 3000, 0).isEmpty());
}

// --- Full-resolution loaders ---------------------------------------------------------

class LoadersAtSize : public LibraryPictures {
protected:
    static void expectShows(const ArgbBitmap& b, QPointF origin, double step) {
        expectShowsLargeGradient(b, origin, step);
    }
};

TEST_F(LoadersAtSize, LayerPictureUsesItsOwnPictureOrTheFile) {
    // The calls below ask for sizes around this 100 x 80, which decides between the layer's own
    // picture and the file.
    ArgbBitmap own = ArgbBitmap::create(100, 80);
    own.qImage(); // transparent black
    const std::optional<ImageObject> layerImage = ImageObject(own);
    const QRectF rect(500, 0, 3000, 3000);
    const QSizeF size(4000, 3000);

    // Exactly the size needed already counts as enough: the own pixels come back although the file
    // could be decoded.
    const auto enough = loadLayerPictureAtSize(layerImage, largePath, rect, size, 100, 80);
    ASSERT_TRUE(enough);
    EXPECT_TRUE(samePixels(enough->bitmap(), own));

    // The own picture is too small and the file is missing, so it is enlarged as the last resort.
    // With neither picture nor file, the next call has nothing to return.
    const auto gone = loadLayerPictureAtSize(layerImage, dir->filePath(QStringLiteral("gone.jpg")),
                                             rect, size, 300, 200);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->bitmap().size(), QSize(300, 200));
    EXPECT_FALSE(loadLayerPictureAtSize(std::nullopt, QString(), rect, size, 300, 200));

    const auto decoded = loadLayerPictureAtSize(layerImage, largePath, rect, size, 200, 200);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bitmap().size(), QSize(200, 200));
    // The cut starts at x = 500 in the file and 3000 file pixels fall on 200, so neighbouring
    // output pixels lie 15 file pixels apart.
    expectShows(decoded->bitmap(), {500, 0}, 15);

    // A PNG takes the general decoder, scaled to the needed size before the cut.
    QImage png(400, 300, QImage::Format_RGB32);
    // Red on the left and blue on the right, so a cut taken from the wrong half shows in one
    // pixel.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            png.setPixel(x, y, x < 200 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    const QString pngPath = dir->filePath(QStringLiteral("layer.png"));
    ASSERT_TRUE(png.save(pngPath, "PNG"));
    // The cut is doubled in size, so output pixel (100, 100) lies at about file position (300,
    // 100), 100 pixels inside the blue half and out of reach of blending at the border.
    const auto right = loadLayerPictureAtSize(layerImage, pngPath, QRectF(250, 50, 100, 100),
                                              QSizeF(400, 300), 200, 200);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->bitmap().size(), QSize(200, 200));
    EXPECT_EQ(argbAt(right->bitmap(), 100, 100).b, 255);
}

// A place larger than the file's own pixels: the file is decoded at no more than its
// full size, the rectangle cut, and only the cut enlarged; the decode never grows with
// the place, so a 20,000-pixel cut of a 4000 x 3000 photograph loads.
TEST_F(LoadersAtSize, PlacesBeyondTheFileEnlargeOnlyTheCut) {
    // The band grows five times, 4000 x 400 to 20000 x 2000. Enlarging the whole picture that far
    // would take 20000 x 15000 pixels, 1.2 GB at 4 bytes each.
    const QRectF band(0, 1000, 4000, 400);
    const auto wide =
        loadLayerPictureAtSize(std::nullopt, largePath, band, QSizeF(4000, 3000), 20000, 2000);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->bitmap().size(), QSize(20000, 2000));
    for (const QPoint p : {QPoint(100, 100), QPoint(10000, 1000), QPoint(19900, 1900)}) {
        // Maps the centre of an output pixel back to the file: x = 100 gives 100.5 / 5 = 20.1, and
        // y adds the band's top, 1000.
        const Rgb want = largeGradientAt((p.x() + 0.5) / 5, 1000 + (p.y() + 0.5) / 5);
        const Argb got = argbAt(wide->bitmap(), p.x(), p.y());
        EXPECT_NEAR(got.r, want.r, 4) << p.x() << "," << p.y();
        EXPECT_NEAR(got.g, want.g, 4) << p.x() << "," << p.y();
    }

    // Where the whole picture could be decoded enlarged too, the two forms agree. The
    // bound, on a picture with detail down to the pixel, 600 x 600 from a 200 x 200 cut
    // against the whole picture decoded at 3 x and then cut: every channel within 2
    // levels, except in the outer 2-pixel frame (the cut has no neighbours there to blend
    // with), and a mean difference below 0.05 levels.
    const QString small = file(QStringLiteral("detail.jpg"), encodeJpeg(400, 300, [](int x, int y) {
                                   // Blue changes its lowest bit at every step across or down, so
                                   // the picture has no flat areas where a shifted cut could pass
                                   // unnoticed.
                                   return Rgb{(x * 5 + y) % 256, (y * 3) % 256, (x ^ y) % 256};
                               }));
    const QRectF rect(100, 50, 200, 200);
    const auto cutFirst =
        loadLayerPictureAtSize(std::nullopt, small, rect, QSizeF(400, 300), 600, 600);
    ASSERT_TRUE(cutFirst);
    qint32 w = -1, h = -1;
    // 1200 x 900 is the whole 400 x 300 picture at the same 3 x as the cut, 200 to 600. The
    // window's corner scales with it: 100 and 50 become 300 and 150.
    const auto whole = loadOrientedJpegForBox(small, 1200, 900, w, h);
    ASSERT_TRUE(whole);
    const ArgbBitmap wholeCut = window(whole->bitmap(), 300, 150, 600, 600);
    // The loop below reads 600 x 600 pixels from both bitmaps, so a size mismatch has to end the
    // test here.
    ASSERT_EQ(cutFirst->bitmap().size(), wholeCut.size());
    int worst = 0;
    double total = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 600; ++x) {
            const Argb a = argbAt(cutFirst->bitmap(), x, y), b = argbAt(wholeCut, x, y);
            const bool edge = x < 2 || y < 2 || x >= 598 || y >= 598;
            for (int d : {a.r - b.r, a.g - b.g, a.b - b.b}) {
                // The frame is left out of the worst difference but still counts in the total, so
                // the mean limit covers it too.
                if (!edge) worst = std::max(worst, std::abs(d));
                total += std::abs(d);
            }
        }
    EXPECT_LE(worst, 2);
    // The divisor is the 1,080,000 channel values compared, so the summed difference has to stay
    // below 54,000.
    EXPECT_LT(total / (600.0 * 600 * 3), 0.05);
}

} // namespace
