/*
 * Checks a tile's geometry, picture, sort orders and keyed archive through its public methods.
 * Most tests build a tile with setters and read the derived values back, so the order of the
 * setters matters: some of them change a flag that another one set. The archive tests go two ways:
 * a fully set tile is written and read again, and hand-written records with few, damaged or
 * contradictory keys go through readPartial. The sort tests compare pointers rather than values,
 * so that the order of equal tiles can be seen as well.
 */
#include "tiles/TSLayer.h"

#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "support/TestSupport.h"
#include "tiles/TileFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tessora;
using namespace tessora::test;

namespace {

// Without a score argument the tile gets kNoScore, the positive infinity of a tile that has no
// match, which sorts behind every real score in ascending order.
std::unique_ptr<TSLayer> tileAt(double x, double y, float score = TSLayer::kNoScore) {
    auto tile = std::make_unique<TSLayer>();
    tile->setBounds({x, y, 10, 10});
    tile->setKoravelScore(score);
    return tile;
}

// Sorts with the given ordering and returns the tiles' scores / x values in their new order.
template <class Less> std::vector<TSLayer*> sorted(std::vector<TSLayer*> tiles, Less less) {
    // The sort has to be stable: the tests expect tiles with equal keys in the order of the list
    // passed in, and std::sort would not promise that. The list is taken by value, so the caller
    // can sort the same one again.
    std::stable_sort(tiles.begin(), tiles.end(),
                     [&](const TSLayer* a, const TSLayer* b) { return less(*a, *b); });
    return tiles;
}

// A tile read from an archive holding only what the test writes.
std::unique_ptr<TSLayer> readPartial(std::function<void(KeyedArchiver&)> encode) {
    // Keys that the callback does not write are absent from the record, which shows what the
    // reader falls back on. The result is null when the record as a whole is refused.
    return KeyedUnarchiver::unarchiveRoot<TSLayer>(
        archiveWithOnly(QStringLiteral("TSLayer"), std::move(encode)));
}

} // namespace

// These are also the values a tile falls back on when a test sets nothing, so a changed default
// would shift the meaning of the tests below. No score means positive infinity, not zero, since
// zero is a valid score.
TEST(TSLayer, NewTileStartsEmptyWithoutScore) {
    const TSLayer tile;
    EXPECT_EQ(tile.bounds(), RectD{});
    EXPECT_EQ(tile.midPoint(), PointD{});
    EXPECT_FALSE(tile.isNotEmpty());
    EXPECT_TRUE(std::isinf(tile.koravelScore()) && tile.koravelScore() > 0);
    EXPECT_EQ(tile.imageLibRecNo(), 0);
    EXPECT_EQ(tile.angle(), 0.0f);
    EXPECT_FALSE(tile.layerImage());
    EXPECT_TRUE(tile.layerImageRep().isNull());
    EXPECT_FALSE(tile.isModified() || tile.selected() || tile.isRound());
    EXPECT_FALSE(tile.meanRGBColor() || tile.backgroundMeanRGBColor() || tile.imageName());
    EXPECT_EQ(tile.ownerView(), nullptr);
}

TEST(TSLayer, GeometrySettersKeepMidPointAndModifiedFlag) {
    TSLayer tile;
    tile.setBounds({10, 20, 100, 50});
    // The middle follows from the bounds: 10 + 100 / 2 = 60 and 20 + 50 / 2 = 45.
    EXPECT_EQ(tile.midPoint(), (PointD{60, 45}));
    EXPECT_TRUE(tile.isModified());
    // This setter clears the modified flag, unlike the ones below. The flag was seen to be true
    // just before, so the false can only come from this call.
    tile.setBackgroundMeanRGBColor(MeanColour{});
    EXPECT_FALSE(tile.isModified());

    const std::function<void(TSLayer&)> setters[] = {
        [](TSLayer& t) { t.setAngle(12.5f); },
        [](TSLayer& t) {
            t.setOriginalBounds({1, 2, 3, 4});
        },
        [](TSLayer& t) { t.setOriginalAngle(3.0f); },
    };
    for (const auto& set : setters) {
        // The flag is cleared before each setter; otherwise the first one would leave it set and
        // hide a later one that fails to set it.
        tile.setIsModified(false);
        set(tile);
        EXPECT_TRUE(tile.isModified());
    }
    EXPECT_EQ(tile.angle(), 12.5f);
    EXPECT_EQ(tile.originalBounds(), (RectD{1, 2, 3, 4}));
    EXPECT_EQ(tile.originalAngle(), 3.0f);
}

