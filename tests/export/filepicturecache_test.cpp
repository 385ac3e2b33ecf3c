#include "export/FilePictureCache.h"
#include "export/SectionRenderer.h"
#include "export/TilePictures.h"
#include "ExportFixtures.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace tessora {
namespace {

using Key = FilePictureCache::Key;

Key keyOf(const char* path, qint32 side = 10) {
    return Key{QString::fromLatin1(path), {0, 0, 100, 100}, {400, 300}, side, side};
}

LayerFileCut cutOfSide(int side) {
    LayerFileCut cut;
    cut.picture = ImageObject(test::filledBitmap(side, side, test::kRed));
    return cut;
}

TEST(FilePictureCache, ThreadsAskingAtOnceWaitForOneDecode) {
    // Nothing is kept once made (budget 0), so only the sharing of the cut under way can
    // spare the other threads their decode.
    FilePictureCache cache(0);
    constexpr int kThreads = 6;
    std::atomic<int> decodes{0};
    std::vector<const uchar*> pixels(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            const LayerFileCut cut = cache.cut(keyOf("a.jpg"), [&] {
                ++decodes;
                // Decodes until every other thread waits for this one.
                QDeadlineTimer deadline(10000);
                while (cache.served() < kThreads - 1 && !deadline.hasExpired())
                    std::this_thread::yield();
                return cutOfSide(10);
            });
            pixels[size_t(i)] = cut.picture->bitmap().constBits();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(decodes.load(), 1);
    EXPECT_EQ(cache.made(), 1);
    EXPECT_EQ(cache.served(), kThreads - 1);
    for (const uchar* p : pixels)
        EXPECT_EQ(p, pixels[0]) << "one picture, shared";
    EXPECT_EQ(cache.peakBytes(), 0);
}

TEST(FilePictureCache, KeepsTheMostRecentlyUsedWithinItsBudget) {
    FilePictureCache cache(2 * 10 * 10 * 4); // two pictures of 10 x 10
    const Key nan{QStringLiteral("n.jpg"), {std::nan(""), 0, 100, 100}, {400, 300}, 10, 10};
    const struct {
        Key key;
        int side; // of the picture made for it
        bool made;
    } asks[] = {
        {keyOf("a.jpg"), 10, true},
        {keyOf("b.jpg"), 10, true},
        {keyOf("a.jpg"), 10, false},
        {keyOf("c.jpg"), 10, true}, // drops b, the older one
        {keyOf("b.jpg"), 10, true},
        {keyOf("c.jpg"), 10, false},
        {keyOf("a.jpg", 12), 10, true}, // another output size is another cut
        {keyOf("big.jpg"), 30, true},
        {keyOf("big.jpg"), 30, true}, // larger than the budget,
        {keyOf("c.jpg"), 10, false},  // not kept: c stays
        {nan, 10, true},
        {nan, 10, true}, // equals nothing
    };
    int made = 0;
    for (const auto& ask : asks) {
        SCOPED_TRACE(testing::Message() << ask.key.path.toStdString() << " " << ask.key.width);
        bool called = false;
        const LayerFileCut cut = cache.cut(ask.key, [&] {
            called = true;
            return cutOfSide(ask.side);
        });
        EXPECT_EQ(called, ask.made);
        ASSERT_TRUE(cut.picture);
        EXPECT_EQ(cut.picture->bitmap().width(), ask.side);
        made += ask.made;
        EXPECT_LE(cache.peakBytes(), 2 * 10 * 10 * 4);
    }
    EXPECT_EQ(cache.made(), made);
    EXPECT_EQ(cache.peakBytes(), 2 * 10 * 10 * 4);
}

TEST(SectionRenderer, TilesSharingAFileDecodeItOnceWithTheSamePixels) {
    QTemporaryDir dir;
    const QString a = test::writeJpeg(dir, "a.jpg", 400, 300, 1);
    const QString b = test::writeJpeg(dir, "b.jpg", 300, 400, 2);
    const QString broken = dir.filePath(QStringLiteral("broken.jpg"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\xff\xd8\xff\xe0 not a picture", 20));
    }
    auto scene = test::sampleScene(); // shadow, border, blending, correction, main image
    scene->tiles.clear();
    const ArgbBitmap own = test::detailedPicture(8, 6, 3);
    // 24 tiles in a grid over four cuts, every fifth one turned; tiles of a missing and of
    // a broken file show their own picture.
    const struct {
        QString path;
        RectD rect;
        SizeD shown;
    } cuts[] = {{a, {50, 0, 300, 300}, {400, 300}},
                {a, {0, 0, 400, 300}, {400, 300}},
                {b, {0, 50, 300, 300}, {300, 400}},
                {dir.filePath(QStringLiteral("gone.jpg")), {0, 0, 10, 10}, {10, 10}},
                {broken, {0, 0, 10, 10}, {10, 10}}};
    for (int i = 0; i < 24; ++i) {
        const auto& c = cuts[i % 5];
        scene->tiles.push_back(test::fileTile({double(i % 6) * 50, double(i / 6) * 50, 50, 50},
                                              i % 5 == 0 ? 25.0f : 0.0f, c.path, c.rect, c.shown,
                                              own));
    }
    const OutputFrame frame = exportOutputFrame(scene->canvasSize, 900); // tiles of 150 pixels

    // Shared or not, every tile's picture is the same.
    FilePictureCache shared;
    for (const ExportTile& tile : scene->tiles) {
        const ArgbBitmap alone = exportTilePicture(*scene, tile, frame.scale);
        ASSERT_FALSE(alone.isNull());
        EXPECT_TRUE(exportTilePicture(*scene, tile, frame.scale, &shared).qImage() ==
                    alone.qImage());
    }
    EXPECT_EQ(shared.made(), 5);

    SectionRenderer::Options options;
    options.drawMainImage = true;
    options.threads = 1;
    options.filePictureCacheBytes = 0; // every tile with pixels cut from its file anew
    SectionRenderer unshared(scene, frame, options);
    const QImage reference = test::renderInSections(unshared, 2000);
    // The missing and the broken file give no pixels, and that answer is kept.
    EXPECT_EQ(unshared.filePictures().made(), 24 - 4 - 3);

    for (int threads : {1, 4}) {
        for (qint64 side : {2000, 97}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, sections of " << side);
            options.threads = threads;
            options.filePictureCacheBytes = qint64(64) << 20;
            SectionRenderer renderer(scene, frame, options);
            EXPECT_TRUE(test::renderInSections(renderer, side) == reference);
            EXPECT_EQ(renderer.filePictures().made(), 5);
            EXPECT_GT(renderer.filePictures().peakBytes(), 0);
        }
    }
}

} // namespace
} // namespace tessora
