/*
 * Checks a picture record from indexing through archiving. setAllFieldsPic turns a thumbnail into
 * a colour signature, a mean colour and PNG data; the archive tests then check which keys are
 * written and what the reader tolerates. A record can hold its thumbnail both as PNG data and as a
 * held image, and several tests fix which of the two thumbPic returns. Bitmaps are built pixel by
 * pixel so that the expected bytes can be worked out by hand. archivedKeys uses python3 to look
 * into an archive without going through KeyedUnarchiver.
 */
#include "library/KVPicLibRec.h"
#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace tessora;

namespace {

// The colour is stored as given; the alpha tag only says how to interpret it. With Premultiplied
// the caller has to pass a colour that is already multiplied, which makes a difference only when
// it isn't opaque.
ImageObject solid(int width, int height, QRgb colour,
                  ArgbBitmap::Alpha alpha = ArgbBitmap::Alpha::Premultiplied) {
    ArgbBitmap bitmap = ArgbBitmap::create(width, height, alpha);
    // Fills the bitmap as one run of width * height native words, which relies on the rows
    // following each other without padding.
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    for (int i = 0; i < width * height; ++i)
        words[i] = colour;
    return ImageObject(bitmap);
}

// A picture with a different colour in every pixel, some of them transparent.
ImageObject varied(int width, int height) {
    ArgbBitmap bitmap = ArgbBitmap::create(width, height);
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    // Pixels 0, 5, 10 and so on get alpha 100. qPremultiply scales their channels to match, so
    // that none is larger than its alpha.
    for (int i = 0; i < width * height; ++i)
        words[i] = qPremultiply(qRgba(i * 7 % 256, i * 13 % 256, i * 29 % 256, i % 5 ? 255 : 100));
    return ImageObject(bitmap);
}

// The rectangle is the centred square of a 4000 x 3000 picture: (4000 - 3000) / 2 gives the left
// edge 500. A failed EXPECT here is reported but the record is still returned, so callers check
// scanData() before they dereference it.
std::unique_ptr<KVPicLibRec> indexed(const ImageObject& picture, int scanW = 6, int scanH = 6) {
    auto record = std::make_unique<KVPicLibRec>();
    EXPECT_TRUE(record->setAllFieldsPic(picture, QStringLiteral("/Pictures/beach.jpg"),
                                        QSizeF(4000, 3000), QRectF(500, 0, 3000, 3000), scanW,
                                        scanH));
    return record;
}

// An archive of class "KVPicLibRec" with only the values the test writes.
QByteArray partialArchive(std::function<void(KeyedArchiver&)> encode) {
    // The record's own encoder is not involved, so a test can leave out keys or store values of
    // the wrong type.
    return test::archiveWithOnly(QStringLiteral("KVPicLibRec"), std::move(encode));
}

// The keys of the archived root object, in the order they were written, "$class" left out.
QStringList archivedKeys(const QByteArray& archive) {
    // In a keyed archive, references are indexes into $objects, and entry 0 stands for nil; the
    // script thus also checks that "sp" is written as nil. plistlib keeps the order of the
    // dictionary, so the printed keys are in file order. A failed assert in the script gives a
    // non-zero exit code.
    const auto result = test::runPythonOnBytes(QStringLiteral(R"PY(
import plistlib, sys
p = plistlib.load(open(sys.argv[1], 'rb'))
objs = p['$objects']
root = objs[p['$top']['root'].data]
cls = objs[root['$class'].data]
assert cls['$classname'] == 'KVPicLibRec', cls
assert cls['$classes'] == ['KVPicLibRec', 'NSObject'], cls
assert root['sp'].data == 0, root['sp']
print(' '.join(k for k in root if k != '$class'))
)PY"),
                                               archive);
    // Both failures come back as a list with one entry, so the caller's comparison prints the
    // reason. The python3 text is also matched by the key test, which then skips itself.
    if (!result.started) return {QStringLiteral("<no python3>")};
    if (result.exitCode != 0) return {QString::fromUtf8(result.standardError)};
    return QString::fromUtf8(result.standardOutput).trimmed().split(u' ');
}

// The SamplesPerPixel entry of a little-endian TIFF's first directory; 0 when absent.
int tiffSamplesPerPixel(const QByteArray& tiff) {
    // A little-endian TIFF starts with "II" and 42, which is the character "*". The header takes 8
    // bytes, with the offset of the first directory in its last four.
    if (!tiff.startsWith("II*") || tiff.size() < 8) return 0;
    const auto* data = reinterpret_cast<const uchar*>(tiff.constData());
    const quint32 ifd = qFromLittleEndian<quint32>(data + 4);
    if (ifd + 2 > quint32(tiff.size())) return 0;
    const int count = qFromLittleEndian<quint16>(data + ifd);
    // A directory is a two-byte count followed by entries of 12 bytes. Entry i ends at ifd + 2 +
    // (i + 1) * 12, so the loop stops at the last entry that lies wholly inside the data, whatever
    // the count claims.
    for (int i = 0; i < count && ifd + 2 + (i + 1) * 12 <= quint32(tiff.size()); ++i) {
        const uchar* entry = data + ifd + 2 + i * 12;
        // 277 is the SamplesPerPixel tag. Its value is a 16-bit number, small enough to be stored
        // in the entry itself, at byte 8.
        if (qFromLittleEndian<quint16>(entry) == 277) return qFromLittleEndian<quint16>(entry + 8);
    }
    return 0;
}

} // namespace

