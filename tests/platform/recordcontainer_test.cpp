/*
 * Checks a simple binary format: 32-bit little-endian integers, and records made of such a length
 * followed by that many bytes. The tests write fields one after another into a buffer or file,
 * rewind, and read them back in the same order. The position after a read is checked as well,
 * because the next field starts there. Broken lengths, damaged content and devices that refuse
 * data must give an empty result or false.
 */
#include "platform/RecordContainer.h"

#include "platform/Log.h"
#include "platform/SampleRecords.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryFile>

#include <gtest/gtest.h>

using namespace tessora;
using tessora::test::SampleRecord;

namespace {

// Takes ints so that values above 127, such as 0xFF, can be listed without a cast; each is cut to
// its low byte.
QByteArray bytesOf(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// A device that accepts only its first `capacity` bytes, like a full disk.
class FullDevice : public QIODevice {
public:
    // Opens itself, so a test can write to it right away.
    explicit FullDevice(qint64 capacity) : capacity_(capacity) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 len) override {
        // Takes what still fits and reports that amount. With a capacity of 6, a 4-byte length
        // goes in whole and the next write gets 2 bytes; after that, writes return -1.
        const qint64 n = std::min(len, capacity_);
        capacity_ -= n;
        return n > 0 ? n : -1;
    }

private:
    qint64 capacity_;
};

} // namespace

TEST(RecordContainer, Int32FieldsAreLittleEndian) {
    struct Case {
        qint32 value;
        QByteArray bytes;
    };
    // 1000 is 0x3E8, so E8 comes first and 03 second. The negative value shows that the sign
    // survives the trip.
    for (const Case& c : {Case{1000, bytesOf({0xE8, 0x03, 0x00, 0x00})},
                          Case{-1, bytesOf({0xFF, 0xFF, 0xFF, 0xFF})},
                          Case{0x12345678, bytesOf({0x78, 0x56, 0x34, 0x12})}}) {
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        EXPECT_TRUE(writeInt32ToHandle(c.value, buffer));
        EXPECT_EQ(buffer.data(), c.bytes);
        buffer.seek(0);
        EXPECT_EQ(readInt32FromHandle(buffer), c.value);
    }
}

TEST(RecordContainer, ShortReadsKeepMissingBytesZero) {
    QByteArray empty;
    QBuffer emptyBuffer(&empty);
    emptyBuffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(readInt32FromHandle(emptyBuffer), 0);

    QByteArray two = bytesOf({0x34, 0x12});
    QBuffer twoBuffer(&two);
    twoBuffer.open(QIODevice::ReadOnly);
    // The two bytes present are the low ones, 0x34 and then 0x12; the missing high bytes count as
    // zero, giving 0x00001234.
    EXPECT_EQ(readInt32FromHandle(twoBuffer), 0x1234);
    EXPECT_TRUE(twoBuffer.atEnd());
}

TEST(RecordContainer, RecordIsLengthThenArchive) {
    const auto sample = test::makeSample();
    // Archived separately to have the expected bytes at hand; this relies on the same object
    // giving the same archive twice.
    const QByteArray archive = KeyedArchiver::archivedDataWithRootObject(*sample);

    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ASSERT_TRUE(writeArchivedRecord(*sample, buffer));
    ASSERT_TRUE(writeInt32ToHandle(77, buffer)); // the next field follows at once
    const QByteArray& bytes = buffer.data();
    // Four bytes of length, the archive, and four bytes for the 77, with no padding between them.
    ASSERT_EQ(bytes.size(), archive.size() + 8);
    buffer.seek(0);
    EXPECT_EQ(readInt32FromHandle(buffer), archive.size());
    EXPECT_EQ(bytes.mid(4, archive.size()), archive);

    buffer.seek(0);
    const auto back = readArchivedRecordOf<SampleRecord>(buffer);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, sample->name);
    // Reading 77 here proves that the record consumed exactly its own bytes.
    EXPECT_EQ(readInt32FromHandle(buffer), 77);
    EXPECT_FALSE(readArchivedRecordOf<SampleRecord>(buffer)); // at the end of the file
}

TEST(RecordContainer, DataRecordsRoundTripThroughAFile) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const QByteArray picture(3000, 'x');
    ASSERT_TRUE(writeInt32ToHandle(1000, file));
    ASSERT_TRUE(writeArchivedDataRecord(picture, file));
    // Pushes buffered bytes out to the file before it is used by its name.
    file.flush();
    test::keepTestOutputFile(QStringLiteral("record-container.bin"), file.fileName());

    file.seek(0);
    EXPECT_EQ(readInt32FromHandle(file), 1000);
    EXPECT_EQ(readArchivedDataRecord(file), picture);
    EXPECT_TRUE(file.atEnd());
}

TEST(RecordContainer, BadLengthsGiveNothingAndConsumeSafely) {
    // A length of 100 with only 60 bytes after it: nothing, and the handle at the end.
    QByteArray shortRecord = bytesOf({100, 0, 0, 0}) + QByteArray(60, 'a');
    QBuffer shortBuffer(&shortRecord);
    shortBuffer.open(QIODevice::ReadOnly);
    EXPECT_FALSE(readArchivedRecordBytes(shortBuffer));
    EXPECT_TRUE(shortBuffer.atEnd());

    // A negative or zero length consumes only its own four bytes.
    for (const QByteArray& length :
         {bytesOf({0xFF, 0xFF, 0xFF, 0xFF}), bytesOf({0, 0, 0, 0x80}), bytesOf({0, 0, 0, 0})}) {
        // A 7 follows the bad length as a marker: it can be read only if the refused record left
        // the position at 4.
        QByteArray data = length + bytesOf({7, 0, 0, 0});
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        EXPECT_FALSE(readArchivedRecord(buffer, ClassAllowList::of<SampleRecord>()));
        EXPECT_EQ(buffer.pos(), 4);
        EXPECT_EQ(readInt32FromHandle(buffer), 7);
    }

    // A length near 2 GiB in a tiny file is refused before any buffer is made for it.
    QByteArray huge = bytesOf({0xFF, 0xFF, 0xFF, 0x7F}) + QByteArray(16, 'a');
    // The bytes FF FF FF 7F read as 2147483647, the largest positive length, with only 16 bytes
    // behind it.
    QBuffer hugeBuffer(&huge);
    hugeBuffer.open(QIODevice::ReadOnly);
    EXPECT_FALSE(readArchivedRecordBytes(hugeBuffer));

    // A complete record whose bytes are no archive.
    QByteArray garbage = bytesOf({4, 0, 0, 0}) + QByteArray("junk");
    // The length of 4 matches "junk", so the framing is right and the failure comes from the
    // content; the record is therefore consumed in full.
    QBuffer garbageBuffer(&garbage);
    garbageBuffer.open(QIODevice::ReadOnly);
    ScopedLogCapture log;
    EXPECT_FALSE(readArchivedRecord(garbageBuffer, ClassAllowList::of<SampleRecord>()));
    EXPECT_TRUE(garbageBuffer.atEnd());
}

TEST(RecordContainer, WriteFailuresAreReported) {
    const auto sample = test::makeSample();
    // The length is written successfully and the archive only in part, so the failure must be
    // noticed in the second step.
    FullDevice full(6); // room for the length and two bytes of the archive
    EXPECT_FALSE(writeArchivedRecord(*sample, full));
    FullDevice none(0);
    EXPECT_FALSE(writeInt32ToHandle(1, none));

    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_FALSE(writeInt32ToHandle(1, readOnly));
}
