#include "tiles/TileDrawing.h"
#include "tiles/TileShadow.h"
#include "tiles/TSLayer.h"
#include "tiles/YUpPainting.h"

#include "pictures/PictureIO.h"
#include "support/TestSupport.h"
#include "tiles/TileFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace tessora;
using namespace tessora::test;

namespace {

struct PreviewFixture {
    FakeOwner owner;
    TSLayer tile;

    PreviewFixture() {
        owner.mainImage = filledImage(100, 100, qRgb(0, 0, 200));
        tile.setOwnerView(&owner);
        tile.setBounds({10, 10, 40, 40});
        tile.setImageSourceRect({0, 0, 20, 20});
        tile.setLayerImage(ImageObject(paintedBitmap(
            20, 20, [](int c, int) { return c < 10 ? qRgb(200, 0, 0) : qRgb(0, 200, 0); })));
        tile.calculateMeanColorValue();
        tile.calculateMeanBackgroundColorValue();
    }
};

// Along a row of a shadow drawn on white, from x `from` to before `to`: the darkest red
// value and the largest step between neighbours (a magnified shadow shows steps).
struct ShadowProfile {
    int darkest = 255;
    int steepest = 0;
};

ShadowProfile shadowProfile(const ArgbBitmap& device, int row, int from, int to) {
    ShadowProfile profile;
    for (int x = from; x < to; ++x) {
        const int v = qRed(device.wordAt(x, row));
        profile.darkest = std::min(profile.darkest, v);
        profile.steepest =
            std::max(profile.steepest, std::abs(v - qRed(device.wordAt(x - 1, row))));
    }
    return profile;
}

} // namespace

TEST(TSLayerPreview, ScaleInPlaceUsesSinglePrecisionHalfChanges) {
    TSLayer tile;
    tile.setBounds({0, 0, 100, 50});
    tile.scaleInPlaceBy(1.1f);
    EXPECT_EQ(tile.bounds(), (RectD{-5.000000953674316, -2.500000476837158,
                                    100 + 2 * 5.000000953674316, 50 + 2 * 2.500000476837158}));
    EXPECT_EQ(tile.midPoint(), (PointD{50, 25}));
    EXPECT_TRUE(tile.isModified());

    tile.setBounds({0, 0, 100, 50});
    tile.scaleInPlaceBy(0.9f);
    EXPECT_EQ(tile.bounds(),
              (RectD{5.000000953674316, 2.500000476837158, 89.99999809265137, 44.999999046325684}));
}

TEST(TSLayerPreview, WithoutBlendingThePreviewIsThePictureCorrectedOrNot) {
    PreviewFixture f;
    updatePreviewWithMainImage(f.tile, f.owner.mainImage, 0, 0, 42.5);
    EXPECT_EQ(f.tile.correctedPreview().qImage(), f.tile.layerImageRep().qImage());
    EXPECT_EQ(f.tile.previewTimeStamp(), 42.5);
    EXPECT_EQ(f.tile.previewValidLocation(), f.tile.fittedPictureRect());

    // Fully corrected, each channel moves by the whole difference of the means.
    const MeanColour picture = *f.tile.meanRGBColor();
    const MeanColour target = *f.tile.backgroundMeanRGBColor();
    updatePreviewWithMainImage(f.tile, f.owner.mainImage, 1, 0, 43);
    const quint32 left = f.tile.correctedPreview().wordAt(2, 2);
    EXPECT_EQ(int(qRed(left)), std::clamp(200 + target.red() - picture.red(), 0, 255));
    EXPECT_EQ(int(qBlue(left)), std::clamp(0 + target.blue() - picture.blue(), 0, 255));
    // The picture itself is untouched.
    EXPECT_EQ(f.tile.layerImageRep().wordAt(2, 2), qRgb(200, 0, 0));
}

