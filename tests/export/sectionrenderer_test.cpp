/*
 * Follows the export of a scene from frame size to finished pixels: scaling the canvas, cutting
 * the frame into square sections, making tile pictures and painting them. Most renderer tests
 * build an ExportScene by hand, derive a frame from its canvas size and compare words of the
 * rendered bitmap with values worked out beforehand. One compares a scene rendered in small
 * sections with the same scene rendered in large ones, so a difference points at section edges,
 * threads or the picture cache. Scene y grows upwards from the bottom while bitmap rows count from
 * the top, so expected positions convert between the two.
 */
#include "export/SectionPainting.h"
#include "export/SectionRenderer.h"
#include "export/TilePictures.h"
#include "ExportFixtures.h"

#include <gtest/gtest.h>

namespace tessora {
namespace {

using test::exportTile;
using test::paintedBitmap;

// The bounds come from the first image alone, so both images must have the same size. Each
// comparison adds 0 or 1 to the count.
int differingPixels(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

TEST(OutputFrame, SizeScaleAndSections) {
    const OutputFrame frame = exportOutputFrame({1800, 1200}, 5000);
    EXPECT_EQ(frame.width, 5000);
    // 1200 x 5000 / 1800 is 3333.3, cut to whole pixels, while the scale keeps its fraction.
    EXPECT_EQ(frame.height, 3333);
    EXPECT_DOUBLE_EQ(frame.scale, 5000.0 / 1800);
    const std::vector<PixelRect> sections = exportSections(frame, 2000);
    ASSERT_EQ(sections.size(), 6u); // 3 columns, 2 rows, from the bottom-left
    // Rows are laid from the bottom edge up: the first starts at 3333 - 2000 = 1333, the next at
    // 1333 - 2000 = -667. Sections keep their full side and may reach past the frame, as the third
    // column does from 4000 to 6000.
    EXPECT_EQ(sections[0], (PixelRect{0, 1333, 2000, 2000}));
    EXPECT_EQ(sections[2], (PixelRect{4000, 1333, 2000, 2000}));
    EXPECT_EQ(sections[3], (PixelRect{0, -667, 2000, 2000}));

    // A requested width of 0 takes the canvas width, with 1800.7 cut to 1800.
    const OutputFrame canvasWidth = exportOutputFrame({1800.7, 1200}, 0);
    EXPECT_EQ(canvasWidth.width, 1800);
    // 4000 divides evenly into two columns, so no empty third one may appear.
    EXPECT_EQ(exportSections(exportOutputFrame({1800, 1200}, 4000), 2000).size(), 2u * 2u);
    // A canvas without width would mean dividing by zero for the scale; the frame comes back with
    // width 0 instead.
    EXPECT_EQ(exportOutputFrame({0, 100}, 100).width, 0);
}

TEST(SectionRenderer, PixelsDoNotDependOnSectionsOrThreads) {
    const auto scene = test::sampleScene();
    const OutputFrame frame = exportOutputFrame(scene->canvasSize, 701); // scale 2.3367
    SectionRenderer::Options options;
    options.drawMainImage = true;
    options.threads = 1;
    SectionRenderer single(scene, frame, options);
    // The reference uses one thread and a section side larger than the 701 pixel width, so no seam
    // between columns can be in it.
    const QImage whole = test::renderInSections(single, 2000);
    // Something of everything is there: white is gone under the main image, tiles cover it.
    EXPECT_NE(whole.pixel(10, 10), 0xffffffffu);

    // None of these sides divides 701, so the last column always reaches past the frame.
    for (qint64 side : {300, 97, 128}) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message()
                         << side << " pixel sections, " << threads << " threads");
            options.threads = threads;
            options.pictureCacheBytes =
                side == 97 ? 0 : qint64(64) << 20; // with and without keeping
            SectionRenderer renderer(scene, frame, options);
            EXPECT_EQ(differingPixels(test::renderInSections(renderer, side), whole), 0);
        }
    }
}

