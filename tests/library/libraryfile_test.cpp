/*
 * Checks the library file format in both directions and the handling of damaged files. A file is a
 * header of six little-endian 32-bit numbers, 24 bytes in all, followed by records that each start
 * with their own length. Most tests write hand-made records into a memory buffer, cut or patch the
 * bytes, and check the status and how many leading records survive. A damaged library still yields
 * the records before the damage, while a bad header yields no list at all. Only the tests about
 * paths and saving touch the disk.
 */
#include "library/LibraryFile.h"
#include "platform/Log.h"
#include "platform/RecordContainer.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tessora;

namespace {

// A record as the indexer leaves it, made by hand: a 6 x 6 signature whose bytes tell
// the records apart.
std::shared_ptr<KVPicLibRec> sampleRecord(int n, int gridW = 6, int gridH = 6) {
    auto record = std::make_shared<KVPicLibRec>();
    QByteArray signature(4 * gridW * gridH, '\0');
    // Byte i of record n is n * 31 + i, modulo 256, so record 0 starts with 0, record 1 with 31
    // and record 2 with 62. A record read back in the wrong place is noticed by its bytes.
    for (int i = 0; i < signature.size(); ++i)
        signature[i] = char((n * 31 + i) % 256);
    record->setScanData(signature);
    // Alpha ff, then 10, 20 and the record number. It is not the average of the signature, so the
    // file code must carry it as it stands.
    record->setMeanRGBColor(QByteArray("\xff\x10\x20", 3) + char(n));
    // The number is padded to two digits with zeros: record 3 becomes img03.jpg.
    record->setPicName(QStringLiteral("/Pictures/Trip/img%1.jpg").arg(n, 2, 10, QLatin1Char('0')));
    record->setPicSize(QSizeF(4000, 3000));
    record->setPicRect(QRectF(500, 0, 3000, 3000));
    // Plain text is enough here, because these tests only need the thumbnail bytes to come back
    // unchanged.
    record->setJpegData(QByteArray("not really png ") + QByteArray::number(n));
    return record;
}

LibraryData sampleLibrary(int count) {
    LibraryData records;
    for (int i = 0; i < count; ++i)
        records.push_back(sampleRecord(i));
    return records;
}

// The default grid of 6 x 6 matches the signatures of sampleRecord. With another grid, the records
// would count as unmatchable when read.
QByteArray libraryBytes(const LibraryData& records, qint32 ax = 4, qint32 ay = 3, qint32 gw = 6,
                        qint32 gh = 6) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(writeLibrary(buffer, records, ax, ay, gw, gh));
    return buffer.data();
}

// QBuffer works on the array it is given a pointer to, hence the copy of the const argument. The
// copy is declared first so that it outlives the buffer.
LibraryReadResult readBytes(const QByteArray& bytes) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return readLibrary(buffer);
}

// Lets a test announce a version, count or grid that doesn't agree with the records behind it, or
// put a header in front of none.
QByteArray header(qint32 version, qint32 count, qint32 ax, qint32 ay, qint32 gw, qint32 gh) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    for (qint32 v : {version, count, ax, ay, gw, gh})
        writeInt32ToHandle(v, buffer);
    return buffer.data();
}

// Compares only the first count records, so a damaged library can be held against the full
// original. That original must have at least count records.
void expectSameRecords(const LibraryData& got, const LibraryData& want, size_t count) {
    // Guards the indexing below. An ASSERT in a helper leaves only the helper, so the calling test
    // goes on.
    ASSERT_EQ(got.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(got[i]->picName(), want[i]->picName()) << i;
        EXPECT_EQ(got[i]->scanData(), want[i]->scanData()) << i;
        EXPECT_EQ(got[i]->meanRGBColor(), want[i]->meanRGBColor()) << i;
        EXPECT_EQ(got[i]->jpegData(), want[i]->jpegData()) << i;
        EXPECT_EQ(got[i]->picSize(), want[i]->picSize()) << i;
        EXPECT_EQ(got[i]->picRect(), want[i]->picRect()) << i;
    }
}

} // namespace

TEST(LibraryFile, HeaderAndRoundTrip) {
    const LibraryData records = sampleLibrary(10);
    const QByteArray bytes = libraryBytes(records);
    // Version 1, ten records (0a), the numbers 4 and 3, and a 6 x 6 grid, each with its lowest
    // byte first.
    const QByteArray expectedHeader = QByteArray::fromHex("01000000"
                                                          "0a000000"
                                                          "04000000"
                                                          "03000000"
                                                          "06000000"
                                                          "06000000");
    EXPECT_EQ(bytes.left(24), expectedHeader);
    test::keepTestOutput(QStringLiteral("library-10-records.tslib"), bytes);

    const LibraryReadResult result = readBytes(bytes);
    EXPECT_EQ(result.status, LibraryReadStatus::Complete);
    EXPECT_TRUE(result.message.isEmpty());
    EXPECT_EQ(result.header, (LibraryHeader{1, 10, 4, 3, 6, 6}));
    expectSameRecords(*result.records, records, 10);
}

