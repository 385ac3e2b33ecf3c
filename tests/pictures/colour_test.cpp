/*
 * Checks colour correction from end to end: a root-mean-square mean over raw A, R, G, B bytes,
 * per-channel shift tables built from two means and a strength, and those shifts applied to a
 * bitmap or to an image holding one. The helpers convert between byte quadruples and packed pixel
 * words, so expected values can be written as A, R, G, B. The table test and the opaque bitmap
 * test use the same red and green means and strength, so their numbers can be compared directly.
 */
#include "pictures/ArgbBitmap.h"
#include "pictures/ColourCorrection.h"
#include "pictures/ImageObject.h"
#include "pictures/MeanColour.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tessora;

namespace {

// The leading 255 is the alpha, so comparing with this helper also requires a result to be opaque.
MeanColour mean(quint8 r, quint8 g, quint8 b) {
    return MeanColour{{255, r, g, b}};
}

std::vector<quint8> pixels(std::initializer_list<std::array<quint8, 4>> list) {
    std::vector<quint8> bytes;
    for (const auto& p : list)
        bytes.insert(bytes.end(), p.begin(), p.end());
    return bytes;
}

// A one-row bitmap of the given A, R, G, B pixels.
ArgbBitmap row(ArgbBitmap::Alpha alpha, std::initializer_list<std::array<quint8, 4>> list) {
    ArgbBitmap bitmap = ArgbBitmap::create(int(list.size()), 1, alpha);
    // With a single row the word index is simply x, so no row stride enters here.
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    int i = 0;
    for (const auto& p : list)
        words[i++] = wordFromArgbBytes(p.data());
    return bitmap;
}

std::array<int, 4> at(const ArgbBitmap& bitmap, int x) {
    quint8 b[4];
    argbBytesFromWord(bitmap.wordAt(x, 0), b);
    return {b[0], b[1], b[2], b[3]};
}

} // namespace

TEST(RmsMeanColour, RootMeanSquarePerChannelAlphaIgnored) {
    std::vector<quint8> same;
    for (int i = 0; i < 25; ++i)
        same.insert(same.end(), {quint8(i * 10), 10, 20, 30}); // alphas differ, even 0
    EXPECT_EQ(rmsMeanColour(same.data(), 25), mean(10, 20, 30));

    const std::vector<quint8> blackWhite = pixels({{255, 0, 0, 0}, {0, 255, 255, 255}});
    // The white pixel has alpha 0 and still counts in full: (0 + 65025) / 2 = 32512.5, root 180.3.
    // A mean weighted by alpha would give 0.
    EXPECT_EQ(rmsMeanColour(blackWhite.data(), 2), mean(180, 180, 180)); // sqrt(32512.5)

    const std::vector<quint8> mixed = pixels({{255, 3, 0, 255}, {255, 4, 0, 255}});
    // Expecting 3 for 3.53 pins truncation; rounding would give 4.
    EXPECT_EQ(rmsMeanColour(mixed.data(), 2), mean(3, 0, 255)); // sqrt(12.5) = 3.53
}

TEST(RmsMeanColour, NoPixelsGiveBlackNotNaN) {
    const std::vector<quint8> one = pixels({{255, 9, 9, 9}});
    // A count of zero would otherwise divide 0 by 0.
    EXPECT_EQ(rmsMeanColour(one.data(), 0), mean(0, 0, 0));
    EXPECT_EQ(rmsMeanColour(one.data(), -4), mean(0, 0, 0));
    EXPECT_EQ(rmsMeanColour(nullptr, 25), mean(0, 0, 0));
}

TEST(MeanColour, DataIsFourBytes) {
    EXPECT_EQ(mean(1, 2, 3).toData(), QByteArray::fromHex("ff010203"));
    EXPECT_EQ(MeanColour::fromData(QByteArray::fromHex("ff0a141e")), mean(10, 20, 30));
    EXPECT_FALSE(MeanColour::fromData(QByteArray::fromHex("ff0a14")).has_value());
    EXPECT_FALSE(MeanColour::fromData({}).has_value());
}

TEST(ColourCorrectionTables, ShiftIsTruncatedTowardZeroAndClamped) {
    // R: 200 - 100 = 100, x 0.25 = 25. G: 100 - 110 = -10, x 0.25 = -2.5 -> -2.
    // B: equal means, identity.
    const ColourCorrectionTables t =
        colourCorrectionTables(mean(200, 100, 7), mean(100, 110, 7), 0.25f);
    // Entry i holds i plus the shift, held to 0..255: 10 + 25 = 35, while 240 + 25 = 265 stops at
    // 255. On green, 1 - 2 stops at 0 and 50 - 2 = 48; a shift rounded down to -3 would give 47.
    EXPECT_EQ(t.red[10], 35);
    EXPECT_EQ(t.red[240], 255);
    EXPECT_EQ(t.red[0], 25);
    EXPECT_EQ(t.green[1], 0);
    EXPECT_EQ(t.green[50], 48);
    EXPECT_EQ(t.green[255], 253);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(t.blue[size_t(i)], i);

    const ColourCorrectionTables none =
        colourCorrectionTables(mean(255, 0, 9), mean(0, 255, 200), 0);
    // A NaN strength must act like strength 0. It has to be caught before the shift becomes an
    // integer, since converting NaN to an integer is undefined.
    const ColourCorrectionTables nan =
        colourCorrectionTables(mean(255, 0, 9), mean(0, 255, 200), NAN);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(none.red[size_t(i)], i);
        EXPECT_EQ(nan.green[size_t(i)], i);
    }
    // The shifts are about 2.55e32 either way, far outside int, so the limit must apply before any
    // integer conversion.
    const ColourCorrectionTables huge =
        colourCorrectionTables(mean(255, 0, 0), mean(0, 255, 0), 1e30f);
    EXPECT_EQ(huge.red[0], 255);
    EXPECT_EQ(huge.green[255], 0);
}

