/*
 * Halves bitmaps by averaging 2 x 2 blocks, and turns regions of them into JPEG files and back.
 * Writing runs from writeJPEGTile through writeJpegFile, which makes the folder, has encodeJpeg
 * compress in memory and hands the finished bytes to replaceFile. The target path changes only by
 * the last rename, so a failure before it leaves an older tile as it was. The state kept between
 * calls is the atomic counter behind the temporary names.
 */
#include "export/ZoomPyramidTiles.h"

#include "pictures/EpegWrapper.h"
#include "pictures/JpegErrors.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tessora {

namespace {

// libjpeg-turbo reads our native 0xAARRGGBB words as they lie in memory and skips the
// alpha byte itself.
constexpr J_COLOR_SPACE kNativeWordSpace =
    QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;

// The rounded mean of four words, each of their bytes on its own.
inline quint32 meanOfFour(quint32 a, quint32 b, quint32 c, quint32 d) {
    // Two bytes are summed per word, each in its own 16-bit lane. The largest sum, 4 x 255 + 2 =
    // 1022, fits in 10 bits, so no lane carries into the next. Adding 2 before the shift rounds
    // halves up: bytes 0, 0, 0, 2 give (2 + 2) >> 2 = 1.
    constexpr quint32 lanes = 0x00ff00ffu;
    constexpr quint32 rounding = 0x00020002u;
    const quint32 even = (a & lanes) + (b & lanes) + (c & lanes) + (d & lanes) + rounding;
    const quint32 odd = ((a >> 8) & lanes) + ((b >> 8) & lanes) + ((c >> 8) & lanes) +
                        ((d >> 8) & lanes) + rounding;
    // The shift moves the upper lane's two lowest bits into the top of the lower lane; the mask
    // clears them.
    return ((even >> 2) & lanes) | (((odd >> 2) & lanes) << 8);
}

} // namespace

void halveArgbInto(const ArgbBitmap& source, ArgbBitmap& target, QPoint at) {
    if (source.isNull() || target.isNull()) return;
    const QRect wanted(at, QSize(source.width() / 2, source.height() / 2));
    // Clipped in target coordinates, so `at` may be negative or the half may overhang the target;
    // only the overlap is written.
    const QRect clipped = wanted.intersected(QRect(QPoint(0, 0), target.size()));
    if (clipped.isEmpty()) return;
    const auto* from = reinterpret_cast<const quint32*>(source.constBits());
    auto* to = reinterpret_cast<quint32*>(target.bits());
    const qsizetype sourceWidth = source.width();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        // Subtracting `at` turns a target row back into a row of the half, and doubling gives the
        // upper source row of its block. With at.y() = 100, target row 103 reads source rows 6 and
        // 7. Rows are taken as exactly width words long, with no padding between them.
        const quint32* top = from + qsizetype(2 * (y - at.y())) * sourceWidth;
        const quint32* bottom = top + sourceWidth;
        quint32* row = to + qsizetype(y) * target.width();
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const qsizetype i = qsizetype(2 * (x - at.x()));
            row[x] = meanOfFour(top[i], top[i + 1], bottom[i], bottom[i + 1]);
        }
    }
}

ArgbBitmap halveArgb(const ArgbBitmap& source) {
    // A side below 2 would halve to 0, so the result is a null bitmap.
    if (source.width() < 2 || source.height() < 2) return {};
    ArgbBitmap half = ArgbBitmap::create(source.width() / 2, source.height() / 2);
    halveArgbInto(source, half, QPoint(0, 0));
    return half;
}

