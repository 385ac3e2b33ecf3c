/*
 * Writes and reads integers and length-prefixed archives in sequence on one QIODevice. An archive
 * is built whole in memory first, so its length is known before anything is written. Reading takes
 * the length, then exactly that many bytes, and only then unarchives them. Nothing in the stream
 * marks what comes next, so reads must follow the order of the writes.
 */
#include "platform/RecordContainer.h"

#include "platform/Log.h"

#include <QtEndian>

#include <limits>
#include <new>

namespace tessora {

namespace {

// A device may take only part of the data, so each round goes on where the last one stopped. A
// write of 0 bytes counts as failure; otherwise the loop could spin forever.
bool writeAll(QIODevice& handle, const char* bytes, qint64 count) {
    while (count > 0) {
        const qint64 written = handle.write(bytes, count);
        if (written <= 0) return false;
        bytes += written;
        count -= written;
    }
    return true;
}

bool writeRecord(const QByteArray& archive, QIODevice& handle) {
    // Both refusals come before the first write and leave the handle untouched; a write that fails
    // later can leave part of a record behind.
    if (archive.isEmpty()) {
        logMessage(QStringLiteral("writeArchivedRecord: the object could not be archived"));
        return false;
    }
    if (archive.size() > std::numeric_limits<qint32>::max()) {
        logMessage(QStringLiteral(
                       "writeArchivedRecord: a record of %1 bytes does not fit its length field")
                       .arg(archive.size()));
        return false;
    }
    return writeInt32ToHandle(static_cast<qint32>(archive.size()), handle) &&
           writeAll(handle, archive.constData(), archive.size());
}

// Reads exactly `length` bytes, growing the buffer only as bytes arrive, so a length
// field that lies costs no more memory than the file really holds.
std::optional<QByteArray> readExactly(QIODevice& handle, qint64 length) {
    if (!handle.isSequential()) {
        const qint64 remaining = handle.size() - handle.pos();
        // Compared before reading, so a length of 1000 with 200 bytes left allocates nothing.
        // Moving to the end makes the next integer read as 0.
        if (length > remaining) {
            handle.seek(handle.size());
            return std::nullopt;
        }
        QByteArray bytes = handle.read(length);
        if (bytes.size() != length) return std::nullopt;
        return bytes;
    }
    constexpr qint64 chunk = 1 << 20;
    QByteArray bytes;
    while (bytes.size() < length) {
        // A sequential device can not tell how much is left, so at most 1 MiB is asked for at a
        // time.
        const QByteArray part = handle.read(std::min(chunk, length - bytes.size()));
        // An empty read may only mean that no data has arrived yet. The wait has no timeout; when
        // it fails, the record is short.
        if (part.isEmpty() && !handle.waitForReadyRead(-1)) return std::nullopt;
        bytes.append(part);
    }
    return bytes;
}

} // namespace

bool writeInt32ToHandle(qint32 value, QIODevice& handle) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    return writeAll(handle, bytes, sizeof bytes);
}

qint32 readInt32FromHandle(QIODevice& handle) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    qint64 got = 0;
    // A read may return fewer bytes than asked for. If the data ends after 01 02, the result is
    // 0x0201, or 513.
    while (got < 4) {
        const qint64 n = handle.read(reinterpret_cast<char*>(bytes) + got, 4 - got);
        if (n <= 0) break;
        got += n;
    }
    return qFromLittleEndian<qint32>(bytes);
}

bool writeArchivedRecord(const Archivable& object, QIODevice& handle) {
    return writeRecord(KeyedArchiver::archivedDataWithRootObject(object), handle);
}

bool writeArchivedDataRecord(const QByteArray& data, QIODevice& handle) {
    return writeRecord(KeyedArchiver::archivedDataWithRootData(data), handle);
}

std::optional<QByteArray> readArchivedRecordBytes(QIODevice& handle) {
    const qint32 length = readInt32FromHandle(handle);
    if (length <= 0) return std::nullopt;
    try {
        return readExactly(handle, length);
    } catch (const std::bad_alloc&) {
        // A record as long as the file lets it be, and no memory for it: no record.
        logMessage(
            QStringLiteral("readArchivedRecord: no memory for a record of %1 bytes").arg(length));
        return std::nullopt;
    }
}

std::unique_ptr<Archivable> readArchivedRecord(QIODevice& handle, const ClassAllowList& classes) {
    std::optional<QByteArray> bytes = readArchivedRecordBytes(handle);
    if (!bytes) return nullptr;
    // The record's bytes are consumed by now, so even when unarchiving fails the handle stands at
    // the next record.
    return KeyedUnarchiver::unarchiveRootObject(*bytes, classes);
}

std::optional<QByteArray> readArchivedDataRecord(QIODevice& handle) {
    std::optional<QByteArray> bytes = readArchivedRecordBytes(handle);
    if (!bytes) return std::nullopt;
    return KeyedUnarchiver::unarchiveRootData(*bytes);
}

} // namespace tessora