TEST(CorrectBitmapColour, LiftsOpaquePicturesTowardTheTarget) {
    ArgbBitmap bitmap = row(ArgbBitmap::Alpha::Premultiplied,
                            {{255, 10, 1, 60}, {255, 240, 50, 61}, {255, 0, 255, 62}});
    correctBitmapColour(bitmap, mean(200, 100, 70), mean(100, 110, 70), 0.25f);
    EXPECT_EQ(at(bitmap, 0), (std::array<int, 4>{255, 35, 0, 60}));
    EXPECT_EQ(at(bitmap, 1), (std::array<int, 4>{255, 255, 48, 61}));
    EXPECT_EQ(at(bitmap, 2), (std::array<int, 4>{255, 25, 253, 62}));

    ArgbBitmap untouched =
        row(ArgbBitmap::Alpha::Premultiplied, {{255, 1, 2, 3}, {255, 250, 0, 9}});
    // A deep copy, so that a write into the bitmap's own pixels cannot change the reference too.
    const QImage before = untouched.qImage().copy();
    correctBitmapColour(untouched, mean(9, 9, 9), mean(200, 0, 100), 0.0f);
    EXPECT_EQ(untouched.qImage(), before);
    correctBitmapColour(untouched, mean(50, 60, 70), mean(50, 60, 70), 1.0f);
    EXPECT_EQ(untouched.qImage(), before);
}

TEST(CorrectBitmapColour, StraightAlphaIsPremultipliedOnce) {
    // Alpha keeps its value; each colour byte ends multiplied by 128 / 255.
    ArgbBitmap bitmap = row(ArgbBitmap::Alpha::Straight, {{128, 200, 100, 50}, {0, 90, 90, 90}});
    // Equal means give a zero shift, yet the call must still premultiply: 200 x 128 / 255 = 100. A
    // second multiplication would leave 50.
    correctBitmapColour(bitmap, mean(1, 2, 3), mean(1, 2, 3), 0.5f);
    EXPECT_TRUE(bitmap.isPremultiplied());
    EXPECT_EQ(at(bitmap, 0), (std::array<int, 4>{128, 100, 50, 25}));
    EXPECT_EQ(at(bitmap, 1), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(CorrectBitmapColour, PremultipliedPixelsAreNotDarkenedAgain) {
    // Every valid premultiplied value at every alpha survives an identity correction.
    ArgbBitmap all = ArgbBitmap::create(256, 256);
    auto* words = reinterpret_cast<quint32*>(all.bits());
    // The row is the alpha and the column the red byte. With c <= a, c / 2 and a - c cannot exceed
    // the alpha either, so every pixel written is valid premultiplied data; the rest are
    // transparent black.
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
            words[a * 256 + c] = c <= a ? qRgba(c, c / 2, a - c, a) : 0u;
    const QImage before = all.qImage().copy();
    correctBitmapColour(all, mean(10, 20, 30), mean(10, 20, 30), 1.0f);
    EXPECT_EQ(all.qImage(), before);

    // A shifted colour is applied to the colour, not to the premultiplied bytes, and
    // never exceeds its alpha: straight (128, 200, 100, 50) + 100 on red.
    ArgbBitmap half = row(ArgbBitmap::Alpha::Premultiplied, {{128, 100, 50, 25}});
    // Red 100 at alpha 128 is about 199 straight; adding 100 passes 255 and is capped, and
    // premultiplying gives 128. Adding to the stored byte would give 200, more than its alpha.
    correctBitmapColour(half, mean(200, 0, 0), mean(0, 0, 0), 0.5f);
    const std::array<int, 4> p = at(half, 0);
    EXPECT_EQ(p[0], 128);
    EXPECT_EQ(p[1], 128); // 255 straight, capped by alpha
    EXPECT_EQ(p[2], 50);
    EXPECT_EQ(p[3], 25);
}

TEST(CorrectImageColour, CorrectsTheImagesBitmapOnly) {
    ImageObject image(row(ArgbBitmap::Alpha::Premultiplied, {{255, 10, 10, 10}}));
    // Taken before the correction, so this copy must keep 10 while the corrected image moves to
    // 110.
    const ImageObject copy = image;
    correctImageColour(image, mean(110, 10, 10), mean(10, 10, 10), 1.0f);
    EXPECT_EQ(at(image.bitmap(), 0), (std::array<int, 4>{255, 110, 10, 10}));
    EXPECT_EQ(at(copy.bitmap(), 0), (std::array<int, 4>{255, 10, 10, 10}));

    ScopedLogCapture log;
    ImageObject empty;
    correctImageColour(empty, mean(1, 1, 1), mean(2, 2, 2), 1.0f);
    EXPECT_TRUE(log.contains(QStringLiteral("correctImageColour:")));
}
