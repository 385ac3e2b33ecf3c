/*
 * Checks how a tile's picture and the canvas's main image are placed, cut, averaged, loaded and
 * hit. Most tests give a fake owner a main image, attach a tile to it, set bounds and a picture,
 * and then read single pixels of the result. Tile and canvas coordinates have y pointing up while
 * bitmap rows count from the top, so expected rows are worked out from the upper edge. The test
 * pictures are flat colours, four coloured quadrants or pixels that encode their own position, so
 * a wrong place or turn shows up as a wrong colour.
 */
#include "tiles/TSLayer.h"
#include "tiles/YUpPainting.h"

#include "pictures/BitmapConversions.h"
#include "platform/Log.h"
#include "support/TestSupport.h"
#include "tiles/TileFixtures.h"

#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace tessora;
using namespace tessora::test;

namespace {

// Draws the 20 x 20 quadrant picture on a new square canvas, turned about the canvas's centre.
// Canvas pixels that the drawing does not reach are expected to read 0.
ArgbBitmap drawnQuadrants(RectD target, std::optional<RectD> source, double angle,
                          int canvas = 20) {
    ArgbBitmap out = ArgbBitmap::create(canvas, canvas);
    QPainter painter;
    beginYUpPainting(painter, out);
    drawImageYUp(painter, quadrantBitmap(20, 20), target, source, angle,
                 PointD{canvas / 2.0, canvas / 2.0});
    // The painter has to finish before the bitmap it paints on is handed back.
    painter.end();
    return out;
}

// A main image whose pixel at (column, row from the top) has red = column, green = row.
ImageObject coordinateImage(int width, int height) {
    // Both coordinates wrap at 256, so a colour names one pixel only in pictures of up to 256 on a
    // side; the tests use 100 and 200.
    return ImageObject(paintedBitmap(width, height, [](int c, int r) {
        return 0xff000000u | (quint32(c % 256) << 16) | (quint32(r % 256) << 8);
    }));
}

// Gives the expected colours as one function call, since the commas of a bare braced list would
// split the arguments of a test macro.
std::array<quint32, 4> colours(quint32 tl, quint32 tr, quint32 bl, quint32 br) {
    return {tl, tr, bl, br};
}

} // namespace

TEST(YUpPainting, PicturesLandUprightAndTurnCounterClockwise) {
    // Upright, whole picture.
    EXPECT_EQ(quadrantColours(drawnQuadrants({0, 0, 20, 20}, std::nullopt, 0)),
              colours(kRed, kGreen, kBlue, kYellow));
    // A quarter turn counter-clockwise: the top-right quadrant comes to the top left.
    EXPECT_EQ(quadrantColours(drawnQuadrants({0, 0, 20, 20}, std::nullopt, 90)),
              colours(kGreen, kYellow, kRed, kBlue));
    // A negative angle turns clockwise: the bottom-left blue comes to the top left.
    EXPECT_EQ(quadrantColours(drawnQuadrants({0, 0, 20, 20}, std::nullopt, -90)),
              colours(kBlue, kRed, kYellow, kGreen));
    // The source is y-up too: its upper half is the red and green row.
    EXPECT_EQ(quadrantColours(drawnQuadrants({0, 0, 20, 20}, RectD{0, 10, 20, 10}, 0)),
              colours(kRed, kGreen, kRed, kGreen));
    // A source beyond the picture draws only its part on the picture, in place.
    const ArgbBitmap half = drawnQuadrants({0, 0, 20, 20}, RectD{-10, 0, 20, 20}, 0);
    // The source runs from x = -10 to 10, so the left half of the target lies beyond the picture
    // and stays 0. The right half shows the picture's left columns, red above blue.
    EXPECT_EQ(quadrantColours(half), colours(0u, kRed, 0u, kBlue));
}

