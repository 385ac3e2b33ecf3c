// Hostile tile archives (the records of a project file), under AddressSanitizer and UBSan.
// The inputs are kept in tests/data/hostile; each row says what the input once did.
#include "pictures/HeldPictures.h"
#include "pictures/PictureIO.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "tiles/TSLayer.h"

#include "support/KeptInputs.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace tessora;
using namespace tessora::test;

// A row counts as accepted when unarchiving yields a tile, so both archives must give no tile at
// all, not one with a wrapped or clamped number in it.
TEST(HostileTiles, NumbersOutsideTheirFieldsAreRefused) {
    expectEachRefused(
        {
            {"tile-wide-record-number.bplist", "does not fit 64 bits",
             "the record number 2^64 + 7 read as 7"},
            {"tile-huge-angle.bplist", "\"angle\" does not fit a 32-bit float",
             "an angle of 1e300 became a float out of range (undefined)"},
        },
        [](const RefusedInput& row) {
            // The conversion to bool says only whether a tile came out; the tile itself is dropped
            // here.
            return bool(KeyedUnarchiver::unarchiveRoot<TSLayer>(keptInput(row.input)));
        });
}

TEST(HostileTiles, APictureLargerThanTheTileCanUseIsNotKept) {
    // Once a 9 KB TIFF of 16,384 x 16,384 in "layerImage" was held decoded: 1 GiB a tile.
    ScopedLogCapture log;
    const auto tile =
        KeyedUnarchiver::unarchiveRoot<TSLayer>(keptInput("tile-huge-picture.bplist"));
    // An assertion, not an expectation, because the lines below dereference the tile.
    ASSERT_TRUE(tile);
    EXPECT_FALSE(tile->layerImage());
    EXPECT_EQ(tile->bounds(), (RectD{10, 20, 100, 50})); // the rest of the tile is there
    EXPECT_TRUE(log.contains(QStringLiteral("16384 x 16384 pixels, larger than the 1600 x 1600")))
        << log.messages().join(u'\n').toStdString();

    // The rows fit sixteen pixels to a unit of the longer side, held between 512 and 8192: 100
    // gives 1600, 10 would give 160 and is raised to 512, 4000 would give 64,000 and is cut to
    // 8192.
    const int sides[][2] = {{100, 1600}, {10, 512}, {4000, 8192}};
    for (const auto& [side, largest] : sides)
        EXPECT_EQ(TSLayer::largestArchivedPictureSide(RectD{0, 0, double(side), 10}), largest);
    // Sides that are infinite or not a number get the lower limit, not the upper one.
    EXPECT_EQ(TSLayer::largestArchivedPictureSide(RectD{0, 0, qInf(), qQNaN()}), 512);
}

TEST(HostileTiles, TilePicturesShareTheProjectsBudget) {
    QImage picture(300, 200, QImage::Format_ARGB32_Premultiplied);
    picture.fill(qRgb(200, 30, 30));
    TSLayer made;
    made.setBounds(RectD{0, 0, 150, 100});
    made.setLayerImage(ImageObject(ArgbBitmap::adopt(picture)));
    const QByteArray archive = KeyedArchiver::archivedDataWithRootObject(made);

    // Room for exactly three decoded pictures: 300 x 200 pixels at 4 bytes are 240,000 bytes,
    // three of them 720,000.
    HeldPictureBudget budget(3 * 300 * 200 * 4);
    ClassAllowList classes;
    // The factory holds the budget by reference, so all five reads below charge the same one; it
    // has to outlive the allow list.
    classes.allow(QStringLiteral("TSLayer"), [&budget](KeyedUnarchiver& coder) {
        return std::unique_ptr<Archivable>(TSLayer::initWithCoder(coder, &budget));
    });
    ScopedLogCapture log;
    int withPicture = 0;
    for (int i = 0; i < 5; ++i) {
        // The tile dies at the end of each pass, yet the fourth read is still refused its picture:
        // a charge is not given back with the tile.
        const auto tile = KeyedUnarchiver::unarchiveRoot<TSLayer>(archive, classes);
        ASSERT_TRUE(tile);
        if (tile->layerImage()) ++withPicture;
    }
    EXPECT_EQ(withPicture, 3);
    EXPECT_EQ(budget.refused(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("more than the project's pictures may hold")));
}