TEST(TSLayer, RedrawAndFittedRectangles) {
    TSLayer tile;
    tile.setBounds({0, 0, 90, 30});
    // Both results fit a margin of a third of the tile's width on all four sides: 90 / 3 = 30
    // here, and 30 / 3 = 10 for the tall tile below. The tall tile shows that the longer side does
    // not set the margin.
    EXPECT_EQ(tile.rotatedBounds(), (RectD{-30, -30, 150, 90}));
    tile.setBounds({0, 0, 30, 90});
    EXPECT_EQ(tile.rotatedBounds(), (RectD{-10, -10, 50, 110}));

    tile.setBounds({10, 10, 100, 100});
    struct Case {
        RectD source;
        RectD fitted;
    };
    // The picture keeps its aspect and is centred in the 100 x 100 tile at (10, 10). For 4000 x
    // 3000 the scale is 0.025, giving 100 x 75 with 12.5 left above, so y is 22.5. For 3000 x 6000
    // the width is 50 and x is 10 + 25 = 35; the source's own x of 500 plays no part. A source
    // with a zero or negative side gives the empty rectangle.
    for (const Case& c :
         {Case{{0, 0, 4000, 3000}, {10, 22.5, 100, 75}},
          Case{{500, 0, 3000, 6000}, {35, 10, 50, 100}}, Case{{0, 0, 42, 42}, {10, 10, 100, 100}},
          Case{{0, 0, 0, 3000}, {}}, Case{{0, 0, 4000, -1}, {}}}) {
        tile.setImageSourceRect(c.source);
        EXPECT_EQ(tile.fittedPictureRect(), c.fitted);
    }
    tile.setImageSourceRect({0, 0, 40, 30});
    tile.setBounds({10, 10, 0, 100});
    EXPECT_EQ(tile.fittedPictureRect(), RectD{}); // not NaN
}

TEST(TSLayer, SettingAPictureInvalidatesThePreviewAndMarksTheTileFull) {
    TSLayer tile;
    // A non-empty location is needed first, or the check that setLayerImage resets it would pass
    // without any reset.
    tile.setPreviewValidLocation({1, 1, 5, 5});
    const ImageObject placeholder = filledImage(42, 42, 0x80000073u);
    tile.setLayerImage(placeholder);
    EXPECT_TRUE(tile.isNotEmpty()); // even for the placeholder; the canvas clears it after
    EXPECT_EQ(tile.previewValidLocation(), RectD{});
    ASSERT_FALSE(tile.layerImageRep().isNull());
    EXPECT_EQ(tile.layerImageRep().qImage(), placeholder.bitmap().qImage());
    // Shared with the caller, not copied.
    EXPECT_EQ(tile.layerImage()->bitmap().constBits(), placeholder.bitmap().constBits());
}