namespace {

// Runs the codec under its own setjmp and holds no C++ object, so an error jumping back
// skips no destructor.
bool compressRows(jpeg_compress_struct* info, jpeg::ErrorManager* errors, const uchar* firstRow,
                  qsizetype bytesPerRow, int width, int height, int quality, unsigned char** buffer,
                  unsigned long* size) {
    // The jump target is set before the first codec call, because any of the calls below may fail
    // and return here a second time with a nonzero value.
    if (setjmp(errors->jump)) return false;
    jpeg_create_compress(info);
    jpeg_mem_dest(info, buffer, size);
    info->image_width = JDIMENSION(width);
    info->image_height = JDIMENSION(height);
    // The input layout must be set before jpeg_set_defaults, which chooses the file's colour space
    // from in_color_space.
    info->input_components = 4;
    info->in_color_space = kNativeWordSpace;
    jpeg_set_defaults(info);
    // TRUE limits the quantisation tables to 8-bit entries, which a baseline file needs at very
    // low qualities.
    jpeg_set_quality(info, std::clamp(quality, 0, 100), TRUE);
    jpeg_start_compress(info, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter of its own.
    while (info->next_scanline < info->image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(firstRow + qsizetype(info->next_scanline) * bytesPerRow);
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

} // namespace

std::optional<QByteArray> encodeJpeg(const ArgbBitmap& bitmap, const QRect& region, int quality,
                                     QString* error) {
    // A tile at the edge comes out smaller instead of padded: a 256 x 256 region at x = 900 of a
    // bitmap 1000 wide is encoded 100 wide.
    const QRect clipped = region.intersected(QRect(QPoint(0, 0), bitmap.size()));
    if (bitmap.isNull() || clipped.isEmpty()) {
        if (error) *error = QStringLiteral("no pixels to encode");
        return std::nullopt;
    }
    jpeg_compress_struct info{};
    jpeg::ErrorManager errors{};
    // Must come before compressRows, which sets its jump point in this error manager and relies on
    // codec errors arriving there.
    jpeg::installErrorManager(info, errors);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Points at the region's top-left pixel, 4 bytes a pixel. The row step stays that of the whole
    // bitmap, so moving down a row lands on the same column.
    const uchar* firstRow = bitmap.constBits() + qsizetype(clipped.y()) * bitmap.bytesPerRow() +
                            qsizetype(clipped.x()) * 4;
    const bool encoded = compressRows(&info, &errors, firstRow, bitmap.bytesPerRow(),
                                      clipped.width(), clipped.height(), quality, &buffer, &size);
    if (!encoded && error) {
        char text[JMSG_LENGTH_MAX] = {};
        jpeg::lastErrorText(info, text);
        *error = QString::fromLocal8Bit(text);
    }
    jpeg_destroy_compress(&info);
    std::optional<QByteArray> result;
    if (encoded) result = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(size));
    std::free(buffer);
    return result;
}

namespace {

enum class ReplaceOutcome { Replaced, OpenFailed, WriteFailed };

// Writes the bytes under a temporary name beside `path` and renames them over it. Unlike
// QSaveFile it does not force the data to the disk: a pyramid has thousands of small
// tiles, and a sync each would cost far more than writing them.
ReplaceOutcome replaceFile(const QString& path, const QByteArray& bytes, QString* reason) {
    static std::atomic<quint64> counter{0};
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The process id and the shared counter keep names apart between processes and between
        // threads: for process 42, "a.jpg" is written as "a.jpg.part-42-0", and the next file gets
        // 1.
        temporary = target + ".part-" + QByteArray::number(qint64(::getpid())) + '-' +
                    QByteArray::number(counter++);
        // O_EXCL refuses a name that already exists, such as one left by an earlier process with
        // the same id. That case alone tries the next number, up to 100 times; another error ends
        // the loop with errno still describing it.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return ReplaceOutcome::OpenFailed;
    }
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    bool written = true;
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal is simply repeated.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        data += n;
        left -= n;
    }
    if (!written) *reason = QString::fromLocal8Bit(std::strerror(errno));
    // The descriptor is closed whether or not the writing succeeded. A close error counts as a
    // failed write, since some file systems report one only then, but it does not replace an
    // earlier reason.
    if (::close(fd) != 0 && written) {
        written = false;
        *reason = QString::fromLocal8Bit(std::strerror(errno));
    }
    // The temporary file lies in the target's own folder, so the rename replaces the target in one
    // step and readers see either the old tile or the whole new one.
    if (written && ::rename(temporary.constData(), target.constData()) != 0) {
        written = false;
        *reason = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!written) {
        ::unlink(temporary.constData());
        return ReplaceOutcome::WriteFailed;
    }
    return ReplaceOutcome::Replaced;
}

} // namespace

bool writeJpegFile(const ArgbBitmap& bitmap, const QRect& region, const QString& path, int quality,
                   const QString& operation) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        logMessage(QStringLiteral("%1: cannot create the folder %2").arg(operation, folder));
        return false;
    }
    QString error;
    const std::optional<QByteArray> jpeg = encodeJpeg(bitmap, region, quality, &error);
    if (!jpeg) {
        logMessage(QStringLiteral("%1: cannot encode %2: %3").arg(operation, path, error));
        return false;
    }
    QString reason;
    switch (replaceFile(path, *jpeg, &reason)) {
    case ReplaceOutcome::Replaced:
        return true;
    case ReplaceOutcome::OpenFailed:
        logMessage(
            QStringLiteral("%1: Failed to open output file %2 (%3)").arg(operation, path, reason));
        return false;
    case ReplaceOutcome::WriteFailed:
        logMessage(QStringLiteral("%1: cannot write %2 (%3)").arg(operation, path, reason));
        return false;
    }
    return false;
}

std::optional<ArgbBitmap> readJpegTile(const QString& path, QSize expectedSize,
                                       const QString& operation) {
    qint32 realWidth = -1;
    qint32 realHeight = -1;
    // Each side asked for is at least 1, so an expected size of 0 x 5 is requested as 1 x 5.
    ArgbBitmap bitmap = EpegWrapper::imageRepWithPathBG(
        path, QSizeF(std::max(1, expectedSize.width()), std::max(1, expectedSize.height())),
        realWidth, realHeight);
    if (bitmap.isNull()) {
        logMessage(QStringLiteral("%1: unable to create image %2").arg(operation, path));
        return std::nullopt;
    }
    return bitmap;
}

bool writeJPEGTile(const ArgbBitmap& bitmap, const QString& path, int quality) {
    if (bitmap.isNull()) {
        logMessage(QStringLiteral("writeJPEGTile: no picture for %1").arg(path));
        return false;
    }
    return writeJpegFile(bitmap, QRect(QPoint(0, 0), bitmap.size()), path, quality,
                         QStringLiteral("writeJPEGTile"));
}

} // namespace tessora
