#pragma once

#include "library/KVPicLibRec.h"

#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

// The library file ("tslib"; "kvlib" files share the layout): six little-endian int32
// fields (version 1, record count N, aspect X, aspect Y, grid width, grid height), then
// N length-prefixed keyed archives of KVPicLibRec, in library order. A record's place in
// that order is its record number, which tiles keep, so a reader never skips a record:
// one that does not decode ends the library there, and one that decodes with a
// signature of the wrong length is kept.

namespace tessora {

// The records of one library. Held through a shared pointer so that a render worker
// that took the library keeps it alive after the canvas closes or replaces it.
using LibraryData = std::vector<std::shared_ptr<KVPicLibRec>>;

struct LibraryHeader {
    qint32 version = 1;
    qint32 count = 0;
    qint32 aspectX = 0;
    qint32 aspectY = 0;
    qint32 gridWidth = 0;
    qint32 gridHeight = 0;
    bool operator==(const LibraryHeader&) const = default;
};

// The signature grid a library may have on each side. Libraries are built at 6 x 6;
// the bound keeps a damaged header from asking for huge signatures.
inline constexpr qint32 kMaxLibraryGridSide = 64;

// What the decoded thumbnails that records of one library hold ("idtp", which records
// written by the original platform may carry) may take together. Beyond it a record keeps
// its thumbnail only as PNG bytes.
inline constexpr qint64 kMaxLibraryHeldPictureBytes = qint64(256) << 20;

enum class LibraryReadStatus {
    Complete,    // every record the header announced
    Truncated,   // the records before a damaged or missing one
    Missing,     // nothing exists at the path
    Unreadable,  // a folder, or a file that cannot be opened
    NotALibrary, // a header that is short or out of bounds
};

struct LibraryReadResult {
    LibraryReadStatus status = LibraryReadStatus::Missing;
    LibraryHeader header;
    // Set (possibly empty) when the library opened, that is Complete or Truncated.
    std::shared_ptr<LibraryData> records;
    // What went wrong, for the user; empty when Complete.
    QString message;
    // Records kept whose signature has another length than the grid's: they keep their
    // numbers and are never matched.
    qint32 unmatchable = 0;

    bool opened() const {
        return status == LibraryReadStatus::Complete || status == LibraryReadStatus::Truncated;
    }
};

// Reads a library from the handle's position. Records are appended as read and never
// preallocated from the count; each record's length is checked against what remains,
// and each must decode to a KVPicLibRec (the unarchiver's reason is in the message when
// one does not). A record whose signature is not exactly 4 x grid width x grid height
// bytes is kept and counted in `unmatchable`. The records' held thumbnails share
// kMaxLibraryHeldPictureBytes. Failures are logged, the operation's name first.
LibraryReadResult readLibrary(QIODevice& handle, const QString& nameForMessages = {});
LibraryReadResult readLibraryFile(const QString& path);

// Writes a library (header with version 1 and the record count, then the records in
// order). False, logged, when any write fails.
bool writeLibrary(QIODevice& handle, const LibraryData& records, qint32 aspectX, qint32 aspectY,
                  qint32 gridWidth, qint32 gridHeight);

// Writes the library file at `newLibName` through a temporary file in the same folder
// that replaces the old file only when every write succeeded; a failed save leaves the
// old file as it was. False, logged, on failure; `error` then receives the reason, for
// the user.
bool saveLibraryToNewName(const QString& newLibName, const LibraryData& newLibraryArray,
                          qint32 newRatioX, qint32 newRatioY, qint32 newSamplingX,
                          qint32 newSamplingY, QString* error = nullptr);

} // namespace tessora