TEST(KVPicLibRec, NewRecordIsEmptyWithLibraryNumberMinusOne) {
    const KVPicLibRec record;
    EXPECT_EQ(record.libraryNumber(), -1);
    EXPECT_EQ(record.timesUsed(), 0);
    EXPECT_FALSE(record.isDeleted());
    EXPECT_FALSE(record.isFixed());
    EXPECT_EQ(record.picSize(), QSizeF());
    EXPECT_EQ(record.picRect(), QRectF());
    EXPECT_FALSE(record.jpegData() || record.scanData() || record.meanRGBColor() ||
                 record.picName() || record.largerImagePath() || record.scanPic());
    // With neither a held image nor PNG data there is no thumbnail at all, as opposed to an empty
    // image.
    EXPECT_FALSE(record.thumbPic().has_value());
}

TEST(KVPicLibRec, IndexingASolidThumbnailGivesItsColourInEverySignaturePixel) {
    const auto record = indexed(solid(42, 42, qRgb(200, 100, 50)));
    ASSERT_TRUE(record->scanData());
    // Each cell is four bytes in the order alpha, red, green, blue: ff, c8 = 200, 64 = 100, 32 =
    // 50. A 6 x 6 grid has 36 cells, so the signature is 144 bytes.
    EXPECT_EQ(*record->scanData(), QByteArray::fromHex("ffc86432").repeated(36));
    EXPECT_EQ(record->meanRGBColor(), QByteArray::fromHex("ffc86432"));
    ASSERT_TRUE(record->jpegData());
    // These four bytes open every PNG file, so the data is PNG in spite of the accessor's name.
    EXPECT_TRUE(record->jpegData()->startsWith(QByteArray::fromHex("89504e47")));
    test::keepTestOutput(QStringLiteral("kvpiclibrec-thumbnail.png"), *record->jpegData());
    EXPECT_EQ(record->picName(), QStringLiteral("/Pictures/beach.jpg"));
    EXPECT_EQ(record->picSize(), QSizeF(4000, 3000));
    EXPECT_EQ(record->picRect(), QRectF(500, 0, 3000, 3000));
    EXPECT_FALSE(record->largerImagePath());

    const std::optional<ImageObject> first = record->thumbPic();
    const std::optional<ImageObject> second = record->thumbPic();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->bitmap().size(), QSize(42, 42));
    EXPECT_EQ(first->size(), QSizeF(42, 42));
    EXPECT_EQ(first->bitmap().wordAt(41, 41), qRgb(200, 100, 50));
    EXPECT_NE(first->bitmap().constBits(), second->bitmap().constBits()); // decoded afresh
    EXPECT_EQ(first->bitmap().qImage(), second->bitmap().qImage());
}

TEST(KVPicLibRec, OneByOneGridMeanIsThatPixel) {
    const auto record = indexed(varied(42, 31), 1, 1);
    ASSERT_TRUE(record->scanData());
    ASSERT_EQ(record->scanData()->size(), 4);
    QByteArray expected = *record->scanData();
    // The mean is stored as opaque even when the signature cell isn't. Some of the pixels are
    // transparent, so the cell's own alpha byte, the first of the four, has to be replaced before
    // comparing.
    expected[0] = char(0xff);
    EXPECT_EQ(record->meanRGBColor(), expected);
}

