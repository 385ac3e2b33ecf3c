/*
 * Reads library files into records in memory and writes records back out. readLibraryFile settles
 * that the path is a regular file, then hands the open file to readLibrary, which checks the
 * header before it decodes records one by one until the count is met or one fails. The records
 * share one budget for decoded thumbnails during a read. Writing goes the other way:
 * saveLibraryToNewName gives writeLibrary a temporary file and commits it only after every write
 * succeeded. A record's position is kept in both directions.
 */
#include "library/LibraryFile.h"

#include "pictures/HeldPictures.h"
#include "platform/Log.h"
#include "platform/RecordContainer.h"
#include "platform/RegularFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <limits>

namespace tessora {

namespace {

// Six fields of 4 bytes each; writeLibrary emits them in the order readLibrary takes them.
constexpr qint64 kHeaderBytes = 24;

// The result has a null records pointer and a default header, even if header fields were already
// read, so callers must test opened() before they touch the records.
LibraryReadResult failure(LibraryReadStatus status, const QString& message) {
    logMessage(QStringLiteral("readLibrary: ") + message);
    LibraryReadResult result;
    result.status = status;
    result.message = message;
    return result;
}

// Zero and negative sides are refused too, which keeps the signature length computed from the
// sides between 4 bytes (1 x 1) and 16384 bytes (64 x 64).
bool gridSideInBounds(qint32 side) {
    return side >= 1 && side <= kMaxLibraryGridSide;
}

} // namespace

LibraryReadResult readLibrary(QIODevice& handle, const QString& nameForMessages) {
    const QString name = nameForMessages.isEmpty() ? QStringLiteral("library") : nameForMessages;
    // A sequential device cannot tell how much is left, so only the others are measured, from the
    // current position, since the library need not start at offset 0.
    if (!handle.isSequential() && handle.size() - handle.pos() < kHeaderBytes)
        return failure(LibraryReadStatus::NotALibrary,
                       QStringLiteral("%1 is too short to be a library file").arg(name));

    LibraryHeader header;
    header.version = readInt32FromHandle(handle);
    header.count = readInt32FromHandle(handle);
    header.aspectX = readInt32FromHandle(handle);
    header.aspectY = readInt32FromHandle(handle);
    header.gridWidth = readInt32FromHandle(handle);
    header.gridHeight = readInt32FromHandle(handle);
    if (!gridSideInBounds(header.gridWidth) || !gridSideInBounds(header.gridHeight))
        return failure(LibraryReadStatus::NotALibrary,
                       QStringLiteral("%1 has a signature grid of %2 x %3; a library's grid is "
                                      "1 to %4 on each side")
                           .arg(name)
                           .arg(header.gridWidth)
                           .arg(header.gridHeight)
                           .arg(kMaxLibraryGridSide));

    LibraryReadResult result;
    result.header = header;
    result.records = std::make_shared<LibraryData>();
    // For a 6 x 6 grid this is 4 x 6 x 6 = 144 bytes, the exact length a record's signature must
    // have to be matched.
    const qsizetype signatureBytes = qsizetype(4) * header.gridWidth * header.gridHeight;
    // One budget serves the whole read, so whether a record may hold its thumbnail decoded depends
    // on the records before it. The factory below keeps a reference to it, so it must outlive the
    // allow list.
    HeldPictureBudget heldPictures(kMaxLibraryHeldPictureBytes);
    ClassAllowList classes;
    classes.allow(QString::fromLatin1(KVPicLibRec::kArchiveClassName),
                  [&heldPictures](KeyedUnarchiver& coder) -> std::unique_ptr<Archivable> {
                      return KVPicLibRec::initWithCoder(coder, &heldPictures);
                  });
    // Runs on both ways out of the record loop, so a library that turns out damaged still reports
    // its refused thumbnails. The shift turns bytes into MiB: 256 << 20 is shown as 256.
    const auto reportHeldPictures = [&] {
        if (heldPictures.refused() > 0)
            logMessage(QStringLiteral("readLibrary: %1 held thumbnails of %2 went beyond the %3 "
                                      "MiB its records may hold decoded; they are kept as PNG")
                           .arg(heldPictures.refused())
                           .arg(name)
                           .arg(kMaxLibraryHeldPictureBytes >> 20));
    };
    for (qint32 i = 0; i < header.count; ++i) {
        QString problem;
        std::unique_ptr<KVPicLibRec> record;
        // The first condition that holds decides the outcome and the later ones are not evaluated:
        // the bytes are decoded only once they were read, and the signature is looked at only in a
        // decoded record. Testing for the end first tells a file that stops between records from
        // one that stops inside a record. The last branch leaves `problem` empty, so its record is
        // still appended.
        if (handle.atEnd()) {
            problem = QStringLiteral("ends after %1 of its %2 records").arg(i).arg(header.count);
        } else if (std::optional<QByteArray> bytes = readArchivedRecordBytes(handle); !bytes) {
            problem = QStringLiteral("record %1 of %2 is cut short").arg(i + 1).arg(header.count);
        } else if (QString why;
                   record = KeyedUnarchiver::unarchiveRoot<KVPicLibRec>(*bytes, classes, &why),
                   !record) {
            problem = QStringLiteral("record %1 of %2 is not a library picture record (%3)")
                          .arg(i + 1)
                          .arg(header.count)
                          .arg(why);
        } else if (!record->scanData() || record->scanData()->size() != signatureBytes) {
            // The picture is sound and its place is its number, which tiles keep: it stays,
            // and matching never chooses a signature of another grid.
            logMessage(QStringLiteral("readLibrary: %1: record %2 of %3 has a colour signature "
                                      "of %4 bytes instead of %5; it is kept but never matched")
                           .arg(name)
                           .arg(i + 1)
                           .arg(header.count)
                           .arg(record->scanData() ? record->scanData()->size() : 0)
                           .arg(signatureBytes));
            ++result.unmatchable;
        }
        // Nothing after a bad record can be used, as its number would shift. If record 4 of 10
        // fails, i is 3, and records 1 to 3 are returned as Truncated.
        if (!problem.isEmpty()) {
            result.status = LibraryReadStatus::Truncated;
            result.message = QStringLiteral("%1 is damaged: %2; the %3 records before it "
                                            "were opened")
                                 .arg(name, problem)
                                 .arg(i);
            logMessage(QStringLiteral("readLibrary: ") + result.message);
            reportHeldPictures();
            return result;
        }
        // Every earlier pass appended exactly one record, so this one lands at index i, the number
        // tiles know it by.
        result.records->push_back(std::shared_ptr<KVPicLibRec>(std::move(record)));
    }
    result.status = LibraryReadStatus::Complete;
    reportHeldPictures();
    return result;
}

LibraryReadResult readLibraryFile(const QString& path) {
    const QFileInfo info(path);
    // exists() follows symbolic links, so a link whose target is gone is reported as Missing as
    // well.
    if (path.isEmpty() || !info.exists())
        return failure(LibraryReadStatus::Missing,
                       QStringLiteral("there is no file at %1").arg(path));
    if (info.isDir())
        return failure(LibraryReadStatus::Unreadable,
                       QStringLiteral("%1 is a folder, not a library file").arg(path));
    // Only a regular file: a FIFO would block the reader until something wrote to it.
    QFile file;
    if (!openRegularFile(file, path))
        return failure(
            LibraryReadStatus::Unreadable,
            QStringLiteral("can not open %1: it is no regular file that can be read").arg(path));
    return readLibrary(file, path);
}

bool writeLibrary(QIODevice& handle, const LibraryData& records, qint32 aspectX, qint32 aspectY,
                  qint32 gridWidth, qint32 gridHeight) {
    // Checked before anything is written: a larger size would not survive the narrowing to the
    // 32-bit count field.
    if (records.size() > size_t(std::numeric_limits<qint32>::max())) {
        logMessage(QStringLiteral("writeLibrary: %1 records do not fit the count field")
                       .arg(records.size()));
        return false;
    }
    const qint32 header[6] = {1, qint32(records.size()), aspectX, aspectY, gridWidth, gridHeight};
    for (qint32 field : header)
        if (!writeInt32ToHandle(field, handle)) {
            logMessage(QStringLiteral("writeLibrary: can not write the header: %1")
                           .arg(handle.errorString()));
            return false;
        }
    for (size_t i = 0; i < records.size(); ++i) {
        // A null entry ends the write instead of being passed over, because the header has already
        // announced the count and later records would move to other numbers. What was written so
        // far stays in the handle, so the caller has to discard it.
        if (!records[i] || !writeArchivedRecord(*records[i], handle)) {
            logMessage(QStringLiteral("writeLibrary: can not write record %1 of %2: %3")
                           .arg(i + 1)
                           .arg(records.size())
                           .arg(handle.errorString()));
            return false;
        }
    }
    return true;
}

bool saveLibraryToNewName(const QString& newLibName, const LibraryData& newLibraryArray,
                          qint32 newRatioX, qint32 newRatioY, qint32 newSamplingX,
                          qint32 newSamplingY, QString* error) {
    const auto fail = [&](const QString& reason) {
        logMessage(QStringLiteral("saveLibraryToNewName: ") + reason);
        if (error) *error = reason;
        return false;
    };
    // QSaveFile leaves the file at newLibName untouched until commit(); returning without a commit
    // drops the temporary file.
    QSaveFile file(newLibName);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("can not create %1: %2").arg(newLibName, file.errorString()));
    if (!writeLibrary(file, newLibraryArray, newRatioX, newRatioY, newSamplingX, newSamplingY)) {
        // The reason is taken before cancelWriting(), which sets an error of its own on the file
        // and would hide the one that stopped the write.
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(QStringLiteral("%1 was not saved: %2").arg(newLibName, reason));
    }
    // Buffered data is flushed and the temporary file renamed here, so a full disk may show up
    // only at this point, after writeLibrary returned true.
    if (!file.commit())
        return fail(QStringLiteral("can not save %1: %2").arg(newLibName, file.errorString()));
    return true;
}

} // namespace tessora