TEST(TSLayerBackgrounds, PieceAndTargetSizesTruncateAndRound) {
    FakeOwner owner;
    owner.mainImage = filledImage(100, 100, kGreen);
    TSLayer tile;
    tile.setOwnerView(&owner);
    tile.setBounds({0, 0, 100.6, 50.4});
    // The piece is cut to the shape of the tile's picture; an opaque one takes nothing away,
    // whatever its own size.
    tile.setLayerImage(filledImage(4, 4, kBlue));
    const auto piece = tile.underlayedImage(false);
    ASSERT_TRUE(piece);
    // The piece cuts 100.6 down to 100 pixels but keeps the fractional size as its size in units.
    EXPECT_EQ(piece->bitmap().size(), QSize(100, 50));
    EXPECT_EQ(piece->size(), QSizeF(100.6, 50.4));
    const auto target = tile.backgroundImage();
    ASSERT_TRUE(target);
    // The matching target rounds instead, 100.6 to 101. The height of 50.4 gives 50 either way, so
    // only the width tells the two rules apart.
    EXPECT_EQ(target->bitmap().size(), QSize(101, 50));

    // Without a main image there is neither.
    owner.mainImage.reset();
    EXPECT_FALSE(tile.underlayedImage(false));
    EXPECT_FALSE(tile.backgroundImage());
    EXPECT_FALSE(tile.backgroundImage(std::nullopt, 0));
}

TEST(TSLayerBackgrounds, MatchingTargetIsRedBeyondTheMainImage) {
    FakeOwner owner;
    owner.mainImage = filledImage(100, 100, kBlue);
    TSLayer tile;
    tile.setOwnerView(&owner);
    // The tile reaches from x = -50 to 50 and the main image begins at 0, which is column 50 of
    // the target.
    tile.setBounds({-50, 10, 100, 40});
    const auto target = tile.backgroundImage(owner.mainImage, 0);
    ASSERT_TRUE(target);
    const ArgbBitmap& b = target->bitmap();
    ASSERT_EQ(b.size(), QSize(100, 40));
    for (int row : {0, 20, 39}) {
        EXPECT_EQ(b.wordAt(0, row), kRed);
        // Columns 48 and 52 keep clear of the seam at column 50, where smoothing may mix the two
        // colours.
        EXPECT_EQ(b.wordAt(48, row), kRed);
        EXPECT_EQ(b.wordAt(52, row), kBlue);
        EXPECT_EQ(b.wordAt(99, row), kBlue);
    }
}

TEST(TSLayerBackgrounds, MatchingTargetTakesTheScaledRectangleAndTurnsBack) {
    // A main image twice the canvas size: the tile's rectangle scaled by 2.
    FakeOwner owner;
    // The fake canvas is 100 x 100 by default, so this image has two pixels to a canvas unit.
    owner.mainImage = coordinateImage(200, 200);
    TSLayer tile;
    tile.setOwnerView(&owner);
    tile.setBounds({10, 20, 30, 40});
    const auto target = tile.backgroundImage();
    ASSERT_TRUE(target);
    const ArgbBitmap& b = target->bitmap();
    ASSERT_EQ(b.size(), QSize(30, 40));
    // The samples start at 1 and end before the last row and column, which keeps the target's edge
    // pixels out of the comparison.
    for (int row = 1; row < 39; row += 7) {
        for (int column = 1; column < 29; column += 5) {
            // Canvas x = 10 + column, y from the top = 100 - 60 + row; doubled.
            const quint32 word = b.wordAt(column, row);
            // One target pixel covers two source columns, 2x and 2x + 1, whose mean is 2x + 0.5.
            // Column 1 lies at canvas x 11, covers columns 22 and 23 and should read about 22.5.
            EXPECT_NEAR(double((word >> 16) & 0xff), 2 * (10 + column) + 0.5, 1.0);
            EXPECT_NEAR(double((word >> 8) & 0xff), 2 * (40 + row) + 0.5, 1.0);
        }
    }

    // At a quarter turn the target shows the tile's own frame upright: the canvas's
    // bottom-left corner at its top left.
    owner.mainImage = ImageObject(quadrantBitmap(100, 100));
    tile.setBounds({0, 0, 100, 100});
    const auto turned = tile.backgroundImage(owner.mainImage, 90);
    ASSERT_TRUE(turned);
    // The main image appears turned clockwise here, the reverse of the tile's own
    // counter-clockwise turn. Drawing the target back at the tile's angle therefore lines it up
    // with the canvas.
    EXPECT_EQ(quadrantColours(turned->bitmap()), colours(kBlue, kRed, kYellow, kGreen));
    // The piece uses the tile's angle the same way.
    tile.setAngle(90);
    // Opaque all over, so the cut leaves the whole piece to compare.
    tile.setLayerImage(filledImage(10, 10, 0xffffffffu));
    const auto piece = tile.underlayedImage(false);
    ASSERT_TRUE(piece);
    EXPECT_EQ(quadrantColours(piece->bitmap()), colours(kBlue, kRed, kYellow, kGreen));
}