TEST(SectionRenderer, ATileAcrossSectionsIsMadeOnceWithinTheBudget) {
    auto scene = std::make_shared<ExportScene>();
    scene->canvasSize = {100, 100};
    // At scale 2 this tile is 160 pixels wide, turned by 10 degrees about the middle of a 200
    // pixel frame.
    scene->tiles.push_back(exportTile({10, 10, 80, 80}, 10, test::detailedPicture(64, 64, 1)));
    scene->tiles.push_back(exportTile({2, 2, 10, 10}, 0, test::detailedPicture(8, 8, 2)));
    const OutputFrame frame = exportOutputFrame(scene->canvasSize, 200);
    const std::vector<PixelRect> sections = exportSections(frame, 50); // 4 x 4
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        SectionRenderer::Options options;
        options.threads = threads;
        SectionRenderer kept(scene, frame, options);
        kept.renderAreas(sections, [](size_t, const ArgbBitmap&) {});
        // This must hold with three threads too, so workers that need the same picture at once
        // have to share one making of it.
        EXPECT_EQ(kept.picturesMade(), 2); // the large tile touches all 16 sections
        EXPECT_GT(kept.peakPictureCacheBytes(), 0);
        options.pictureCacheBytes = 0; // nothing kept: made again for every section
        SectionRenderer unkept(scene, frame, options);
        unkept.renderAreas(sections, [](size_t, const ArgbBitmap&) {});
        // The small tile covers pixels 4 to 24 in each direction from the bottom-left, which is
        // inside a single 50 pixel section, so it adds just one.
        EXPECT_EQ(unkept.picturesMade(), 16 + 1);
        EXPECT_EQ(unkept.peakPictureCacheBytes(), 0);
    }
}

TEST(SectionRenderer, UprightTilesOnWholePixelsShowTheirPicturesExactly) {
    // At scale 1 a tile on whole pixels maps its picture one to one; at 90 degrees the
    // picture's top row runs down its left side.
    const ArgbBitmap picture =
        paintedBitmap(8, 4, [](int c, int r) { return qRgb(c * 30, r * 60, 7); });
    auto scene = std::make_shared<ExportScene>();
    scene->canvasSize = {20, 20};
    // A border is painted over the outer pixels of a tile and would hide part of the picture
    // compared below.
    scene->drawing.drawBorders = false;
    scene->tiles.push_back(exportTile({2, 12, 8, 4}, 0, picture));  // rows 4 to 7 from the top
    // After the quarter turn this tile spans x 12 to 16 and y 0 to 8, which are output columns 12
    // to 15 and rows 12 to 19. Picture pixel (0, 0) lands at (12, 19) and pixel (7, 0) at (12,
    // 12).
    scene->tiles.push_back(exportTile({10, 2, 8, 4}, 90, picture)); // centre (14, 4)
    const OutputFrame frame = exportOutputFrame(scene->canvasSize, 20);
    SectionRenderer renderer(scene, frame, {});
    ArgbBitmap out = ArgbBitmap::create(20, 20);
    ASSERT_TRUE(renderer.renderArea({0, 0, 20, 20}, out));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(out.wordAt(2 + c, 4 + r), picture.wordAt(c, r)) << c << ", " << r;
            // Turned a quarter counter-clockwise about (14, 4): column c of row r goes to
            // output column 12 + r, output row 12 + 3 - c... from the top.
            EXPECT_EQ(out.wordAt(12 + r, 19 - c), picture.wordAt(c, r)) << c << ", " << r;
        }
    // No tile reaches this corner, so it shows the default ground, opaque white.
    EXPECT_EQ(out.wordAt(0, 0), 0xffffffffu);
}