TEST(KVPicLibRec, SignatureIsPremultipliedOnceWhateverTheAlphaTag) {
    // Straight (128, 200, 100, 50) and its premultiplied form give the same signature.
    for (auto alpha : {ArgbBitmap::Alpha::Straight, ArgbBitmap::Alpha::Premultiplied}) {
        for (int grid : {6, 42}) { // shrunk, and the exact 1:1 copy
            SCOPED_TRACE(grid);
            const QRgb colour = alpha == ArgbBitmap::Alpha::Straight
                                    ? qRgba(200, 100, 50, 128)
                                    : qPremultiply(qRgba(200, 100, 50, 128));
            const auto record = indexed(solid(42, 42, colour, alpha), grid, grid);
            ASSERT_TRUE(record->scanData());
            // Alpha 128 is 80, and the channels become 200 * 128 / 255 = 100 (64), 50 (32) and 25
            // (19). Multiplying a second time would bring red down to about 50, and a straight
            // bitmap left alone would keep it at 200.
            EXPECT_EQ(*record->scanData(), QByteArray::fromHex("80643219").repeated(grid * grid));
        }
    }
}

TEST(KVPicLibRec, SignatureThatCannotBeMadeFailsAndLeavesTheRecordAlone) {
    KVPicLibRec record;
    record.setPicName(QStringLiteral("/old.jpg"));
    ScopedLogCapture log;
    struct Case {
        ImageObject picture;
        int w, h;
    };
    // In turn: no picture, a grid of zero width, a negative height, and a grid of 2^40 cells. At
    // four bytes a cell the last one would need 2^42 bytes, far beyond what a 32-bit size can
    // express.
    for (const Case& c : {Case{ImageObject(), 6, 6}, Case{solid(42, 42, 0xff000000), 0, 6},
                          Case{solid(42, 42, 0xff000000), 6, -1},
                          Case{solid(42, 42, 0xff000000), 1 << 20, 1 << 20}}) {
        EXPECT_FALSE(record.setAllFieldsPic(c.picture, QStringLiteral("/new.jpg"), QSizeF(1, 1),
                                            QRectF(0, 0, 1, 1), c.w, c.h));
    }
    // Exactly one message for each of the four cases.
    EXPECT_EQ(log.messages().filter(QStringLiteral("setAllFieldsPic:")).size(), 4);
    // Failure must come before the first field is assigned; otherwise the record would pair a new
    // name with an old signature.
    EXPECT_EQ(record.picName(), QStringLiteral("/old.jpg"));
    EXPECT_FALSE(record.scanData() || record.jpegData() || record.meanRGBColor());
    EXPECT_EQ(record.picSize(), QSizeF());
}

TEST(KVPicLibRec, SetThumbPicAsPngDropsTheHeldImage) {
    KVPicLibRec record;
    record.setThumbPic(solid(3, 3, qRgb(1, 2, 3)));
    // thumbPic prefers a held image to the PNG data. If the 3 x 3 image weren't dropped here, it
    // would hide the new 5 x 4 one.
    ASSERT_TRUE(record.setThumbPicAsPNG(solid(5, 4, qRgb(9, 8, 7))));
    const std::optional<ImageObject> thumb = record.thumbPic();
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->bitmap().size(), QSize(5, 4));
    EXPECT_EQ(thumb->bitmap().wordAt(0, 0), qRgb(9, 8, 7));

    ScopedLogCapture log;
    // Unlike setAllFieldsPic, a failure here does not leave the record alone: the PNG data from
    // the successful call above is gone afterwards.
    EXPECT_FALSE(record.setThumbPicAsPNG(ImageObject()));
    EXPECT_FALSE(record.jpegData());
    EXPECT_TRUE(log.contains(QStringLiteral("setThumbPicAsPNG:")));
}