TEST(TSLayerBackgrounds, PieceIsCutToThePictureOrTheOval) {
    FakeOwner owner;
    owner.mainImage = filledImage(100, 100, kGreen);
    TSLayer tile;
    tile.setOwnerView(&owner);
    tile.setBounds({10, 10, 40, 40});
    // Left half of the picture transparent, right half half-transparent.
    tile.setLayerImage(
        ImageObject(paintedBitmap(4, 4, [](int c, int) { return c < 2 ? 0u : 0x80000080u; })));
    const auto piece = tile.underlayedImage(false);
    ASSERT_TRUE(piece);
    // The 4 x 4 picture is stretched over 40 x 40, ten pixels for each of its own: column 5 falls
    // in picture column 0, column 35 in column 3.
    EXPECT_EQ(piece->bitmap().wordAt(5, 20), 0u);
    // Only the picture's alpha is used, none of its blue: full green at alpha 0x80 is 0x80008000
    // when premultiplied. One step is allowed for rounding.
    EXPECT_LE(channelDistance(piece->bitmap().wordAt(35, 20), 0x80008000u), 1);

    const auto oval = tile.underlayedImage(true);
    ASSERT_TRUE(oval);
    // The picture is half transparent at this column, yet the green is whole: the oval takes the
    // place of the picture's alpha and is not combined with it.
    EXPECT_EQ(oval->bitmap().wordAt(20, 20), kGreen);
    // The oval's radius is 20 and this pixel lies about 26 from the centre, so it is cut away.
    EXPECT_EQ(oval->bitmap().wordAt(1, 1), 0u);
}

TEST(TSLayerMeans, MeanColourPremultipliesOnce) {
    // The four numbers are alpha, red, green and blue, in that order.
    EXPECT_EQ(TSLayer::calculateMeanColorOfPic(filledImage(37, 23, qRgb(200, 100, 50))),
              (MeanColour{{255, 200, 100, 50}}));
    // Straight (200, 100, 50) at alpha 128 counts as its premultiplied (100, 50, 25).
    const MeanColour half =
        TSLayer::calculateMeanColorOfPic(filledImage(5, 5, qPremultiply(qRgba(200, 100, 50, 128))));
    // 200 x 128 / 255 is 100.4, stored as 100; the tolerance covers such rounding.
    EXPECT_NEAR(half.red(), 100, 1);
    EXPECT_NEAR(half.green(), 50, 1);
    EXPECT_NEAR(half.blue(), 25, 1);
    // The same colour stored unmultiplied has to give the same mean. Taken as it is it would read
    // 200 for red, and multiplied twice about 50.
    ArgbBitmap straight = ArgbBitmap::create(5, 5, ArgbBitmap::Alpha::Straight);
    std::fill_n(reinterpret_cast<quint32*>(straight.bits()), 25, qRgba(200, 100, 50, 128));
    EXPECT_EQ(TSLayer::calculateMeanColorOfPic(ImageObject(straight)), half);
    // No picture still gives a colour, opaque black, and not an empty result.
    EXPECT_EQ(TSLayer::calculateMeanColorOfPic(std::nullopt), (MeanColour{{255, 0, 0, 0}}));
}