TEST(TSLayer, OrderingsAreStrictAndKeepTiesInListOrder) {
    // The scores are 5, 2, 5, infinity and 2, so there are two pairs of ties and one tile without
    // a match.
    const auto a = tileAt(0, 0, 5), b = tileAt(1, 0, 2), c = tileAt(2, 0, 5), d = tileAt(3, 0),
               e = tileAt(4, 0, 2);
    const std::vector<TSLayer*> list{a.get(), b.get(), c.get(), d.get(), e.get()};
    const auto ascending = [](const TSLayer& x, const TSLayer& y) {
        return x.compareKoravelScore(y);
    };
    const auto descending = [](const TSLayer& x, const TSLayer& y) {
        return x.compareKoravelScoreDesc(y);
    };
    EXPECT_EQ(sorted(list, ascending),
              (std::vector<TSLayer*>{b.get(), e.get(), a.get(), c.get(), d.get()}));
    // Descending order puts the unmatched tile first because its score is infinite. The ties still
    // come as a before c and b before e: this order is not the ascending one reversed.
    EXPECT_EQ(sorted(list, descending),
              (std::vector<TSLayer*>{d.get(), a.get(), c.get(), b.get(), e.get()}));
    // Equal keys are not "less" in either direction.
    EXPECT_FALSE(a->compareKoravelScore(*c) || c->compareKoravelScore(*a));
    EXPECT_FALSE(a->compareKoravelScoreDesc(*c) || c->compareKoravelScoreDesc(*a));
    // A tile must not come before itself; std::stable_sort needs such a strict ordering to work at
    // all.
    EXPECT_FALSE(a->compareKoravelLeftRightTopBottom(*a));
}

TEST(TSLayer, ReadingOrderIsOneLinearKey) {
    // The key behaves like x - 40000 * y, smallest first, so a larger y comes earlier. Measured
    // from low, high is at 100 - 4000000, sameRowRight at 50, and right at 500 - 400 = 100.
    const auto high = tileAt(100, 500), low = tileAt(0, 400), right = tileAt(500, 400.01),
               sameRowRight = tileAt(50, 400), twin = tileAt(0, 400);
    EXPECT_TRUE(high->compareKoravelLeftRightTopBottom(*low));
    EXPECT_TRUE(low->compareKoravelLeftRightTopBottom(*sameRowRight));
    // Higher by 0.01 counts for 400, less than 500 to the right.
    EXPECT_TRUE(low->compareKoravelLeftRightTopBottom(*right));
    const auto order = sorted(
        {right.get(), twin.get(), sameRowRight.get(), low.get(), high.get()},
        [](const TSLayer& x, const TSLayer& y) { return x.compareKoravelLeftRightTopBottom(y); });
    // The twin comes before low just because it stands earlier in the list; their keys are equal.
    EXPECT_EQ(order, (std::vector<TSLayer*>{high.get(), twin.get(), low.get(), sameRowRight.get(),
                                            right.get()}));
}

namespace {

std::unique_ptr<TSLayer> fullTile() {
    auto tile = std::make_unique<TSLayer>();
    tile->setBounds({10.5, -20.25, 100, 50.125});
    // The picture mixes clear pixels in column 0, half-transparent ones in column 1 and opaque
    // ones elsewhere, so the round trip covers alpha too. The words are premultiplied, as the
    // bitmap holds them.
    tile->setLayerImage(ImageObject(paintedBitmap(7, 5, [](int c, int r) {
        return c == 0 ? 0u : qPremultiply(qRgba(c * 30, r * 50, 200, c == 1 ? 128 : 255));
    })));
    tile->setAngle(33.3f);
    tile->setIsRound(true);
    // This has to follow setLayerImage, which marks the tile as full. The flag then disagrees with
    // the picture, which shows whether the archive carries the flag itself.
    tile->setIsNotEmpty(false);
    tile->setOriginalBounds({1, 2, 3, 4.5});
    tile->setOriginalAngle(-0.31f);
    tile->setImageSourceRect({500, 0, 3000, 3000});
    tile->setImageSourceSize({4000, 3000});
    tile->setImageName(QStringLiteral("/Pictures/été/beach.jpg"));
    tile->setImageThumbName(QStringLiteral("thumb"));
    tile->setImageLibRecNo(-7);
    tile->setMeanRGBColor(MeanColour{{255, 1, 2, 3}});
    tile->setBackgroundMeanRGBColor(MeanColour{{255, 200, 100, 50}});
    tile->setSelected(true);
    return tile;
}

} // namespace

