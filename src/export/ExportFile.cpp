/*
 * Moves bytes to and from one POSIX descriptor and latches the first error. create() or
 * createBeside() opens it; the transfer methods ask usable() first, loop until the requested bytes
 * have moved, and hand errors to fail(). A document that replaces another goes through
 * createBeside(), writes and commitTo(), which closes with a flush before it renames. discard() is
 * the way out when the work is abandoned. mutex_ guards the failure state, which threads inside
 * writeAt() share.
 */
#include "export/ExportFile.h"

#include "platform/Log.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "export files need 64-bit file offsets");

namespace tessora {

namespace {

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

int openNew(const QByteArray& path, int extraFlags) {
    int fd;
    do {
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | extraFlags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

ExportFile::~ExportFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ExportFile::create(const QString& path) {
    if (fd_ >= 0) return fail(QStringLiteral("create"), EBUSY);
    path_ = path;
    fd_ = openNew(QFile::encodeName(path), O_TRUNC);
    if (fd_ < 0) return fail(QStringLiteral("create"), errno);
    removable_ = true;
    position_ = 0;
    return true;
}

bool ExportFile::createBeside(const QString& target) {
    if (fd_ >= 0) return fail(QStringLiteral("create"), EBUSY);
    // A hidden name in the target's folder, so that the rename stays on one file system.
    const int slash = target.lastIndexOf(QLatin1Char('/'));
    // Without a slash, lastIndexOf() gives -1: the folder is empty and mid(0) takes the whole
    // target as the name. For "/a/b.psd" the candidates look like "/a/.b.psd." plus the random
    // suffix.
    const QString folder = slash >= 0 ? target.left(slash + 1) : QString();
    const QString name = target.mid(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // 40 random bits in base 36 add at most 8 characters to the name.
        const QString candidate =
            folder + QLatin1Char('.') + name + QLatin1Char('.') +
            QString::number(QRandomGenerator::global()->generate64() & 0xffffffffffull, 36);
        path_ = candidate;
        // O_EXCL makes the open fail with EEXIST when the name is taken, so another export's
        // temporary file is never truncated.
        fd_ = openNew(QFile::encodeName(candidate), O_EXCL);
        if (fd_ >= 0) {
            removable_ = true;
            position_ = 0;
            return true;
        }
        // A taken name is worth another draw; any other error, such as a missing folder, would
        // repeat for each name.
        if (errno != EEXIST) break;
    }
    return fail(QStringLiteral("create"), errno);
}

bool ExportFile::usable() {
    std::lock_guard lock(mutex_);
    return fd_ >= 0 && !failed_;
}

bool ExportFile::fail(const QString& operation, int error) {
    // The mutex is not recursive, so fail() must be called without it held; usable() has released
    // it by the time it returns. Later failures leave error_ alone, because they are often just
    // consequences of the first.
    std::lock_guard lock(mutex_);
    if (!failed_) {
        failed_ = true;
        error_ = QStringLiteral("%1 %2: %3").arg(operation, path_, systemReason(error));
        logMessage(QStringLiteral("ExportFile: ") + error_);
    }
    return false;
}

bool ExportFile::writeAt(qint64 offset, const void* data, qint64 size) {
    if (!usable()) return false;
    // The signs are tested first, so max - size can not overflow; the last test then rejects a
    // range whose end would not fit in 64 bits.
    if (offset < 0 || size < 0 || offset > std::numeric_limits<qint64>::max() - size)
        return fail(QStringLiteral("write"), EINVAL);
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // Linux moves at most about 2 GiB in one call; larger requests continue below.
        const ssize_t done = ::pwrite(fd_, bytes, size_t(size), off_t(offset));
        if (done < 0) {
            if (errno == EINTR) continue;
            return fail(QStringLiteral("write"), errno);
        }
        // No progress without an error would loop forever, so it is reported as a full disk.
        if (done == 0) return fail(QStringLiteral("write"), ENOSPC);
        bytes += done;
        offset += done;
        size -= done;
    }
    return true;
}

bool ExportFile::write(const void* data, qint64 size) {
    // The position moves only after a complete write; a failed one leaves it where it was.
    if (!writeAt(position_, data, size)) return false;
    position_ += size;
    return true;
}

bool ExportFile::seek(qint64 offset) {
    if (!usable()) return false;
    if (offset < 0) return fail(QStringLiteral("seek"), EINVAL);
    position_ = offset;
    return true;
}

bool ExportFile::setLength(qint64 length) {
    if (!usable()) return false;
    if (length < 0) return fail(QStringLiteral("set the length of"), EINVAL);
    int result;
    do {
        result = ::ftruncate(fd_, off_t(length));
    } while (result < 0 && errno == EINTR);
    if (result < 0) return fail(QStringLiteral("set the length of"), errno);
    return true;
}

bool ExportFile::readAt(qint64 offset, void* data, qint64 size) {
    if (!usable()) return false;
    if (offset < 0 || size < 0) return fail(QStringLiteral("read"), EINVAL);
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t done = ::pread(fd_, bytes, size_t(size), off_t(offset));
        if (done < 0) {
            if (errno == EINTR) continue;
            return fail(QStringLiteral("read"), errno);
        }
        if (done == 0) return fail(QStringLiteral("read"), EIO); // shorter than expected
        bytes += done;
        offset += done;
        size -= done;
    }
    return true;
}

bool ExportFile::close() {
    // A second close() touches no descriptor and just repeats whether the file has failed.
    if (fd_ < 0) return !failed();
    const int fd = fd_;
    bool ok = !failed();
    if (ok && ::fsync(fd) < 0 && errno != EINVAL && errno != EROFS) // devices cannot sync
        ok = fail(QStringLiteral("flush"), errno);
    {
        std::lock_guard lock(mutex_);
        fd_ = -1;
    }
    // The descriptor is gone after close() whatever it returns; EINTR is not retried.
    if (::close(fd) < 0 && errno != EINTR && ok) ok = fail(QStringLiteral("close"), errno);
    return ok;
}

bool ExportFile::commitTo(const QString& target) {
    // Flushing comes before the rename, so that the target's name is not given to data whose write
    // errors are still unknown.
    if (!close()) {
        discard();
        return false;
    }
    if (::rename(QFile::encodeName(path_).constData(), QFile::encodeName(target).constData()) < 0) {
        fail(QStringLiteral("rename"), errno);
        discard();
        return false;
    }
    path_ = target;
    removable_ = false; // the document now, not ours to remove
    return true;
}

void ExportFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        std::lock_guard lock(mutex_);
        fd_ = -1;
    }
    // After commitTo() removable_ is false and this does nothing. After create() on an existing
    // path it removes that path, since its old content was already truncated.
    if (removable_) ::unlink(QFile::encodeName(path_).constData());
    removable_ = false;
}

bool ExportFile::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

QString ExportFile::errorString() const {
    std::lock_guard lock(mutex_);
    return error_;
}

} // namespace tessora