TEST(TSLayerMeans, BackgroundMeanComesFromThePieceUnderThePicture) {
    FakeOwner owner;
    owner.mainImage = ImageObject(paintedBitmap(
        100, 100, [](int c, int) { return c < 50 ? qRgb(200, 0, 0) : qRgb(0, 0, 100); }));
    TSLayer tile;
    tile.setOwnerView(&owner);
    tile.setBounds({0, 0, 40, 40}); // over the red half only
    tile.setLayerImage(filledImage(8, 8, 0xffffffffu));
    tile.calculateMeanBackgroundColorValue();
    EXPECT_EQ(tile.backgroundMeanRGBColor(), (MeanColour{{255, 200, 0, 0}}));
    // Neither the setters above nor working out a mean marks the tile as modified.
    EXPECT_FALSE(tile.isModified());

    // This form takes its colour from the image it is given, not from the owner's main image,
    // which would give red 200 again.
    tile.calculateMeanBackgroundColorValueWithBackground(filledImage(10, 10, qRgb(0, 10, 0)));
    EXPECT_EQ(tile.backgroundMeanRGBColor(), (MeanColour{{255, 0, 10, 0}}));
    tile.calculateMeanColorValue();
    EXPECT_EQ(tile.meanRGBColor(), (MeanColour{{255, 255, 255, 255}}));
}

// Runs several loads on one tile, so each one must also replace what the load before it left
// behind.
TEST(TSLayerLoading, LoadImageFillsSourceRectangleSizeAndMeans) {
    FakeOwner owner;
    owner.mainImage = filledImage(100, 100, qRgb(0, 0, 90));
    TSLayer tile;
    tile.setOwnerView(&owner);
    tile.setBounds({0, 0, 50, 50});
    const ImageObject picture = filledImage(60, 40, qRgb(30, 60, 90));

    // An empty source rectangle and an empty size stand for the whole picture, here 60 x 40.
    tile.loadImage(picture, RectD{}, SizeD{}, QStringLiteral("/a.png"));
    EXPECT_TRUE(tile.isNotEmpty());
    EXPECT_EQ(tile.imageName(), QStringLiteral("/a.png"));
    EXPECT_EQ(tile.imageSourceRect(), (RectD{0, 0, 60, 40}));
    EXPECT_EQ(tile.imageSourceSize(), (SizeD{60, 40}));
    EXPECT_EQ(tile.meanRGBColor(), (MeanColour{{255, 30, 60, 90}}));
    EXPECT_EQ(tile.backgroundMeanRGBColor(), (MeanColour{{255, 0, 0, 90}}));
    // Loading leaves no valid place for a preview.
    EXPECT_EQ(tile.previewValidLocation(), RectD{});

    // The rectangle and size are in pixels of the full-size original, so they may go far beyond
    // the 60 x 40 picture handed over and are kept as given.
    tile.loadImage(picture, RectD{500, 0, 3000, 3000}, SizeD{4000, 3000}, QString());
    EXPECT_EQ(tile.imageSourceRect(), (RectD{500, 0, 3000, 3000}));
    EXPECT_EQ(tile.imageSourceSize(), (SizeD{4000, 3000}));
    tile.loadImage(picture, RectD{5, 5, 20, 10}, SizeD{0, 7}, QString());
    // One zero side makes the size count as missing, so the size of the source rectangle is used.
    EXPECT_EQ(tile.imageSourceSize(), (SizeD{20, 10}));

    // The worker form takes its main image as given.
    tile.loadImage(picture, RectD{}, filledImage(10, 10, qRgb(7, 7, 7)), SizeD{}, QString());
    // The owner's main image would have given (0, 0, 90), so this mean can only come from the
    // argument.
    EXPECT_EQ(tile.backgroundMeanRGBColor(), (MeanColour{{255, 7, 7, 7}}));
    EXPECT_EQ(tile.meanRGBColor(), (MeanColour{{255, 30, 60, 90}}));
}

