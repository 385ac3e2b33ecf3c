#pragma once

#include "platform/KeyedArchive.h"

#include <QIODevice>

#include <memory>
#include <optional>

// Project and library files are flat sequences of little-endian 32-bit integers and
// length-prefixed keyed archives (an int32 byte count L, then L bytes of archive),
// written and read in order through one handle. Nothing seeks: each call works at the
// handle's position and advances it by what it wrote or read.

namespace tessora {

// Writes the value as 4 little-endian bytes. False when the handle took fewer.
bool writeInt32ToHandle(qint32 value, QIODevice& handle);

// Reads up to 4 bytes; bytes missing at the end of the file stay zero, so the end of
// the file reads as 0.
qint32 readInt32FromHandle(QIODevice& handle);

// Writes one record holding the archive of `object` (or of a data object). False when
// a write failed or the archive does not fit the 32-bit length field; a record too
// large is not written at all.
bool writeArchivedRecord(const Archivable& object, QIODevice& handle);
bool writeArchivedDataRecord(const QByteArray& data, QIODevice& handle);

// Reads one record's archive bytes. Nothing at the end of the file, for a length of 0
// or less (only the length is consumed), and when fewer bytes remain than the length
// claims (the handle is then at the end). No buffer larger than the bytes that really
// remain is ever allocated.
std::optional<QByteArray> readArchivedRecordBytes(QIODevice& handle);

// Reads one record and unarchives its root object; nothing when the record is missing,
// short or no valid archive of one of `classes`.
std::unique_ptr<Archivable> readArchivedRecord(QIODevice& handle, const ClassAllowList& classes);

template <class T>
std::unique_ptr<T> readArchivedRecordOf(QIODevice& handle,
                                        const ClassAllowList& classes = ClassAllowList::of<T>()) {
    std::optional<QByteArray> bytes = readArchivedRecordBytes(handle);
    if (!bytes) return nullptr;
    return KeyedUnarchiver::unarchiveRoot<T>(*bytes, classes);
}

// Reads one record whose root is a data object (a project's main image).
std::optional<QByteArray> readArchivedDataRecord(QIODevice& handle);

} // namespace tessora