TEST(KVPicLibRec, ArchiveRoundTripKeepsEveryField) {
    auto record = indexed(varied(42, 31));
    record->setIsDeleted(true);
    record->setIsFixed(true);
    record->setTimesUsed(-3);
    record->setLibraryNumber(77);
    // The accented name checks that paths are stored as Unicode, just as the -3 above checks that
    // the count is signed.
    record->setLargerImagePath(QStringLiteral("/Photos/Masters/été.jpg"));
    record->setPicSize(QSizeF(4000.5, 2999.25));
    // Negative and fractional coordinates would come back changed if sizes and rectangles were
    // stored as whole numbers.
    record->setPicRect(QRectF(-0.5, 1e-3, 3000, 2250.75));
    const QByteArray archive = KeyedArchiver::archivedDataWithRootObject(*record);
    test::keepTestOutput(QStringLiteral("kvpiclibrec.bplist"), archive);

    const auto copy = KeyedUnarchiver::unarchiveRoot<KVPicLibRec>(archive);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isDeleted());
    EXPECT_TRUE(copy->isFixed());
    EXPECT_EQ(copy->timesUsed(), -3);
    EXPECT_EQ(copy->libraryNumber(), 77);
    EXPECT_EQ(copy->meanRGBColor(), record->meanRGBColor());
    EXPECT_EQ(copy->jpegData(), record->jpegData());
    EXPECT_EQ(copy->scanData(), record->scanData());
    EXPECT_EQ(copy->picName(), record->picName());
    EXPECT_EQ(copy->largerImagePath(), record->largerImagePath());
    EXPECT_EQ(copy->picSize(), record->picSize());
    EXPECT_EQ(copy->picRect(), record->picRect());
    EXPECT_FALSE(copy->scanPic());

    // Nil values stay nil.
    const auto empty = KeyedUnarchiver::unarchiveRoot<KVPicLibRec>(
        KeyedArchiver::archivedDataWithRootObject(KVPicLibRec()));
    ASSERT_TRUE(empty);
    // The -1 has to be written out explicitly, because an archive without "ln" is read as 0.
    EXPECT_EQ(empty->libraryNumber(), -1);
    EXPECT_FALSE(empty->jpegData() || empty->scanData() || empty->meanRGBColor() ||
                 empty->picName() || empty->largerImagePath());
}

TEST(KVPicLibRec, ArchiveHoldsExactlyTheKeysItShouldInOrder) {
    const auto record = indexed(solid(42, 42, qRgb(200, 100, 50)));
    const QStringList plain = archivedKeys(KeyedArchiver::archivedDataWithRootObject(*record));
    if (plain == QStringList{QStringLiteral("<no python3>")}) GTEST_SKIP() << "python3 not found";
    // The record has PNG data but neither a held image nor a larger path, so "idtp" and "lp" are
    // missing altogether. The order is part of the expectation too.
    EXPECT_EQ(plain.join(u' '), u"dr fr tu ln mc jd sp sd pn ps pr"_qs);

    record->setLargerImagePath(QStringLiteral("/Photos/full.jpg"));
    EXPECT_EQ(archivedKeys(KeyedArchiver::archivedDataWithRootObject(*record)).join(u' '),
              u"dr fr tu ln mc jd sp sd pn lp ps pr"_qs);

    KVPicLibRec held;
    held.setThumbPic(solid(4, 4, qRgb(1, 2, 3)));
    // This record has no mean colour, signature or name, yet "mc", "sd" and "pn" are written.
    // "jd", by contrast, is left out when there is no PNG data, and "idtp" takes its place.
    EXPECT_EQ(archivedKeys(KeyedArchiver::archivedDataWithRootObject(held)).join(u' '),
              u"dr fr tu ln mc idtp sp sd pn ps pr"_qs);
}

TEST(KVPicLibRec, ArchivedTiffThumbnailIsReturnedInsteadOfThePng) {
    KVPicLibRec record;
    record.setThumbPicAsPNG(solid(42, 42, qRgb(0, 0, 255))); // the PNG must not be used
    ArgbBitmap bitmap = varied(12, 9).bitmap();
    // Pixel 0 of varied() is black, which looks the same premultiplied or not. A half-transparent
    // colour in its place would show a multiplication too many or too few on the way through TIFF.
    reinterpret_cast<quint32*>(bitmap.bits())[0] = qPremultiply(qRgba(200, 100, 50, 128));
    record.setThumbPic(ImageObject(bitmap));
    const QByteArray archive = KeyedArchiver::archivedDataWithRootObject(record);
    test::keepTestOutput(QStringLiteral("kvpiclibrec-idtp.bplist"), archive);

    const auto copy = KeyedUnarchiver::unarchiveRoot<KVPicLibRec>(archive);
    ASSERT_TRUE(copy);
    const std::optional<ImageObject> thumb = copy->thumbPic();
    ASSERT_TRUE(thumb);
    // The PNG is 42 x 42, so this size proves that the held image won.
    EXPECT_EQ(thumb->size(), QSizeF(12, 9));
    // The decoded image may use another pixel layout; converting it first makes this a comparison
    // of colours.
    EXPECT_EQ(thumb->bitmap().qImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              bitmap.qImage());
    // The PNG data still travels with the record even though thumbPic doesn't use it.
    EXPECT_EQ(copy->jpegData(), record.jpegData());
}