TEST(LibraryFile, EmptyLibraryAndAnyVersion) {
    const LibraryReadResult empty = readBytes(header(1, 0, 1, 1, 6, 6));
    EXPECT_EQ(empty.status, LibraryReadStatus::Complete);
    ASSERT_TRUE(empty.records);
    EXPECT_TRUE(empty.records->empty());

    // A negative count announces nothing; another version reads the same way.
    EXPECT_EQ(readBytes(header(1, -5, 1, 1, 6, 6)).status, LibraryReadStatus::Complete);
    // mid(24) cuts off the header that was written with version 1, so the same two records now
    // follow a header with version 7.
    const QByteArray other = header(7, 2, 3, 4, 6, 6) + libraryBytes(sampleLibrary(2)).mid(24);
    const LibraryReadResult v7 = readBytes(other);
    EXPECT_EQ(v7.status, LibraryReadStatus::Complete);
    EXPECT_EQ(v7.header.version, 7);
    EXPECT_EQ(v7.records->size(), 2u);
}

TEST(LibraryFile, DamageEndsTheLibraryAtTheDamagedRecord) {
    const LibraryData records = sampleLibrary(5);
    const QByteArray whole = libraryBytes(records);
    // Offsets of the records: walk the length fields.
    std::vector<qsizetype> starts;
    // A length field counts only the bytes after itself, so the next record starts 4 + length
    // further on. In an undamaged file, the walk ends exactly at the end of the data.
    for (qsizetype at = 24; at < whole.size();) {
        starts.push_back(at);
        at += 4 + qFromLittleEndian<qint32>(whole.constData() + at);
    }
    ASSERT_EQ(starts.size(), 5u);

    struct Case {
        const char* what;
        QByteArray bytes;
        size_t kept;
    };
    QByteArray garbage = whole.left(starts[2]);
    // The length 16 is true, but the sixteen bytes are no archive. The intact records after them
    // are still expected to be dropped: reading stops at the damage and does not pick up again
    // behind it.
    garbage += QByteArray::fromHex("10000000") + QByteArray(16, 'x');
    garbage += whole.mid(starts[3]);
    // Four zero bytes are pushed in before the second record. That record is still whole behind
    // them, but is not reached.
    QByteArray zeroLength = whole.left(starts[1]) + QByteArray(4, '\0') + whole.mid(starts[1]);
    // ffffff7f is 2147483647, the largest signed 32-bit number, with no bytes at all behind it.
    QByteArray hugeLength = whole.left(starts[1]) + QByteArray::fromHex("ffffff7f");
    // The texts count records from 1 and starts from 0, so record 4 begins at starts[3]. Cutting
    // 30 bytes further on leaves its length field and 26 bytes of its body, which means three
    // whole records are kept.
    const Case cases[] = {
        {"cut inside record 4", whole.left(starts[3] + 30), 3},
        {"cut inside a length field", whole.left(starts[2] + 2), 2},
        {"ends after 5 of 7 records", header(1, 7, 4, 3, 6, 6) + whole.mid(24), 5},
        {"undecodable record 3", garbage, 2},
        {"zero length", zeroLength, 1},
        {"length past the end", hugeLength, 1},
    };
    for (const Case& c : cases) {
        ScopedLogCapture log;
        const LibraryReadResult result = readBytes(c.bytes);
        EXPECT_EQ(result.status, LibraryReadStatus::Truncated) << c.what;
        ASSERT_TRUE(result.records) << c.what;
        // Whatever the damage, the records before it must come back unchanged and in order.
        expectSameRecords(*result.records, records, c.kept);
        EXPECT_FALSE(result.message.isEmpty()) << c.what;
        EXPECT_TRUE(log.contains(QStringLiteral("readLibrary: "))) << c.what;
    }
    // The unarchiver's reason comes with the failure.
    const LibraryReadResult undecodable = readBytes(garbage);
    // The garbage sits at index 2 and is reported as record 3; the 5 is the count from the header.
    // The pattern also demands some text between the parentheses.
    EXPECT_TRUE(undecodable.message.contains(QRegularExpression(
        QStringLiteral("record 3 of 5 is not a library picture record \\([^)]+\\)"))))
        << undecodable.message.toStdString();
}