TEST(TSLayerPreview, BlendingMixesPictureAndMainImage) {
    PreviewFixture f;
    updatePreviewWithMainImage(f.tile, f.owner.mainImage, 0, 1, 1);
    EXPECT_EQ(f.tile.correctedPreview().wordAt(3, 3), qRgb(0, 0, 200));
    EXPECT_EQ(f.tile.correctedPreview().wordAt(15, 15), qRgb(0, 0, 200));

    updatePreviewWithMainImage(f.tile, f.owner.mainImage, 0, 0.25f, 2);
    EXPECT_LE(channelDistance(f.tile.correctedPreview().wordAt(3, 3), qRgb(150, 0, 50)), 1);
    EXPECT_LE(channelDistance(f.tile.correctedPreview().wordAt(15, 3), qRgb(0, 150, 50)), 1);

    // Transparent parts of the picture stay transparent.
    f.tile.setLayerImage(filledImage(20, 20, 0u));
    updatePreviewWithMainImage(f.tile, f.owner.mainImage, 0, 0.5f, 3);
    EXPECT_EQ(f.tile.correctedPreview().wordAt(10, 10), 0u);

    // With blending and no main image nothing changes.
    const ArgbBitmap before = f.tile.correctedPreview();
    updatePreviewWithMainImage(f.tile, std::nullopt, 0, 0.5f, 4);
    EXPECT_EQ(f.tile.previewTimeStamp(), 3);
    EXPECT_EQ(f.tile.correctedPreview().constBits(), before.constBits());

    // A tile left without a picture gets an empty preview, blended or not, so the old
    // picture's preview is not drawn on.
    for (float blending : {0.5f, 0.0f}) {
        SCOPED_TRACE(blending);
        f.tile.setLayerImage(filledImage(20, 20, kRed));
        updatePreviewWithMainImage(f.tile, f.owner.mainImage, 0, blending, 5);
        ASSERT_FALSE(f.tile.correctedPreview().isNull());
        f.tile.setLayerImage(std::nullopt);
        updatePreviewWithMainImage(f.tile, f.owner.mainImage, 0, blending, 6);
        EXPECT_TRUE(f.tile.correctedPreview().isNull());
        EXPECT_EQ(f.tile.previewTimeStamp(), 6);
        EXPECT_EQ(f.tile.previewValidLocation(), f.tile.fittedPictureRect());
    }
}

TEST(TSLayerPreview, CachedBackgroundFollowsPlaceAngleAndMainImage) {
    PreviewFixture f;
    updatePreviewWithMainImage(f.tile, f.owner.mainImage, 0, 0.25f, 1);
    const uchar* first = f.tile.backgroundForPreview().constBits();
    ASSERT_NE(first, nullptr);

    // Only the fractions change: the piece is reused.
    updatePreviewWithMainImage(f.tile, f.owner.mainImage, 0.5f, 0.75f, 2);
    EXPECT_EQ(f.tile.backgroundForPreview().constBits(), first);

    // Moved by one unit: rebuilt.
    f.tile.setBounds({11, 10, 40, 40});
    updatePreviewWithMainImage(f.tile, f.owner.mainImage, 0, 0.25f, 3);
    const uchar* moved = f.tile.backgroundForPreview().constBits();
    EXPECT_NE(moved, first);

    // An unblended preview at a new place must not make the old piece look valid.
    f.tile.setBounds({12, 10, 40, 40});
    updatePreviewWithMainImage(f.tile, f.owner.mainImage, 0, 0, 4);
    updatePreviewWithMainImage(f.tile, f.owner.mainImage, 0, 0.25f, 5);
    EXPECT_NE(f.tile.backgroundForPreview().constBits(), moved);

    // A new main image at the same place gives a new piece.
    const ImageObject red = filledImage(100, 100, qRgb(255, 0, 0));
    updatePreviewWithMainImage(f.tile, red, 0, 1, 6);
    EXPECT_EQ(f.tile.correctedPreview().wordAt(3, 3), qRgb(255, 0, 0));
}

TEST(TSLayerPreview, DrawingRebuildsAStalePreviewWithTheOwnersSettings) {
    PreviewFixture f;
    f.owner.blendingOn = true;
    f.owner.blending = 1;
    f.owner.stamp = 100;
    ArgbBitmap canvas = filledBitmap(100, 100, 0xffffffffu);
    const auto draw = [&] {
        QPainter painter;
        beginYUpPainting(painter, canvas);
        drawWithShadow(f.tile, painter, TileShadow{}, false, RectD{}, Qt::black, false);
    };
    draw();
    EXPECT_EQ(f.tile.previewTimeStamp(), 100);
    EXPECT_EQ(f.tile.correctedPreview().wordAt(3, 3), qRgb(0, 0, 200));

    // Any other stamp, earlier or later, is stale; the switch off means no blending.
    for (double stamp : {99.0, 101.0}) {
        f.owner.stamp = stamp;
        f.owner.blendingOn = !f.owner.blendingOn;
        draw();
        EXPECT_EQ(f.tile.previewTimeStamp(), stamp);
        EXPECT_EQ(f.tile.correctedPreview().wordAt(3, 3),
                  f.owner.blendingOn ? qRgb(0, 0, 200) : qRgb(200, 0, 0));
    }
    // A fresh preview is drawn as it is.
    const uchar* kept = f.tile.correctedPreview().constBits();
    draw();
    EXPECT_EQ(f.tile.correctedPreview().constBits(), kept);
}