TEST(TSLayer, ArchiveRoundTripKeepsEverySavedField) {
    // Infinity, an ordinary fraction and zero are each tried: a reader that took zero for a
    // missing score would turn the last one into kNoScore.
    for (float score : {TSLayer::kNoScore, 0.3f, 0.0f}) {
        SCOPED_TRACE(score);
        auto tile = fullTile();
        tile->setKoravelScore(score);
        FakeOwner owner;
        // The owner, the modified flag and the selection from fullTile are all set to something
        // other than their defaults, so finding the defaults in the copy shows that they were not
        // saved.
        tile->setOwnerView(&owner);
        tile->setIsModified(true);
        const QByteArray archive = KeyedArchiver::archivedDataWithRootObject(*tile);
        test::keepTestOutput(QStringLiteral("tslayer.bplist"), archive);

        const auto copy = KeyedUnarchiver::unarchiveRoot<TSLayer>(archive);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->bounds(), tile->bounds());
        ASSERT_TRUE(copy->layerImage());
        EXPECT_EQ(copy->layerImageRep().size(), QSize(7, 5));
        // One step of difference per channel is allowed, which leaves room for rounding of the
        // half-transparent pixels on their way through the archive.
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 7; ++c)
                EXPECT_LE(channelDistance(premultipliedWordAt(copy->layerImageRep(), c, r),
                                          tile->layerImageRep().wordAt(c, r)),
                          1);
        EXPECT_EQ(copy->midPoint(), tile->midPoint());
        EXPECT_EQ(copy->meanRGBColor(), tile->meanRGBColor());
        EXPECT_EQ(copy->backgroundMeanRGBColor(), tile->backgroundMeanRGBColor());
        EXPECT_EQ(copy->angle(), 33.3f);
        EXPECT_TRUE(copy->isRound());
        EXPECT_FALSE(copy->isNotEmpty()); // the stored flag, not the picture's
        EXPECT_EQ(copy->originalBounds(), tile->originalBounds());
        EXPECT_EQ(copy->originalAngle(), -0.31f);
        EXPECT_EQ(copy->imageSourceRect(), tile->imageSourceRect());
        EXPECT_EQ(copy->imageSourceSize(), tile->imageSourceSize());
        EXPECT_EQ(copy->imageName(), tile->imageName());
        EXPECT_EQ(copy->imageThumbName(), tile->imageThumbName());
        EXPECT_EQ(copy->imageLibRecNo(), -7);
        EXPECT_EQ(copy->koravelScore(), score);
        // What the archive does not carry.
        EXPECT_EQ(copy->ownerView(), nullptr);
        EXPECT_FALSE(copy->selected());
        EXPECT_FALSE(copy->isModified());
        EXPECT_EQ(copy->previewValidLocation(), RectD{});
        EXPECT_TRUE(copy->correctedPreview().isNull());
    }
}

TEST(TSLayer, ArchivedMidPointIsKeptEvenWhenItDisagrees) {
    const auto tile = readPartial([](KeyedArchiver& c) {
        // These bounds alone would give a middle of (5, 5), so the value read back must come from
        // the stored key.
        c.encodeRect("bounds", QRectF(0, 0, 10, 10));
        c.encodePoint("midPoint", QPointF(99, -1));
        c.encodeBool("isNotEmpty", true);
    });
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->midPoint(), (PointD{99, -1}));
    EXPECT_FALSE(tile->isModified());
    EXPECT_FALSE(tile->layerImage()); // no "layerImage": no picture, the stored flag
    EXPECT_TRUE(tile->isNotEmpty());
    // No score stored: no picture was matched.
    EXPECT_EQ(tile->koravelScore(), TSLayer::kNoScore);
}

