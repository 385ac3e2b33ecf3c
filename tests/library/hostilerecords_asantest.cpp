// Hostile library records and library files, under AddressSanitizer and UBSan. The inputs
// are kept in tests/data/hostile; each row says what the input once did.
#include "library/KVPicLibRec.h"
#include "library/LibraryFile.h"
#include "library/LibraryRecordPictures.h"
#include "pictures/HeldPictures.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "platform/RegularFiles.h"

#include "support/KeptInputs.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace tessora;
using namespace tessora::test;

namespace {

std::unique_ptr<KVPicLibRec> readRecord(const char* name) {
    const QByteArray bytes = keptInput(name);
    EXPECT_FALSE(bytes.isEmpty()) << name;
    return KeyedUnarchiver::unarchiveRoot<KVPicLibRec>(bytes);
}

QString joined(const ScopedLogCapture& log) {
    return log.messages().join(u'\n');
}

} // namespace

TEST(HostileRecords, DamagedArchivesAreRefusedWithTheirReason) {
    expectEachRefused(
        {
            {"record-shared-data.bplist", "expands too far",
             "one 16 KB data value referred to 8000 times: libplist copied it per reference "
             "(96 KB of archive took 531 MB)"},
            {"record-nul-size.bplist", "\"ps\" is no geometry value",
             "\"{64, 48}\\0junk\" read as the size 64 x 48"},
            {"record-nul-class.bplist", "class name of the property list holds a NUL",
             "the class \"KVPicLibRec\\0x\" passed the allow-list"},
            {"record-nul-key.bplist", "key of the property list holds a NUL",
             "the key \"pn\\0x\" read as \"pn\""},
            {"record-wide-integer.bplist", "does not fit 64 bits",
             "the 16-byte integer 2^64 + 5 read as 5"},
        },
        [](const RefusedInput& row) { return bool(readRecord(row.input)); });
}

TEST(HostileRecords, StringsAreReadWholeAndAPathWithANulOpensNothing) {
    // Once "a.jpg\0/elsewhere" read as "a.jpg", a file the record never named.
    const auto record = readRecord("record-nul-path.bplist");
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->picName());
    EXPECT_EQ(*record->picName(),
              QStringLiteral("a.jpg") + QChar(u'\0') + QStringLiteral("/elsewhere"));

    // With an "a.jpg" at hand, the record still gets its thumbnail, as for a missing file.
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    QImage other(300, 300, QImage::Format_RGB32);
    other.fill(Qt::green);
    ASSERT_TRUE(other.save(QStringLiteral("a.jpg"), "JPEG"));
    EXPECT_FALSE(isRegularFile(*record->picName()));
    const auto picture = loadLibraryPictureAtSize(*record, 200, 200);
    QDir::setCurrent(before);
    ASSERT_TRUE(picture);
    const QRgb middle = picture->bitmap().qImage().pixel(100, 100);
    EXPECT_NEAR(qRed(middle), 200, 8); // the thumbnail's colour, not the file's green
    EXPECT_NEAR(qGreen(middle), 60, 8);
}

TEST(HostileRecords, AMissingOrNilSizeReadsAsTheZeroSize) {
    // Once a nil "ps" read as -1 x -1.
    const auto record = readRecord("record-nil-size.bplist");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->picSize(), QSizeF(0, 0));
    EXPECT_EQ(record->picRect(), QRectF());
}

TEST(HostileRecords, ThumbnailsOfOtherKindsOrHugeSizesAreNeverDecoded) {
    // Once ICNS bytes in "jd" had Qt's ICNS plugin ask for 4 GiB, and std::bad_alloc
    // ended the process.
    {
        const auto record = readRecord("record-icns-thumbnail.bplist");
        ASSERT_TRUE(record);
        ScopedLogCapture log;
        EXPECT_FALSE(record->thumbPic());
        EXPECT_TRUE(log.contains(QStringLiteral("no picture of a kind we read")));
    }
    // Once a 16,384 x 16,384 "idtp" TIFF of 9 KB was held decoded: 1 GiB per record.
    {
        ScopedLogCapture log;
        const auto record = readRecord("record-huge-held-thumbnail.bplist");
        ASSERT_TRUE(record);
        EXPECT_TRUE(log.contains(QStringLiteral("16384 x 16384 pixels, larger than the 256 x 256")))
            << joined(log).toStdString();
        const auto thumbnail = record->thumbPic(); // the PNG bytes serve instead
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->bitmap().size(), QSize(42, 42));
    }
}

