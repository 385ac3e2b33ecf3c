#pragma once

#include <QString>

#include <QtGlobal>

#include <mutex>

namespace tessora {

// An output file on a POSIX descriptor with 64-bit offsets. Every write, length change
// and seek is checked; the first failure is kept with its reason, and once a file has
// failed every later operation fails at once, so a caller checks failed() at the end
// and never reports a truncated file as written.
//
// writeAt() is safe from several threads at once (positional writes on one descriptor),
// which lets sections rendered in parallel go straight to their own byte ranges. The
// sequential write()/seek() pair keeps one position and belongs to one thread.
class ExportFile {
public:
    ExportFile() = default;
    ~ExportFile(); // closes without checking; call close() to know the outcome
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    // Creates the file (or truncates an existing one) for reading and writing, with the
    // usual permissions for a new document. False, with the reason kept, on failure.
    bool create(const QString& path);
    // Creates a new file beside `target` under a name no other file has (the target's
    // name with a random suffix), for writing a document that replaces the target only
    // once it is complete.
    bool createBeside(const QString& target);

    bool isOpen() const { return fd_ >= 0; }
    const QString& path() const { return path_; }
    int descriptor() const { return fd_; }

    // Writes all `size` bytes at `offset`, whatever the position.
    bool writeAt(qint64 offset, const void* data, qint64 size);
    // Writes at the position and moves it past the bytes.
    bool write(const void* data, qint64 size);
    bool seek(qint64 offset);
    qint64 position() const { return position_; }
    // Sets the file's length; bytes added read as zero and take no disk space until
    // written.
    bool setLength(qint64 length);
    // Reads exactly `size` bytes at `offset`.
    bool readAt(qint64 offset, void* data, qint64 size);

    // Flushes the data to the disk and closes; false when either fails (a full disk can
    // show up only here).
    bool close();
    // Flushes, closes and renames the file over `target`. On failure the file is removed
    // and `target` is left as it was.
    bool commitTo(const QString& target);
    // Closes and removes the file (never a file it was committed over).
    void discard();

    bool failed() const;
    // The first failure: the operation, the path and the system's reason.
    QString errorString() const;

private:
    bool fail(const QString& operation, int error);
    bool usable();

    int fd_ = -1;
    QString path_;
    qint64 position_ = 0;
    bool removable_ = false;
    mutable std::mutex mutex_;
    bool failed_ = false;
    QString error_;
};

} // namespace tessora