TEST(SectionRenderer, ShadowBorderAndGround) {
    auto scene = std::make_shared<ExportScene>();
    scene->canvasSize = {40, 40};
    scene->tiles.push_back(
        exportTile({10, 10, 20, 20}, 0, test::filledBitmap(20, 20, test::kBlue)));
    scene->drawing.drawShadow = true;
    // The tile covers pixels 20 to 59. Its shadow moves by 4 units, or 8 pixels, so it starts near
    // 28 and ends near 68, softened by the blur. Hence (62, 62) shows shadow alone and (19, 19)
    // none.
    scene->drawing.shadowBlurRadius = 2;
    scene->drawing.shadowOffsetX = 4;
    scene->drawing.shadowOffsetY = -4; // down and to the right
    scene->drawing.drawBorders = true;
    scene->drawing.borderSize = {10, 10, 10, 10}; // 2 units on every side of the 20-unit picture
    scene->drawing.borderColor = Colour{1, 0, 0, 1};
    const OutputFrame frame = exportOutputFrame(scene->canvasSize, 80); // scale 2
    for (bool transparent : {false, true}) {
        SCOPED_TRACE(transparent);
        SectionRenderer::Options options;
        options.transparentGround = transparent;
        SectionRenderer renderer(scene, frame, options);
        ArgbBitmap out = ArgbBitmap::create(80, 80);
        ASSERT_TRUE(renderer.renderArea({0, 0, 80, 80}, out));
        EXPECT_EQ(out.wordAt(40, 40), test::kBlue); // the picture
        EXPECT_EQ(out.wordAt(22, 40), 0xffff0000u); // the border, 4 pixels wide
        EXPECT_EQ(out.wordAt(26, 40), test::kBlue);
        const quint32 ground = transparent ? 0u : 0xffffffffu;
        EXPECT_EQ(out.wordAt(5, 5), ground);       // far away
        EXPECT_EQ(out.wordAt(19, 19), ground);     // above-left: no shadow
        const quint32 shadow = out.wordAt(62, 62); // below-right, past the picture
        // On the transparent ground the shadow is a partly opaque black, so red is 0. On white the
        // result must be fully opaque and merely darkened.
        EXPECT_GT(qAlpha(shadow), transparent ? 40 : 254);
        EXPECT_LT(qRed(shadow), transparent ? 1 : 200);
        if (transparent) {
            // The tile drawn alone is what the transparent ground shows of it.
            ArgbBitmap alone = ArgbBitmap::create(80, 80);
            // Default options would paint white behind a section, so equality with the transparent
            // rendering shows that a tile drawn alone gets no ground.
            SectionRenderer other(scene, frame, {});
            other.renderTileAlone(0, {0, 0, 80, 80}, alone);
            EXPECT_TRUE(alone.qImage() == out.qImage());
            // The check goes one way: the extent may be larger than what is painted, but each
            // pixel with content, shadow included, must lie inside it.
            const PixelRect extent = other.tileExtent(0);
            for (int y = 0; y < 80; ++y)
                for (int x = 0; x < 80; ++x)
                    if (alone.wordAt(x, y) != 0) {
                        EXPECT_FALSE(extent.intersected({x, y, 1, 1}).isEmpty()) << x << ", " << y;
                    }
        }
    }
}

TEST(TilePictures, BlendingCorrectionAndWhatIsNotDrawn) {
    auto scene = std::make_shared<ExportScene>();
    scene->canvasSize = {10, 10};
    // The tile is filled with exactly its own mean colour, so the expected results can be worked
    // out by hand.
    ExportTile tile = exportTile({0, 0, 10, 10}, 0, test::filledBitmap(10, 10, qRgb(200, 100, 0)));
    tile.meanColour = MeanColour{{255, 200, 100, 0}};
    tile.backgroundMeanColour = MeanColour{{255, 100, 100, 100}};
    EXPECT_EQ(exportTilePicture(*scene, tile, 1).wordAt(5, 5), qRgb(200, 100, 0));

    scene->drawing.useCorrection = true;
    scene->drawing.correctionPercent = 0.5; // half the way to the background mean
    // Each channel moves half the distance between the two means: 200 to 150, 100 stays, 0 to 50.
    EXPECT_EQ(exportTilePicture(*scene, tile, 1).wordAt(5, 5), qRgb(150, 100, 50));

    scene->drawing.useCorrection = false;
    scene->drawing.useBlending = true;
    scene->drawing.blendingPercent = 0.25;
    EXPECT_TRUE(exportTilePicture(*scene, tile, 1).isNull()) << "blending needs a main image";
    scene->mainImage = ImageObject(test::filledBitmap(10, 10, qRgb(0, 0, 200)));
    const ArgbBitmap blended = exportTilePicture(*scene, tile, 2);
    ASSERT_EQ(blended.size(), QSize(20, 20));
    // Three quarters of (200, 100, 0) plus one quarter of (0, 0, 200) gives (150, 75, 50), with
    // one step allowed for rounding.
    EXPECT_LE(test::channelDistance(blended.wordAt(10, 10), qRgb(150, 75, 50)), 1);

    ExportTile none = tile;
    none.picture.reset();
    EXPECT_TRUE(exportTilePicture(*scene, none, 1).isNull());
}

} // namespace
} // namespace tessora
