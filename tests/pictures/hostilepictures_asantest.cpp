// Hostile picture files, under AddressSanitizer and UBSan. The inputs are kept in
// tests/data/hostile; each row says what the input once did.
#include "pictures/BitmapConversions.h"
#include "pictures/EpegWrapper.h"
#include "pictures/PictureIO.h"
#include "pictures/PictureLoading.h"
#include "platform/Log.h"

#include "support/KeptInputs.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessora;
using namespace tessora::test;

TEST(HostilePictures, KeptFilesAreRefusedBeforeTheyCostAnything) {
    const std::initializer_list<RefusedInput> rows = {
        {"icns-huge-element.icns", "no picture of a kind we read",
         "Qt's ICNS plugin asked for 4 GiB and std::bad_alloc ended the process"},
        {"jpeg-progressive-16384-1000-scans.jpg", "too short for its picture size",
         "11 KB claiming 16,384 x 16,384 with 1,000 scans: 40 s and 559 MB for a grey picture"},
        {"jpeg-progressive-896-scans.jpg", "more than 100 scans",
         "every one of any number of scans decoded, each a pass over the whole picture"},
        {"jpeg-progressive-cmyk-11600-padded.jpg", "needs",
         "libjpeg reserves every coefficient of a progressive picture, 2 bytes each of every "
         "component, whatever the scale: 1 GiB for 16 KB"},
        {"jpeg-cut-then-eoi.jpg", "the data is damaged or ends early",
         "a JPEG cut short and followed by a marker decoded as a full, partly grey picture"},
        {"jpeg-16384-claimed-small-file.jpg", "too short for its picture size",
         "1.2 KB claiming 16,384 x 16,384 gave a picture"},
        {"jpeg-cmyk-cut-then-eoi.jpg", "the data is damaged or ends early",
         "a truncated CMYK JPEG gave a picture, padded by Qt's decoder"},
        {"jpeg-cmyk-16000x12000-claimed.jpg", "too short for its picture size",
         "1.4 KB of CMYK claiming 16,000 x 12,000 took 2 GB"},
        {"jpeg2000-16384-claimed.j2k", "needs",
         "OpenJPEG kept 4 bytes a sample of every component: 4.3 GB for 16,384 x 16,384"},
        {"jpeg2000-64x2097214-claimed.j2k", "needs",
         "64 x 2,097,214 grey passed the 4-byte pixel limit and took 2.5 GB"},
        {"tiff-16384-shared-strips.tif", "needs",
         "8 KB of grey TIFF decoded to 256 MB, then converted into 1 GiB more"},
    };
    // The general decoder, the loader for a box (whose fast path reports no size either),
    // and the same bytes handed over as a record's thumbnail or a drop.
    expectEachRefused(rows, [](const RefusedInput& row) {
        return bool(loadImageViaBitmapRep(keptInputPath(row.input)));
    });
    for (const RefusedInput& row : rows) {
        SCOPED_TRACE(row.input);
        ScopedLogCapture log;
        qint32 w = 0, h = 0;
        EXPECT_FALSE(loadImageForBox(keptInputPath(row.input), 100, 100, w, h));
        EXPECT_EQ(QSize(w, h), QSize(-1, -1));
        EXPECT_FALSE(imageFromData(keptInput(row.input)));
    }
}

TEST(HostilePictures, AHugeButPlainPictureDecodesWithinTheLimit) {
    // Once 34 bytes of GIF claiming 16,000 x 16,000 took 2 GB: the decoded picture and a
    // converted copy (with transparency, a premultiplied copy for the scale). It is within
    // the limit, so it decodes, converted and premultiplied in place (the benchmark of
    // these inputs shows one copy).
    for (const char* input : {"gif-16000-no-pixels.gif", "gif-16000-transparent.gif"}) {
        SCOPED_TRACE(input);
        qint32 w = 0, h = 0;
        const auto picture = loadImageForBox(keptInputPath(input), 100, 100, w, h);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->bitmap().size(), QSize(100, 100));
        EXPECT_EQ(QSize(w, h), QSize(16000, 16000));
    }
}

TEST(HostilePictures, OnlyRegularFilesAreOpened) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("picture.jpg"));
    ASSERT_TRUE(makeFifoAndLink(fifo));
    for (const QString& path : {fifo, fifo + QStringLiteral("-link")}) {
        SCOPED_TRACE(path.toStdString());
        ScopedLogCapture log;
        qint32 w = 0, h = 0;
        EXPECT_FALSE(loadImageForBox(path, 100, 100, w, h));
        EXPECT_FALSE(readPictureHeader(path));
        EXPECT_FALSE(EpegWrapper::imageWithPath(path, {10, 10}, w, h));
    }
}
