#include "platform/RegularFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace tessora {

namespace {

bool namesAFile(const QString& path) {
    return !path.isEmpty() && !path.contains(QChar(u'\0'));
}

} // namespace

bool isRegularFile(const QString& path) {
    if (!namesAFile(path)) return false;
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

std::FILE* openRegularFileForReading(const QString& path) {
    if (!namesAFile(path)) return nullptr;
    // O_NONBLOCK so that naming a FIFO does not wait for a writer; the type is then
    // checked on the descriptor itself, which no rename can change under us.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) ::close(fd);
    return file;
}

bool openRegularFile(QFile& file, const QString& path) {
    std::FILE* handle = openRegularFileForReading(path);
    if (!handle) return false;
    if (file.open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
    std::fclose(handle);
    return false;
}

std::optional<QByteArray> readWholeFile(std::FILE* file, qint64 maxBytes) {
    struct stat info {};
    if (!file || ::fstat(::fileno(file), &info) != 0 || info.st_size > maxBytes)
        return std::nullopt;
    try {
        QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
        std::rewind(file);
        const size_t got = std::fread(bytes.data(), 1, size_t(bytes.size()), file);
        bytes.truncate(qsizetype(got)); // a file shortened meanwhile reads as the cut file it is
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace tessora