TEST(TSLayerLoading, LoadImageFromFileKeepsTheFullSizeAndADecodeForTheTile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.jpg"));
    QImage big(4000, 3000, QImage::Format_RGB32);
    big.fill(QColor(120, 130, 140));
    ASSERT_TRUE(QImageWriter(path, "jpeg").write(big));

    FakeOwner owner;
    owner.mainImage = filledImage(100, 100, kGreen);
    // Both forms must leave the same state: one finds the main image through the owner, the other
    // is handed the same image.
    for (bool withBackground : {false, true}) {
        SCOPED_TRACE(withBackground);
        TSLayer tile;
        tile.setOwnerView(&owner);
        tile.setBounds({0, 0, 100, 100});
        ASSERT_TRUE(withBackground ? tile.loadImageFromFile(path, owner.mainImage)
                                   : tile.loadImageFromFile(path));
        EXPECT_EQ(tile.imageSourceRect(), (RectD{0, 0, 4000, 3000}));
        EXPECT_EQ(tile.imageSourceSize(), (SizeD{4000, 3000}));
        EXPECT_EQ(tile.imageName(), path);
        // The picture held is a reduced decode: enough pixels for the 100-unit tile, fewer rows
        // than the file's 3000. The source rectangle and size above still speak of the full file.
        const QSize decoded = tile.layerImageRep().size();
        EXPECT_GE(decoded.width(), 100);
        EXPECT_GE(decoded.height(), 100);
        EXPECT_LT(decoded.height(), 3000);
        // A 4:3 picture in a 100 x 100 tile is 75 high, with (100 - 75) / 2 = 12.5 left below and
        // above.
        EXPECT_EQ(tile.fittedPictureRect(), (RectD{0, 12.5, 100, 75}));
        EXPECT_EQ(tile.backgroundMeanRGBColor(), (MeanColour{{255, 0, 255, 0}}));
    }
}

TEST(TSLayerLoading, UndecodableFileLeavesTheTileAsItWas) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromHex("ffd8ffe000104a464946") + QByteArray(50, 'x'));
    file.close();

    FakeOwner owner;
    TSLayer tile;
    tile.setOwnerView(&owner);
    tile.setBounds({0, 0, 10, 10});
    tile.setLayerImage(filledImage(4, 4, kBlue));
    // Set to false although a picture is present, so that a failed load which switched it on would
    // be noticed.
    tile.setIsNotEmpty(false);
    tile.setImageSourceRect({0, 0, 10, 10});
    ScopedLogCapture log;
    // Three ways to fail: a file whose content is no picture, a path with no file, and a
    // directory.
    for (const QString& bad : {path, dir.filePath(QStringLiteral("missing.png")), dir.path()}) {
        EXPECT_FALSE(tile.loadImageFromFile(bad));
        EXPECT_FALSE(tile.loadImageFromFile(bad, owner.mainImage));
    }
    EXPECT_FALSE(tile.isNotEmpty());
    EXPECT_EQ(tile.imageSourceRect(), (RectD{0, 0, 10, 10}));
    EXPECT_EQ(tile.layerImageRep().size(), QSize(4, 4));
    // No name was ever set, and a failed load must not leave the path it tried.
    EXPECT_FALSE(tile.imageName());
    EXPECT_TRUE(log.contains(QStringLiteral("loadImageFromFile:")));
}

TEST(TSLayerLoading, MainImagePieceBecomesThePicture) {
    FakeOwner owner;
    owner.mainImage = coordinateImage(100, 100);
    TSLayer tile;
    tile.setOwnerView(&owner);
    tile.setBounds({10, 20, 30.5, 40});
    // An opaque picture, since the piece is cut to the alpha of the picture it is about to
    // replace.
    tile.setLayerImage(filledImage(6, 6, qRgb(1, 2, 3)));
    tile.setImageName(QStringLiteral("/old.jpg"));
    tile.loadBackgroundAsImageRound(false);
    ASSERT_TRUE(tile.layerImage());
    const ArgbBitmap& picture = tile.layerImageRep();
    // The width of 30.5 is truncated to 30, as for any piece, and the new source rectangle follows
    // these pixels, not the bounds.
    EXPECT_EQ(picture.size(), QSize(30, 40));
    // Counts through the picture row by row: i = 31 is column 1 of row 1. The assertion stops at
    // the first pixel that is not opaque.
    for (int i = 0; i < 30 * 40; ++i)
        ASSERT_EQ(picture.wordAt(i % 30, i / 30) >> 24, 0xffu) << i;
    // The old name is replaced by an empty string; a name that is absent would not compare equal.
    EXPECT_EQ(tile.imageName(), QString());
    EXPECT_EQ(tile.imageSourceRect(), (RectD{0, 0, 30, 40}));
    EXPECT_TRUE(tile.isNotEmpty());

    // Without a main image nothing changes.
    owner.mainImage.reset();
    ScopedLogCapture log;
    tile.loadBackgroundAsImageRound(false);
    EXPECT_EQ(tile.layerImageRep().qImage(), picture.qImage());
    EXPECT_TRUE(log.contains(QStringLiteral("loadBackgroundAsImageRound:")));
}