TEST(KVPicLibRec, ArchivedThumbnailMayBeRgbOrRgbaTiff) {
    QImage rgb(5, 3, QImage::Format_RGB888);
    rgb.fill(QColor(10, 20, 30));
    QImage rgba(5, 3, QImage::Format_RGBA8888);
    rgba.fill(QColor(200, 100, 50, 128));
    struct Case {
        QImage image;
        int samples;
        QRgb word; // the decoded pixel as a native word, premultiplied or straight
    };
    for (const Case& c :
         {Case{rgb, 3, qRgb(10, 20, 30)}, Case{rgba, 4, qRgba(200, 100, 50, 128)}}) {
        SCOPED_TRACE(c.samples);
        const QByteArray tiff = test::tiffOf(c.image);
        // Checks the fixture itself: if the TIFF writer chose another layout, the case would pass
        // without testing what it is meant to.
        ASSERT_EQ(tiffSamplesPerPixel(tiff), c.samples);
        const auto record = KeyedUnarchiver::unarchiveRoot<KVPicLibRec>(
            partialArchive([&](KeyedArchiver& coder) { coder.encodeData("idtp", tiff); }));
        ASSERT_TRUE(record);
        const std::optional<ImageObject> thumb = record->thumbPic();
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->bitmap().size(), QSize(5, 3));
        const QRgb word = thumb->bitmap().wordAt(4, 2);
        // The decoder may keep the pixels straight or premultiplied. The expected word follows the
        // bitmap's tag, so (200, 100, 50) at alpha 128 may also arrive as (100, 50, 25).
        EXPECT_EQ(word, thumb->bitmap().isPremultiplied() ? qPremultiply(c.word) : c.word);
    }
}

// An archived object of another class, as the platform's image objects are.
struct ForeignImage : Archivable {
    QStringList archiveClassChain() const override {
        return {QStringLiteral("NSImage"), QStringLiteral("NSObject")};
    }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeSize("NSSize", QSizeF(42, 42));
    }
};

TEST(KVPicLibRec, ReadsArchivesOfOtherWritersTolerantly) {
    // Without "ln": 0, not the -1 of a new record.
    const auto noNumber = KeyedUnarchiver::unarchiveRoot<KVPicLibRec>(
        partialArchive([](KeyedArchiver& c) { c.encodeString("pn", QStringLiteral("/a.jpg")); }));
    ASSERT_TRUE(noNumber);
    EXPECT_EQ(noNumber->libraryNumber(), 0);
    EXPECT_EQ(noNumber->picName(), QStringLiteral("/a.jpg"));

    // A non-nil "sp" is not decoded, whatever it holds; a damaged "idtp" costs only the
    // held thumbnail.
    ScopedLogCapture log;
    const ForeignImage image;
    // Runs once with plain data under "sp" and once with an object of a class the record reader
    // doesn't use.
    for (bool object : {false, true}) {
        SCOPED_TRACE(object);
        const auto odd =
            KeyedUnarchiver::unarchiveRoot<KVPicLibRec>(partialArchive([&](KeyedArchiver& c) {
                c.encodeInt32("ln", 5);
                // The length is passed because the text contains a zero byte, where the string
                // would otherwise end: 3 + 1 + 7 = 11 bytes. It begins like a TIFF but has no
                // usable directory.
                c.encodeData("idtp", QByteArray("II*\0garbage", 11));
                if (object)
                    c.encodeObject("sp", &image);
                else
                    c.encodeData("sp", QByteArray("an image of another kind"));
                // Written after both odd values, and expected back below, so a reader that gave up
                // on them would be noticed.
                c.encodeData("sd", QByteArray::fromHex("ff010203"));
            }));
        ASSERT_TRUE(odd);
        EXPECT_EQ(odd->libraryNumber(), 5);
        EXPECT_EQ(odd->scanData(), QByteArray::fromHex("ff010203"));
        // No "jd" was written, so once the damaged "idtp" is dropped there is nothing to fall back
        // on.
        EXPECT_FALSE(odd->thumbPic());
        EXPECT_FALSE(odd->scanPic());
    }
    EXPECT_TRUE(log.contains(QStringLiteral("KVPicLibRec initWithCoder:")));

    // A value of the wrong type is a damaged record.
    EXPECT_FALSE(KeyedUnarchiver::unarchiveRoot<KVPicLibRec>(
        partialArchive([](KeyedArchiver& c) { c.encodeData("pn", QByteArray("/a.jpg")); })));
    // The same key is treated in two ways: data that doesn't decode costs only the thumbnail, as
    // above, but a string where data belongs costs the whole record.
    EXPECT_FALSE(KeyedUnarchiver::unarchiveRoot<KVPicLibRec>(
        partialArchive([](KeyedArchiver& c) { c.encodeString("idtp", QStringLiteral("x")); })));
}