TEST(HostileRecords, ARecordOfAnotherGridKeepsTheRecordsAfterIt) {
    // Once its 120-byte signature in a 6 x 6 library ended the read at record 2: the
    // good record after it was lost, and tiles holding its number pointed nowhere.
    ScopedLogCapture log;
    const LibraryReadResult read =
        readLibraryFile(keptInputPath("library-wrong-grid-signature.tslib"));
    ASSERT_EQ(read.status, LibraryReadStatus::Complete) << read.message.toStdString();
    ASSERT_EQ(read.records->size(), 3u);
    EXPECT_EQ(read.unmatchable, 1);
    EXPECT_EQ((*read.records)[2]->picName(), QStringLiteral("/pictures/2.jpg"));
    EXPECT_TRUE(
        log.contains(QStringLiteral("120 bytes instead of 144; it is kept but never matched")))
        << joined(log).toStdString();
}

TEST(HostileRecords, ALibraryOfHugeHeldThumbnailsOpensWithoutThem) {
    // Once a library of such records reached 3.2 GB.
    ScopedLogCapture log;
    const LibraryReadResult read =
        readLibraryFile(keptInputPath("library-huge-held-thumbnails.tslib"));
    ASSERT_EQ(read.status, LibraryReadStatus::Complete) << read.message.toStdString();
    ASSERT_EQ(read.records->size(), 3u);
    for (const auto& record : *read.records)
        EXPECT_FALSE(record->thumbPic()); // no held picture, and no PNG bytes either
}

TEST(HostileRecords, HeldThumbnailsShareTheLibrarysBudget) {
    // Records that each hold a 200 x 200 thumbnail (160 KB decoded), read with room for
    // six: the others keep theirs as PNG bytes.
    QImage picture(200, 200, QImage::Format_ARGB32_Premultiplied);
    picture.fill(qRgb(10, 120, 230));
    KVPicLibRec made;
    made.setThumbPic(ImageObject(ArgbBitmap::adopt(picture)));
    made.setScanData(QByteArray(144, '\x7f'));
    const QByteArray archive = KeyedArchiver::archivedDataWithRootObject(made);

    HeldPictureBudget budget(6 * 200 * 200 * 4);
    ClassAllowList classes;
    classes.allow(QStringLiteral("KVPicLibRec"), [&budget](KeyedUnarchiver& coder) {
        return std::unique_ptr<Archivable>(KVPicLibRec::initWithCoder(coder, &budget));
    });
    int held = 0;
    for (int i = 0; i < 10; ++i) {
        const auto record = KeyedUnarchiver::unarchiveRoot<KVPicLibRec>(archive, classes);
        ASSERT_TRUE(record);
        if (!record->jpegData()) ++held; // held decoded rather than turned into PNG bytes
        const auto thumbnail = record->thumbPic();
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->bitmap().qImage().pixel(100, 100), qRgb(10, 120, 230));
    }
    EXPECT_EQ(held, 6);
    EXPECT_EQ(budget.refused(), 4);
}

TEST(HostileRecords, LibraryFilesAreReadOnlyWhenRegular) {
    // Once readLibraryFile on a FIFO, or a link to one, waited for a writer for ever.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("library.tslib"));
    ASSERT_TRUE(makeFifoAndLink(fifo));
    for (const QString& path : {fifo, fifo + QStringLiteral("-link")}) {
        SCOPED_TRACE(path.toStdString());
        ScopedLogCapture log;
        const LibraryReadResult read = readLibraryFile(path);
        EXPECT_EQ(read.status, LibraryReadStatus::Unreadable);
        EXPECT_FALSE(read.opened());
        EXPECT_TRUE(read.message.contains(QStringLiteral("no regular file")));
    }
}

TEST(HostileRecords, RecordGeometryOutsideAnyPictureStaysBounded) {
    const QString thin = keptInputPath("thin-1x5000.jpg");
    // Once "ps" {268435456, 1} on a 1 x 5000 picture converted a side of 1.34e12 to an
    // int (undefined) and the fallback spent 2.1 GB on a 1 x 1 request.
    {
        auto record = readRecord("record-thin-geometry.bplist");
        ASSERT_TRUE(record);
        record->setPicName(thin);
        ScopedLogCapture log;
        const auto picture = loadLibraryPictureAtSize(*record, 1, 1);
        if (picture) {
            EXPECT_LE(picture->bitmap().width(), 1);
        }
    }
    // Once "pr" {{1e300, 1e300}, {1e300, 1e300}} overflowed a QRect, and a cut wholly
    // outside the picture gave the whole picture. Now it counts as a missing file.
    {
        auto record = readRecord("record-far-geometry.bplist");
        ASSERT_TRUE(record);
        record->setPicName(thin);
        const auto thumbnail = record->thumbPic();
        ASSERT_TRUE(thumbnail);
        ScopedLogCapture log;
        const auto picture = loadLibraryPictureAtSize(*record, 100, 100);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->bitmap().size(), QSize(100, 100));
        EXPECT_EQ(picture->bitmap().qImage().pixel(50, 50),
                  thumbnail->bitmap().qImage().pixel(21, 21));
    }
}
