#include "library/ColourSignature.h"
#include "library/KVPicLibRec.h"
#include "matching/SignatureDistance.h"

#include "MatchingFixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

using namespace tessora;

namespace {

float distanceOf(const std::vector<quint8>& a, const std::vector<quint8>& b) {
    return scanSignatureDistance(a.data(), b.data(), qsizetype(a.size()));
}

TEST(ScanSignatureDistance, HandComputedTable) {
    struct Case {
        std::vector<quint8> a, b;
        float expected;
    };
    const std::vector<Case> cases = {
        {{}, {}, 0.0f},
        {{255}, {0}, 0.0f},
        {{255, 10}, {255, 0}, 0.0f},
        {{255, 10, 20}, {255, 0, 0}, 0.0f},
        {{255, 10, 20, 30}, {255, 0, 0, 0}, 1400.0f},
        // The weight 128 / 255 is rounded to float, every term and the sum too.
        {{255, 10, 20, 30}, {128, 0, 0, 0}, 352.7505187988281f},
        // Seven bytes are one pixel; the three after it are not read.
        {{255, 1, 2, 3, 9, 9, 9}, {51, 4, 6, 8, 0, 0, 0}, 2.0f},
        // The library's alpha weighs, the target's does not.
        {{0, 10, 20, 30}, {255, 0, 0, 0}, 1400.0f},
        {{255, 10, 20, 30}, {0, 0, 0, 0}, 0.0f},
        {{255, 200, 100, 50, 255, 7, 9, 250}, {77, 3, 250, 0, 201, 255, 0, 128}, 53329.4609375f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::bit_cast<quint32>(distanceOf(c.a, c.b)), std::bit_cast<quint32>(c.expected))
            << "length " << c.a.size() << " expected " << c.expected << " got "
            << distanceOf(c.a, c.b);
}

TEST(ScanSignatureDistance, RoundsAfterEveryTermOnceTheSumIsLarge) {
    // 100 pixels of full difference, then 50 pixels that differ by 1 in red: the float
    // sum loses what an integer sum keeps, so the integer form must not stand in for it.
    std::vector<quint8> a, b;
    for (int p = 0; p < 100; ++p) {
        a.insert(a.end(), {255, 0, 0, 0});
        b.insert(b.end(), {255, 255, 255, 255});
    }
    for (int p = 0; p < 50; ++p) {
        a.insert(a.end(), {255, 1, 0, 0});
        b.insert(b.end(), {255, 0, 0, 0});
    }
    EXPECT_EQ(distanceOf(a, b), 19507460.0f);
    std::uint32_t integer = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 0) integer += std::uint32_t((int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i])));
    EXPECT_EQ(integer, 19507550u);
    EXPECT_GT(integer, kExactIntegerSum);
}

TEST(StartingScore, IsTheSquaredGridBoundWithoutOverflow) {
    EXPECT_EQ(startingScore(6, 6), 1348358400.0f);
    EXPECT_EQ(startingScore(1, 1), 1040400.0f);
    EXPECT_EQ(startingScore(0, 6), 0.0f);
    // 3000 x 3000 x 1020 does not fit in 32 bits; the product must still be right.
    const double side = 3000.0 * 3000.0 * 1020.0;
    EXPECT_EQ(startingScore(3000, 3000), float(side * side));
}

TEST(ColourSignature, IsWhatTheIndexerStores) {
    ArgbBitmap bitmap = ArgbBitmap::create(30, 20);
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    for (int i = 0; i < 600; ++i)
        words[i] = qPremultiply(qRgba(i % 256, (i * 7) % 256, (i * 13) % 256, i % 3 ? 255 : 90));
    KVPicLibRec record;
    ASSERT_TRUE(record.setAllFieldsPic(ImageObject(bitmap), QStringLiteral("/x.png"),
                                       QSizeF(30, 20), QRectF(), 6, 6));
    const std::optional<QByteArray> signature = colourSignature(bitmap, 6, 6);
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(signature->size(), 144);
    EXPECT_EQ(*signature, *record.scanData());
    EXPECT_FALSE(colourSignature(bitmap, 0, 6).has_value());
    EXPECT_FALSE(colourSignature(ArgbBitmap(), 6, 6).has_value());
}

} // namespace
