#include "tiles/TileTarget.h"

#include "pictures/BitmapConversions.h"
#include "support/TestSupport.h"
#include "tiles/TileFixtures.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <future>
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