namespace {

// A tile of the canvas `owner` at `bounds` showing the whole of `picture`.
void placeTile(TSLayer& tile, LayerOwner& owner, const RectD& bounds, const ArgbBitmap& picture) {
    tile.setOwnerView(&owner);
    tile.setBounds(bounds);
    tile.setImageSourceRect({0, 0, double(picture.width()), double(picture.height())});
    tile.setLayerImage(ImageObject(picture));
}

} // namespace

TEST(TSLayerDrawing, TileTurnsAboutItsCentre) {
    FakeOwner owner;
    TSLayer tile;
    placeTile(tile, owner, {0, 0, 20, 20}, quadrantBitmap(20, 20));
    tile.setAngle(90);
    ArgbBitmap canvas = filledBitmap(20, 20, 0xffffffffu);
    QPainter painter;
    beginYUpPainting(painter, canvas);
    drawWithShadow(tile, painter, TileShadow{}, false, RectD{}, Qt::black, false);
    painter.end();
    EXPECT_EQ(quadrantColours(canvas), (std::array<quint32, 4>{kGreen, kYellow, kRed, kBlue}));
}

TEST(TSLayerDrawing, ShadowBorderAndPictureLandWhereTheyShould) {
    FakeOwner owner;
    TSLayer tile;
    placeTile(tile, owner, {20, 20, 50, 50}, filledBitmap(50, 50, kBlue));
    const TileShadow shadow{6, QPointF(6, -6), QColor::fromRgbF(0, 0, 0, 0.4f)};
    const auto paint = [&] {
        ArgbBitmap canvas = filledBitmap(100, 100, 0xffffffffu);
        QPainter painter;
        beginYUpPainting(painter, canvas);
        painter.save();
        drawWithShadow(tile, painter, shadow, true, RectD{4, 4, 4, 4}, Qt::red, true);
        painter.restore();
        return canvas;
    };
    const ArgbBitmap canvas = paint();
    EXPECT_EQ(paint().qImage(), canvas.qImage()); // the repaint, from the cached shadow
    const QByteArray png =
        encodePictureData(canvas.qImage(), "png", QStringLiteral("test")).value_or(QByteArray());
    test::keepTestOutput(QStringLiteral("tile-shadow-border.png"), png);

    // Device pixel (x, 99 - y) for the canvas point (x, y).
    const auto at = [&](int x, int y) { return canvas.wordAt(x, 99 - y); };
    EXPECT_EQ(at(45, 45), kBlue);                    // the picture
    EXPECT_LE(channelDistance(at(20, 45), kRed), 1); // border ring: 2 units on each side
    EXPECT_LE(channelDistance(at(45, 69), kRed), 1);
    EXPECT_EQ(at(23, 45), kBlue); // inside the ring
    // The shadow: below and to the right, darkest near the tile, fading out.
    const int near = qRed(at(73, 30));
    const int far = qRed(at(80, 30));
    // At most the shadow colour's 0.4 over white: 153.
    EXPECT_LT(near, 180);
    EXPECT_GE(near, 152);
    EXPECT_GT(far, near);
    EXPECT_EQ(at(10, 90), 0xffffffffu);                    // far away, untouched
    EXPECT_EQ(at(45, 15) & 0xff, at(45, 15) >> 16 & 0xff); // grey, not tinted
    EXPECT_LT(qRed(at(45, 16)), 255);
}

