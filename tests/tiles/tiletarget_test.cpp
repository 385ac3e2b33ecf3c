#include "tiles/TileTarget.h"

#include "pictures/BitmapConversions.h"
#include "support/TestSupport.h"
#include "tiles/TileFixtures.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

using namespace tessora;
using namespace tessora::test;

namespace {

// A photo-like main image: smooth gradients with grain, so that any difference in how
// a piece is sampled shows in its bytes.
ImageObject grainyImage(int width, int height) {
    unsigned seed = 7;
    return ImageObject(paintedBitmap(width, height, [&](int c, int r) {
        seed = seed * 1103515245u + 12345u;
        const int grain = int((seed >> 16) % 9);
        return 0xff000000u | quint32((c * 255 / width + grain) % 256) << 16 |
               quint32((r * 255 / height + grain) % 256) << 8 | quint32(128 + grain);
    }));
}

struct TargetCase {
    RectD bounds;
    float angle;
};

std::vector<QByteArray> targetsOf(const ImageObject& main, const std::vector<TargetCase>& cases) {
    std::vector<QByteArray> out;
    for (const TargetCase& c : cases) {
        const auto target = tileTargetImage(main, SizeD{1000, 800}, c.bounds, c.angle);
        out.push_back(target ? argbBytes(target->bitmap()) : QByteArray());
    }
    return out;
}

} // namespace

// Matching compares targets bit for bit, so a target must come out the same whichever
// thread paints it: the main thread, one of our workers or a thread of Qt's own pool.
TEST(TileTarget, SameBytesOnEveryKindOfThread) {
    ensureApplication();
    const ImageObject main = grainyImage(1000, 800);
    const std::vector<TargetCase> cases = {
        {{100, 100, 40, 30}, 0},       {{50, 60, 300, 200}, 17},     {{400, 300, 500, 420}, 3},
        {{-80, 600, 260, 300}, -31},   {{700, 10, 299, 199}, 0.5f},  {{10, 10, 120, 600}, 90},
        {{300, 200, 640, 480}, 45.5f}, {{100, -20, 700, 100}, 0.4f}, {{50, 700, 800, 150}, -0.3f}};
    const std::vector<QByteArray> onMain = targetsOf(main, cases);
    for (const QByteArray& bytes : onMain)
        ASSERT_FALSE(bytes.isEmpty());

    std::vector<QByteArray> onWorker;
    std::thread([&] { onWorker = targetsOf(main, cases); }).join();

    std::promise<std::vector<QByteArray>> pooled;
    QThreadPool::globalInstance()->start([&] { pooled.set_value(targetsOf(main, cases)); });
    const std::vector<QByteArray> onPool = pooled.get_future().get();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(onWorker[i], onMain[i]) << "case " << i << " on a worker";
        EXPECT_EQ(onPool[i], onMain[i]) << "case " << i << " on a pool thread";
    }
}

// The painter that matching keeps from target to target must give tileTargetImage's own
// bytes: over random sizes, places (partly or wholly beyond the main image) and angles,
// with sizes repeated so that its canvas is painted over again, on main images whose size
// in points differs from their pixels and from the canvas's aspect, opaque or not.
TEST(TileTarget, KeptPainterGivesTheSameBytes) {
    ensureApplication();
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    struct Main {
        ImageObject image;
        SizeD canvas;
    };
    ImageObject points = grainyImage(300, 200);
    points.setSize(QSizeF(150, 120));
    // Premultiplied, partly transparent: painted on the red as it blends, not copied.
    const ImageObject translucent(paintedBitmap(500, 400, [](int c, int r) {
        const quint32 a = quint32((c * 7 + r * 3) % 256), v = a * quint32(r % 200) / 255;
        return a << 24 | v << 16 | (a / 2) << 8 | (a - v / 2);
    }));
    const std::vector<Main> mains = {{grainyImage(1000, 800), {1000, 800}},
                                     {grainyImage(1800, 900), {3600, 1800}},
                                     {grainyImage(400, 700), {1200, 900}},
                                     {points, {640, 333}},
                                     {translucent, {1000, 800}}};
    int compared = 0;
    for (const Main& m : mains) {
        TileTargetPainter painter;
        RectD bounds{0, 0, 36, 36};
        for (int i = 0; i < 150; ++i) {
            // Mostly the last tile's size again (a grid), sometimes a new one up to 140.
            if (i % 3 == 0)
                bounds.width = 1 + unit(random) * 140, bounds.height = 1 + unit(random) * 140;
            bounds.x = -bounds.width + unit(random) * (m.canvas.width + bounds.width);
            bounds.y = -bounds.height + unit(random) * (m.canvas.height + bounds.height);
            const float angle = i % 4 == 0 ? 0.0f : float(-180 + unit(random) * 360);
            const auto expected = tileTargetImage(m.image, m.canvas, bounds, angle);
            const ArgbBitmap* kept = painter.paint(m.image, m.canvas, bounds, angle);
            ASSERT_EQ(kept != nullptr, expected.has_value()) << "case " << i;
            if (!kept) continue;
            ASSERT_EQ(argbBytes(*kept), argbBytes(expected->bitmap()))
                << "case " << i << ": " << bounds.x << ", " << bounds.y << ", " << bounds.width
                << " x " << bounds.height << " at " << angle;
            ++compared;
        }
    }
    EXPECT_GT(compared, 500);
}

// A copy of a target taken before the next one is painted keeps its pixels.
TEST(TileTarget, KeptPainterLeavesCopiesAlone) {
    ensureApplication();
    const ImageObject main = grainyImage(1000, 800);
    TileTargetPainter painter;
    const ArgbBitmap first = *painter.paint(main, SizeD{1000, 800}, {100, 100, 40, 30}, 10);
    const QByteArray firstBytes = argbBytes(first);
    const ArgbBitmap* second = painter.paint(main, SizeD{1000, 800}, {600, 500, 40, 30}, -20);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(argbBytes(first), firstBytes);
    EXPECT_EQ(
        argbBytes(*second),
        argbBytes(tileTargetImage(main, SizeD{1000, 800}, {600, 500, 40, 30}, -20)->bitmap()));
}