TEST(LibraryFile, RecordsWithSignaturesOfAnotherGridAreKeptAndTheReadGoesOn) {
    // A record that decodes but whose signature does not fit the grid keeps its place:
    // the records after it keep their numbers (which tiles hold), and matching never
    // chooses it.
    LibraryData records = sampleLibrary(4);
    records[1] = sampleRecord(1, 5, 6); // 120 bytes in a 6 x 6 library
    // No signature at all is the second way not to fit; the message gives it as 0 bytes.
    records[2]->setScanData(std::nullopt);
    ScopedLogCapture log;
    const LibraryReadResult result = readBytes(libraryBytes(records));
    // A signature of the wrong size is not damage, so the status stays Complete and the two
    // records are only counted as unmatchable.
    EXPECT_EQ(result.status, LibraryReadStatus::Complete);
    EXPECT_EQ(result.unmatchable, 2);
    ASSERT_TRUE(result.records);
    expectSameRecords(*result.records, records, 4);
    EXPECT_TRUE(log.contains(QStringLiteral("120 bytes instead of 144")));
    EXPECT_TRUE(log.contains(QStringLiteral("record 3 of 4 has a colour signature of 0 bytes")));
}

TEST(LibraryFile, HeadersOutOfBoundsAreRefused) {
    // Each side of the grid must lie between 1 and 64. The pair -6, -6 needs a check of each side,
    // because its product is the harmless-looking 36. The last two inputs are shorter than the 24
    // bytes of a header.
    const QByteArray cases[] = {
        header(1, 0, 4, 3, 0, 6),          header(1, 0, 4, 3, 6, 0),  header(1, 0, 4, 3, 65, 6),
        header(1, 0, 4, 3, -6, -6),        header(1, 0, 4, 3, 6, 65), QByteArray(),
        header(1, 0, 4, 3, 6, 6).left(20),
    };
    for (const QByteArray& bytes : cases) {
        ScopedLogCapture log;
        const LibraryReadResult result = readBytes(bytes);
        EXPECT_EQ(result.status, LibraryReadStatus::NotALibrary) << bytes.toHex().constData();
        // No list at all sets a refused file apart from an empty library, which does have a list,
        // with nothing in it.
        EXPECT_FALSE(result.records);
        EXPECT_FALSE(result.opened());
    }
    // The largest grid is accepted.
    EXPECT_EQ(readBytes(header(1, 0, 1, 1, 64, 64)).status, LibraryReadStatus::Complete);
    // A count of two billion with no records behind it costs nothing up front.
    const LibraryReadResult lying = readBytes(header(1, 2000000000, 1, 1, 6, 6));
    EXPECT_EQ(lying.status, LibraryReadStatus::Truncated);
    EXPECT_TRUE(lying.records->empty());
}

TEST(LibraryFile, PathsThatAreNoLibraryFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(readLibraryFile(dir.filePath(QStringLiteral("none.tslib"))).status,
              LibraryReadStatus::Missing);
    EXPECT_EQ(readLibraryFile(QString()).status, LibraryReadStatus::Missing);
    // A folder exists but can't be read as a file, so it is reported differently from a path where
    // there is nothing.
    EXPECT_EQ(readLibraryFile(dir.path()).status, LibraryReadStatus::Unreadable);

    const QString locked = dir.filePath(QStringLiteral("locked.tslib"));
    QFile file(locked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(libraryBytes(sampleLibrary(1)));
    file.close();
    file.setPermissions(QFileDevice::Permissions());
    if (!QFile(locked).open(QIODevice::ReadOnly)) { // root reads any file
        EXPECT_EQ(readLibraryFile(locked).status, LibraryReadStatus::Unreadable);
    }
}

TEST(LibraryFile, SaveReplacesOnlyAfterEveryWrite) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pictures.tslib"));
    const LibraryData records = sampleLibrary(4);
    // 3 and 4 are swapped compared with the other tests, so writing the two numbers in the wrong
    // order would show in the header check below.
    ASSERT_TRUE(saveLibraryToNewName(path, records, 3, 4, 6, 6));
    test::keepTestOutputFile(QStringLiteral("library-saved.tslib"), path);
    const LibraryReadResult saved = readLibraryFile(path);
    EXPECT_EQ(saved.status, LibraryReadStatus::Complete);
    EXPECT_EQ(saved.header, (LibraryHeader{1, 4, 3, 4, 6, 6}));
    expectSameRecords(*saved.records, records, 4);

    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // Keeps the bytes of the good file for comparison after the failed save.
    const QByteArray before = original.readAll();
    original.close();

    // A record that cannot be written fails the save half-way.
    LibraryData broken = sampleLibrary(6);
    // Three good records come before the null one, so the save fails after it has already written
    // something. Writing straight into the target would have destroyed the old file by then.
    broken[3] = nullptr;
    {
        ScopedLogCapture log;
        EXPECT_FALSE(saveLibraryToNewName(path, broken, 1, 1, 6, 6));
        EXPECT_TRUE(log.contains(QStringLiteral("saveLibraryToNewName: ")));
    }
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), before);
    original.close();
    // The failed save must not leave a partly written file beside the library either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList{QStringLiteral("pictures.tslib")});

    ScopedLogCapture log;
    // The folders on the way to the file don't exist, and the save fails instead of creating them.
    EXPECT_FALSE(saveLibraryToNewName(dir.filePath(QStringLiteral("no/such/folder.tslib")), records,
                                      1, 1, 6, 6));
}