// The canvas hands the shadow over at the zoom (blur and offset times the factor). The
// cached shadow is the same at every zoom, and the drawn one is smooth, not blocks of
// magnified pixels.
TEST(TSLayerDrawing, ShadowCacheIsTheSameAtAnyZoom) {
    FakeOwner owner;
    TSLayer tile;
    placeTile(tile, owner, {1, 1, 10, 10}, filledBitmap(10, 10, kBlue));
    const auto paint = [&](double zoom) {
        ArgbBitmap device = filledBitmap(512, 512, 0xffffffffu);
        QPainter painter;
        beginYUpPainting(painter, device);
        painter.scale(zoom, zoom);
        painter.save();
        drawWithShadow(tile, painter,
                       TileShadow{1 * zoom, QPointF(zoom, -zoom), QColor::fromRgbF(0, 0, 0, 0.4f)},
                       true, RectD{}, Qt::red, false);
        painter.restore();
        return device;
    };
    const ArgbBitmap at8 = paint(8);
    const QSize cached = tile.drawingCache().shadowImage.bitmap.size();
    // The preview's 10 x 10 pixels and the blur's margin, nothing of the zoom.
    EXPECT_LE(cached.width(), 10 + 2 * 4);
    EXPECT_EQ(cached.width(), cached.height());
    const ArgbBitmap at32 = paint(32);
    EXPECT_EQ(tile.drawingCache().shadowImage.bitmap.size(), cached);
    EXPECT_EQ(paint(32).qImage(), at32.qImage());
    EXPECT_EQ(paint(8).qImage(), at8.qImage());

    // At zoom 32 the shadow shows past the tile's right edge (device x 352) and below it,
    // darkest near the tile and fading smoothly to nothing.
    const int row = 511 - 6 * 32; // canvas y 6
    const ShadowProfile profile = shadowProfile(at32, row, 353, 511);
    EXPECT_LT(profile.darkest, 190);
    EXPECT_LE(profile.steepest, 6);
    EXPECT_EQ(at32.wordAt(510, row), 0xffffffffu);
}

// A library picture gives a tile more pixels than a blurred shadow can show: the cached
// shadow holds what the blur resolves, whatever the picture's resolution, and drawn at a
// high zoom it is still smooth and as dark beside the tile.
TEST(TSLayerDrawing, BlurredShadowIsCachedAtTheResolutionItsBlurNeeds) {
    FakeOwner owner;
    // A 10 x 10 tile with a square picture of the given side, drawn at the zoom with a
    // shadow of the given blur in canvas units; gives the device and the cached size.
    const auto draw = [&](int picturePixels, double zoom, double blur, QSize* cached) {
        TSLayer tile;
        tile.setOwnerView(&owner);
        tile.setBounds({1, 1, 10, 10});
        tile.setImageSourceRect({0, 0, double(picturePixels), double(picturePixels)});
        tile.setLayerImage(filledImage(picturePixels, picturePixels, kBlue));
        ArgbBitmap device = filledBitmap(512, 512, 0xffffffffu);
        QPainter painter;
        beginYUpPainting(painter, device);
        painter.scale(zoom, zoom);
        painter.save();
        drawWithShadow(
            tile, painter,
            TileShadow{blur * zoom, QPointF(zoom, -zoom), QColor::fromRgbF(0, 0, 0, 0.4f)}, true,
            RectD{}, Qt::red, false);
        painter.restore();
        *cached = tile.drawingCache().shadowImage.bitmap.size();
        return device;
    };
    QSize coarse, fine, sharp;
    draw(10, 1, 6, &coarse);
    const ArgbBitmap fine32 = draw(80, 32, 6, &fine);
    // A 6-unit blur (standard deviation 3) needs 2 pixels to the deviation: the 10 units
    // take 7 pixels, and the blur's margin 7 on each side.
    EXPECT_EQ(fine, coarse);
    EXPECT_LE(fine.width(), 7 + 2 * 7);
    // A sharp shadow keeps the preview's resolution.
    draw(80, 1, 0, &sharp);
    EXPECT_GE(sharp.width(), 80);

    // Beside the tile's right edge (device x 352 at zoom 32) the shadow is dark and fades
    // smoothly, with no steps of magnified pixels.
    const ShadowProfile profile = shadowProfile(fine32, 511 - 6 * 32, 353, 511);
    EXPECT_LT(profile.darkest, 200);
    EXPECT_LE(profile.steepest, 3);
}

TEST(TileShadow, BlurKeepsTheAmountAndSpreadsLikeTheGaussian) {
    const int size = 61;
    std::vector<quint8> plane(size * size, 0);
    for (int r = 28; r <= 32; ++r)
        for (int c = 28; c <= 32; ++c)
            plane[r * size + c] = 255;
    const double before = std::accumulate(plane.begin(), plane.end(), 0.0);
    blurAlphaPlane(plane, size, size, 4);
    const double after = std::accumulate(plane.begin(), plane.end(), 0.0);
    EXPECT_NEAR(after, before, before * 0.03);
    // Variance along a row through the centre: the square's 2 plus the blur's 16.
    double mass = 0, moment = 0;
    for (int c = 0; c < size; ++c) {
        mass += plane[30 * size + c];
        moment += plane[30 * size + c] * double(c - 30) * (c - 30);
    }
    EXPECT_NEAR(moment / mass, 18, 2.5);
    EXPECT_EQ(plane[30 * size + 29], plane[30 * size + 31]); // symmetric
}