TEST(TSLayerHitTest, EdgesAndTransparentPixels) {
    TSLayer tile;
    tile.setBounds({0, 0, 100, 50});
    // The same 2:1 shape as the tile, so the fitted picture fills the bounds and each of its
    // pixels covers 10 x 10 units.
    tile.setImageSourceRect({0, 0, 10, 5});
    // Opaque except the top-left pixel; bottom row and column 0 are marked by alpha.
    tile.setLayerImage(ImageObject(paintedBitmap(10, 5, [](int c, int r) {
        if (c == 0 && r == 0) return 0u;
        return 0xff000000u | quint32(c << 8) | quint32(r);
    })));
    struct Case {
        PointD point;
        bool hit;
    };
    // The point (2, 48) lies 2 below the upper edge, in the transparent top-left pixel, and
    // misses. (0, 0) is the tile's lower left, which is column 0 of the last row, and hits. The
    // right and upper edges, x = 100 and y = 50, are already outside.
    for (const Case& c : {Case{{0, 0}, true}, Case{{50, 0}, true}, Case{{0, 25}, true},
                          Case{{100, 25}, false}, Case{{50, 50}, false}, Case{{-0.01, 25}, false},
                          Case{{2, 48}, false}, Case{{99.9, 49.9}, true}}) {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.y);
        EXPECT_EQ(tile.layerHitTest(c.point), c.hit);
    }
    // No picture, or no fitted rectangle: nothing is hit.
    TSLayer empty;
    empty.setBounds({0, 0, 100, 50});
    EXPECT_FALSE(empty.layerHitTest({10, 10}));
    // Now there is a source rectangle but still no picture, which is not enough for a hit.
    empty.setImageSourceRect({0, 0, 10, 5});
    EXPECT_FALSE(empty.layerHitTest({10, 10}));
}

TEST(TSLayerHitTest, ContainsPointTurnsThePointIntoTheTilesFrame) {
    TSLayer tile;
    tile.setBounds({0, 0, 100, 50});
    tile.setAngle(90);
    tile.setImageSourceRect({0, 0, 10, 5});
    // Only pixel (9, 2) is opaque: the one under the tile-frame point (95, 25).
    tile.setLayerImage(ImageObject(
        paintedBitmap(10, 5, [](int c, int r) { return c == 9 && r == 2 ? kBlue : 0u; })));
    // The point is turned back by the tile's angle about the centre (50, 25): 45 above it becomes
    // 45 to the right, (95, 25). That is column 9, and 25 below the upper edge is row 2, the
    // opaque pixel.
    EXPECT_TRUE(layerContainsPoint(&tile, {50, 70}));
    EXPECT_FALSE(layerContainsPoint(&tile, {50, -20})); // turns to (5, 25)
    EXPECT_FALSE(layerContainsPoint(&tile, {95, 25}));  // outside the turned tile
    // A null tile is allowed: it contains no point and its bounds are empty.
    EXPECT_FALSE(layerContainsPoint(nullptr, {0, 0}));
    EXPECT_EQ(layerRotatedBounds(nullptr), RectD{});
    const RectD turned = layerRotatedBounds(&tile);
    EXPECT_NEAR(turned.x, 25, 1e-9);
    EXPECT_NEAR(turned.height, 100, 1e-9);

    const QPainterPath outline = tile.layerOutlinePath();
    // Four corners and the first one again, which closes the outline.
    ASSERT_EQ(outline.elementCount(), 5);
    // (0, 0) turns a quarter counter-clockwise about (50, 25) to (75, -25).
    EXPECT_NEAR(outline.elementAt(0).x, 75, 1e-9);
    EXPECT_NEAR(outline.elementAt(0).y, -25, 1e-9);
    // Element 2 is the corner opposite the first: (100, 50) turns to (25, 75).
    EXPECT_NEAR(outline.elementAt(2).x, 25, 1e-9);
    EXPECT_NEAR(outline.elementAt(2).y, 75, 1e-9);
}
