#include "library/LibraryRecordPictures.h"

#include "library/KVPicLibRec.h"
#include "pictures/LibraryPictures.h"
#include "pictures/PictureIO.h"
#include "pictures/PictureScaling.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

#include "pictures/JpegFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessora;
using namespace tessora::test;

namespace {

bool samePixels(const ArgbBitmap& a, const ArgbBitmap& b) {
    return a.size() == b.size() && argbBytes(a) == argbBytes(b);
}

// Records as the indexer makes them for the large fixture: 42 x 42, 1:1, layout 4.
class LoadersAtSize : public LargePictureSuite {
protected:
    static std::unique_ptr<KVPicLibRec> indexedRecord(const QString& path) {
        auto record = std::make_unique<KVPicLibRec>();
        qint32 w = 0, h = 0;
        const auto thumb = makeLibraryThumbnail(largePath, 1, 1, 42, 4, 0, w, h);
        EXPECT_TRUE(thumb);
        EXPECT_TRUE(record->setAllFieldsPic(*thumb, path, QSizeF(w, h),
                                            libraryThumbnailSourceRect(1, 1, 4, w, h, 0), 6, 6));
        return record;
    }
    static void expectShows(const ArgbBitmap& b, QPointF origin, double step) {
        expectShowsLargeGradient(b, origin, step);
    }
};

TEST_F(LoadersAtSize, LibraryPictureUsesTheThumbnailOrTheFile) {
    const auto record = indexedRecord(largePath);
    const auto thumb = record->thumbPic();
    ASSERT_TRUE(thumb);

    const auto small = loadLibraryPictureAtSize(*record, 40, 40);
    ASSERT_TRUE(small);
    EXPECT_TRUE(samePixels(small->bitmap(), scaleImageToSize(*thumb, 40, 40)->bitmap()));

    // 200 x 200 needs the file: the middle 3000 x 3000 decoded at 1/15.
    const auto large = loadLibraryPictureAtSize(*record, 200, 200);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->bitmap().size(), QSize(200, 200));
    expectShows(large->bitmap(), {500, 0}, 15);
    if (auto png = encodePictureData(large->bitmap().qImage(), "png", QStringLiteral("test")))
        keepTestOutput(QStringLiteral("library-picture-200x200.png"), *png);

    // A place of another shape gets the rectangle's aspect, fitted inside it.
    const auto wide = loadLibraryPictureAtSize(*record, 300, 100);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->bitmap().size(), QSize(100, 100));

    // An album picture reads its full-size file once the indexed one is too small.
    const auto album =
        indexedRecord(file(QStringLiteral("album-thumb.jpg"), flatJpeg(40, 30, {0, 0, 0})));
    // Its rectangle and size refer to the small indexed file.
    album->setPicSize({40, 30});
    album->setPicRect({5, 0, 30, 30});
    album->setLargerImagePath(largePath);
    const auto fromLarger = loadLibraryPictureAtSize(*album, 200, 200);
    ASSERT_TRUE(fromLarger);
    expectShows(fromLarger->bitmap(), {500, 0}, 15);
}

TEST_F(LoadersAtSize, LibraryPictureSurvivesMissingFilesAndStaleRecords) {
    const auto gone = indexedRecord(dir->filePath(QStringLiteral("gone.jpg")));
    const auto fromThumb = loadLibraryPictureAtSize(*gone, 200, 150);
    ASSERT_TRUE(fromThumb);
    EXPECT_EQ(fromThumb->bitmap().size(), QSize(200, 150));

    // A rectangle reaching past the picture (the file changed since it was indexed)
    // is cut only where the picture is.
    const auto stale = indexedRecord(largePath);
    stale->setPicRect(QRectF(2500, 1000, 3000, 3000));
    const auto clamped = loadLibraryPictureAtSize(*stale, 200, 200);
    ASSERT_TRUE(clamped);
    EXPECT_LE(clamped->bitmap().width(), 200);
    EXPECT_LE(clamped->bitmap().height(), 200);
    EXPECT_EQ(clamped->bitmap().width(), 200 * 1500 / 2000);

    // A record smaller than the file now is: the rectangle still maps onto the same part.
    const auto shrunk = indexedRecord(largePath);
    shrunk->setPicSize({400, 300});
    shrunk->setPicRect({50, 0, 300, 300});
    const auto same = loadLibraryPictureAtSize(*shrunk, 200, 200);
    ASSERT_TRUE(same);
    expectShows(same->bitmap(), {500, 0}, 15);

    ScopedLogCapture log;
    EXPECT_FALSE(loadLibraryPictureAtSize(*stale, 0, 10));
    EXPECT_FALSE(log.messages().isEmpty());

    // A rectangle or size that can not be cut from the file (none, not finite, off the
    // picture) counts as a missing file: the thumbnail serves, as for a gone file.
    const auto thumbnail = scaleImageToSize(*stale->thumbPic(), 200, 150);
    ASSERT_TRUE(thumbnail);
    for (const auto& [rect, size] :
         {std::pair{QRectF(), QSizeF(4000, 3000)}, std::pair{QRectF(0, 0, 100, 100), QSizeF()},
          std::pair{QRectF(0, 0, qQNaN(), 100), QSizeF(4000, 3000)},
          std::pair{QRectF(5000, 4000, 100, 100), QSizeF(4000, 3000)}}) {
        stale->setPicRect(rect);
        stale->setPicSize(size);
        const auto picture = loadLibraryPictureAtSize(*stale, 200, 150);
        ASSERT_TRUE(picture);
        EXPECT_TRUE(samePixels(picture->bitmap(), thumbnail->bitmap()));
    }
}

} // namespace