TEST(TSLayer, ArchiveIsAPlainKeyedArchiveThatPythonReads) {
    auto tile = fullTile();
    // No score was set on this tile, so the script expects infinity in the record. It also prints
    // the root's keys as stored, which makes their order part of the check below.
    const QByteArray archive = KeyedArchiver::archivedDataWithRootObject(*tile);
    const auto result = test::runPythonOnBytes(QStringLiteral(R"PY(
import plistlib, sys, math
p = plistlib.load(open(sys.argv[1], 'rb'))
assert p['$archiver'] == 'NSKeyedArchiver' and p['$version'] == 100000
objs = p['$objects']
root = objs[p['$top']['root'].data]
cls = objs[root['$class'].data]
assert cls['$classname'] == 'TSLayer', cls
assert math.isinf(root['koravelScore']) and root['koravelScore'] > 0
image = objs[root['layerImage'].data]
assert bytes(image[:4]) in (b'II*\x00', b'MM\x00*'), image[:4]
assert objs[root['bounds'].data] == '{{10.5, -20.25}, {100, 50.125}}', objs[root['bounds'].data]
print(' '.join(k for k in root if k != '$class'))
)PY"),
                                               archive);
    // A machine without Python skips the test instead of failing it.
    if (!result.started) GTEST_SKIP() << "python3 not found";
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();
    EXPECT_EQ(QString::fromUtf8(result.standardOutput).trimmed(),
              u"bounds layerImage midPoint meanRGBColor backgroundMeanRGBColor angle isRound "
              "isNotEmpty originalBounds originalAngle imageSourceRect imageSourceSize imageName "
              "imageThumbName imageLibRecNo koravelScore"_qs);

    // Without a picture the key is left out.
    TSLayer empty;
    const auto copy =
        KeyedUnarchiver::unarchiveRoot<TSLayer>(KeyedArchiver::archivedDataWithRootObject(empty));
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->layerImage());
    EXPECT_FALSE(copy->meanRGBColor());
}

TEST(TSLayer, ArchivedPicturesMayBeRgbOrRgbaTiffAndDamageCostsOnlyThePicture) {
    QImage rgb(5, 3, QImage::Format_RGB888);
    rgb.fill(QColor(10, 20, 30));
    QImage rgba(5, 3, QImage::Format_RGBA8888);
    rgba.fill(QColor(200, 100, 50, 128));
    // The expected word is premultiplied: with alpha 128, the colour 200, 100, 50 becomes about
    // 100, 50, 25. The pixel at (4, 2) is the last one of the 5 x 3 picture, so a wrong row length
    // would show there.
    for (const auto& [image, word] : {std::pair{rgb, qRgb(10, 20, 30)},
                                      std::pair{rgba, qPremultiply(qRgba(200, 100, 50, 128))}}) {
        const QByteArray tiff = tiffOf(image);
        const auto tile = readPartial([&](KeyedArchiver& c) { c.encodeData("layerImage", tiff); });
        ASSERT_TRUE(tile);
        ASSERT_TRUE(tile->layerImage());
        EXPECT_EQ(tile->layerImageRep().size(), QSize(5, 3));
        EXPECT_LE(channelDistance(premultipliedWordAt(tile->layerImageRep(), 4, 2), word), 1);
    }

    ScopedLogCapture log;
    const auto damaged = readPartial([](KeyedArchiver& c) {
        // The length is passed explicitly because the data contains a zero byte, at which a plain
        // C string would end. The bytes begin like a TIFF file but hold no picture.
        c.encodeData("layerImage", QByteArray("II*\0garbage", 11));
        c.encodeData("meanRGBColor", QByteArray("toolong"));
        c.encodeRect("bounds", QRectF(1, 2, 3, 4));
        c.encodeBool("isNotEmpty", true);
    });
    // The damaged picture and colour are dropped one by one while the bounds survive, and the loss
    // is logged. The stored isNotEmpty of true is overruled, since no picture could be read.
    ASSERT_TRUE(damaged);
    EXPECT_FALSE(damaged->layerImage());
    EXPECT_FALSE(damaged->isNotEmpty()); // it shows nothing: a render may fill it
    EXPECT_FALSE(damaged->meanRGBColor());
    EXPECT_EQ(damaged->bounds(), (RectD{1, 2, 3, 4}));
    EXPECT_TRUE(log.contains(QStringLiteral("TSLayer initWithCoder:")));

    // A value of the wrong type is a damaged record.
    EXPECT_FALSE(
        readPartial([](KeyedArchiver& c) { c.encodeString("angle", QStringLiteral("x")); }));
}
