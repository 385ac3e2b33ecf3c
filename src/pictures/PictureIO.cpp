/*
 * Recognises a picture by its first bytes and hands it to the one decoder for that kind.
 * decodePictureData and decodePictureFile both end in decodeOfKind, which sends PNG, GIF and TIFF
 * to Qt and gives JPEG and JPEG 2000 to their own decoders as whole byte arrays. On the Qt path
 * the size, the caller's largest size and the working memory are all checked from the header
 * before any pixel is decoded. The size queries share the same signature test, and
 * encodePictureData is the way back from image to bytes. The only lasting state is Qt's
 * process-wide allocation limit, set once in preparePictureReader.
 */
#include "pictures/PictureIO.h"

#include "pictures/EpegWrapper.h"
#include "pictures/Jpeg2000.h"
#include "platform/Log.h"
#include "platform/RegularFiles.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <cstring>
#include <mutex>
#include <new>

namespace tessora {

namespace {

// Widened before the shift: 1024 << 20 is 1,073,741,824, and a limit of twice that would no longer
// fit an int.
constexpr quint64 kLimitBytes = quint64(kPictureDecodeLimitMiB) << 20;

// The length is passed in because some signatures contain zero bytes, where a string comparison
// would stop early. A head shorter than the signature does not match.
bool startsWith(const QByteArray& head, const char* signature, size_t length) {
    return size_t(head.size()) >= length && std::memcmp(head.constData(), signature, length) == 0;
}

// The Qt plugin that reads a kind; only these are ever asked.
QByteArray qtFormatOf(PictureKind kind) {
    // An empty name doubles as the answer "not one of Qt's kinds": pictureDataSize and
    // readPictureHeader test for it, and it makes JPEG and JPEG 2000 fail any format demanded of
    // decodePictureData.
    switch (kind) {
    case PictureKind::Png:
        return "png";
    case PictureKind::Gif:
        return "gif";
    case PictureKind::Tiff:
        return "tiff";
    default:
        return {};
    }
}

QString sizeText(QSize size) {
    return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
}

// The kind of the open file from its first bytes; the file is left at its start.
PictureKind pictureKindAtStart(std::FILE* handle) {
    char head[12] = {};
    // A file shorter than 12 bytes is no error here: only the bytes actually read are compared, so
    // a very short one ends up as Unknown.
    const size_t got = std::fread(head, 1, sizeof head, handle);
    std::rewind(handle);
    return pictureKindOf(QByteArray(head, qsizetype(got)));
}

// The stored size a PNG, GIF or TIFF header gives through Qt's reader for exactly that
// kind; nothing when the header can not be read.
std::optional<QSize> qtHeaderSize(QIODevice& device, PictureKind kind) {
    QImageReader reader(&device, qtFormatOf(kind));
    reader.setAutoDetectImageFormat(false);
    preparePictureReader(reader);
    const QSize size = reader.size();
    if (size.isValid()) return size;
    return std::nullopt;
}

// What is decoded, for messages: its name ("'path'", "picture data") and how the size
// check calls its picture.
struct Source {
    QString name;
    QString what;
};

// A PNG, GIF or TIFF through Qt's reader for exactly that format: no plugin is chosen by
// what the bytes look like.
QImage readWithQt(QIODevice& device, PictureKind kind, const QString& operation,
                  const Source& source, QSize largest) {
    const QString& name = source.name;
    QImageReader reader(&device, qtFormatOf(kind));
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    preparePictureReader(reader);
    // Logs the reason and yields a null image, so that each refusal below is a single return.
    const auto fail = [&](const QString& why) {
        logMessage(operation + QStringLiteral(": can not decode %1 (%2)").arg(name, why));
        return QImage();
    };
    if (!reader.canRead()) return fail(reader.errorString());
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return fail(QStringLiteral("no size in its header"));
    // This comes before the products below: it bounds the pixel count to 268,435,456, so the byte
    // sums can not overflow.
    if (!pictureSizeAllowed(size.width(), size.height(), operation, source.what)) return {};
    if (const auto problem = largestSizeProblem(size, largest)) return fail(*problem);
    // The decoded picture, in the format the plugin announces (4 bytes a pixel when it
    // does not say), and, for any other than 4 bytes a pixel, the converted copy.
    const QImage::Format format = reader.imageFormat();
    const quint64 bytesPerPixel =
        format == QImage::Format_Invalid
            ? 4
            : std::max<quint64>(1, (QImage::toPixelFormat(format).bitsPerPixel() + 7) / 8);
    const quint64 pixels = quint64(size.width()) * quint64(size.height());
    // A 10000 x 10000 picture at 8 bytes a pixel passes the size check, but counts 800,000,000
    // bytes decoded plus 400,000,000 for the 4-byte copy and is refused here. The size of the
    // encoded data is added on top; a negative device size counts as 0, since it would wrap to a
    // huge unsigned number.
    const quint64 working = pixels * bytesPerPixel + (bytesPerPixel == 4 ? 0 : pixels * 4) +
                            quint64(std::max<qint64>(0, device.size()));
    if (const auto problem = decodeMemoryProblem(working, name)) {
        logMessage(operation + QStringLiteral(": ") + *problem);
        return {};
    }
    QImage image = reader.read();
    if (image.isNull()) return fail(reader.errorString());
    return image;
}

// Dispatches by kind; `read` gives the whole bytes for the decoders that want them.
template <class ReadAll>
QImage decodeOfKind(PictureKind kind, QIODevice* device, ReadAll readAll, const QString& operation,
                    const Source& source, QSize largest) {
    const QString& name = source.name;
    // The Qt kinds read from `device`, which must not be null for them; the JPEG kinds ignore it
    // and call `readAll`. A large TIFF file is therefore not first loaded whole by us.
    switch (kind) {
    case PictureKind::Png:
    case PictureKind::Gif:
    case PictureKind::Tiff:
        return readWithQt(*device, kind, operation, source, largest);
    case PictureKind::Jpeg:
    case PictureKind::Jpeg2000: {
        const std::optional<QByteArray> bytes = readAll();
        if (!bytes) {
            logMessage(operation + QStringLiteral(": can not read %1").arg(name));
            return {};
        }
        if (kind == PictureKind::Jpeg)
            return decodeJpegPicture(*bytes, operation, name, largest).qImage();
        return decodeJpeg2000Data(*bytes, operation, name, largest);
    }
    case PictureKind::Unknown:
        break;
    }
    logMessage(operation + QStringLiteral(": %1 is no picture of a kind we read").arg(name));
    return {};
}

} // namespace

// A side of 0 passes, so code that needs actual pixels has to test for an empty size itself, as
// readWithQt does.
bool pictureSizeWithinLimit(qint64 width, qint64 height) {
    if (width < 0 || height < 0) return false;
    constexpr qint64 limitBytes = qint64(kLimitBytes);
    // Each side alone must fit before the product is formed, so nothing overflows.
    if (width > limitBytes || height > limitBytes) return false;
    // Only the product counts, not the shape: 16384 x 16384 is 268,435,456 pixels and just passes,
    // while 16385 x 16384 fails.
    return width * height <= limitBytes / 4;
}

bool pictureSizeAllowed(qint64 width, qint64 height, const QString& operation,
                        const QString& what) {
    if (pictureSizeWithinLimit(width, height)) return true;
    logMessage(operation +
               QStringLiteral(": %1 of %2 x %3 pixels is larger than the limit of %4 MiB")
                   .arg(what)
                   .arg(width)
                   .arg(height)
                   .arg(kPictureDecodeLimitMiB));
    return false;
}

// A default QSize is -1 x -1 and so invalid, which means no bound. Otherwise each side is compared
// on its own: 150 x 50 is refused for a largest of 100 x 100 although it has fewer pixels. Equal
// sides pass.
std::optional<QString> largestSizeProblem(QSize size, QSize largest) {
    if (!largest.isValid() ||
        (size.width() <= largest.width() && size.height() <= largest.height()))
        return std::nullopt;
    return QStringLiteral("%1 pixels, larger than the %2 it may have")
        .arg(sizeText(size), sizeText(largest));
}

std::optional<QString> decodeMemoryProblem(quint64 workingBytes, const QString& name) {
    if (workingBytes <= kLimitBytes) return std::nullopt;
    // Rounded up to whole MiB, so that a need one byte over the limit reads as 1025 MiB and not as
    // a puzzling 1024.
    return QStringLiteral("%1 needs %2 MiB to decode, more than the limit of %3 MiB")
        .arg(name)
        .arg((workingBytes + (1u << 20) - 1) >> 20)
        .arg(kPictureDecodeLimitMiB);
}

PictureKind pictureKindOf(const QByteArray& head) {
    if (startsWith(head, "\xFF\xD8\xFF", 3)) return PictureKind::Jpeg;
    if (startsWith(head, "\x89PNG\r\n\x1A\n", 8)) return PictureKind::Png;
    if (startsWith(head, "GIF87a", 6) || startsWith(head, "GIF89a", 6)) return PictureKind::Gif;
    // Each byte order has two forms: the classic TIFF header with '*' (42) and the BigTIFF one
    // with '+' (43).
    if (startsWith(head, "II*\0", 4) || startsWith(head, "MM\0*", 4) ||
        startsWith(head, "II+\0", 4) || startsWith(head, "MM\0+", 4))
        return PictureKind::Tiff;
    // Either the 12-byte signature box of a JP2 file or the start of a bare codestream. The first
    // is the longest signature here and the reason callers supply 12 bytes.
    if (startsWith(head, "\x00\x00\x00\x0CjP  \r\n\x87\n", 12) ||
        startsWith(head, "\xFF\x4F\xFF\x51", 4))
        return PictureKind::Jpeg2000;
    return PictureKind::Unknown;
}

void preparePictureReader(QImageReader& reader) {
    // The allocation limit belongs to the QImageReader class, while the orientation setting
    // belongs to each reader. Threads that arrive together wait until the limit is in place, so
    // none of them decodes without it.
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(kPictureDecodeLimitMiB); });
    reader.setAutoTransform(false);
}

QImage decodePictureData(const QByteArray& data, const QString& operation, const QByteArray& format,
                         QSize largest) {
    if (data.isEmpty()) {
        logMessage(operation + QStringLiteral(": no picture data"));
        return {};
    }
    const Source source{QStringLiteral("picture data"), QStringLiteral("picture")};
    const PictureKind kind = pictureKindOf(data.left(12));
    // The demand is compared with the kind found in the bytes, so a PNG handed in as "tiff" stops
    // here, before any decoder sees it.
    if (!format.isEmpty() && qtFormatOf(kind) != format) {
        logMessage(operation + QStringLiteral(": can not decode picture data (no %1 picture)")
                                   .arg(QString::fromLatin1(format)));
        return {};
    }
    try {
        QByteArray bytes = data; // shares; the buffer only reads
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        // The lambda returns a QByteArray that shares `data`, so the JPEG decoders get their bytes
        // without a copy of the encoded picture.
        return decodeOfKind(
            kind, &buffer, [&] { return std::optional<QByteArray>(data); }, operation, source,
            largest);
    } catch (const std::bad_alloc&) {
        logMessage(operation + QStringLiteral(": out of memory decoding picture data"));
        return {};
    }
}

std::optional<QSize> pictureDataSize(const QByteArray& data, const QByteArray& format) {
    const PictureKind kind = pictureKindOf(data.left(12));
    const QByteArray qtFormat = qtFormatOf(kind);
    // JPEG and JPEG 2000 have no Qt name and leave here. Unlike decodePictureData, this function
    // logs nothing, and running out of memory looks the same as an unreadable header.
    if (qtFormat.isEmpty() || (!format.isEmpty() && qtFormat != format)) return std::nullopt;
    try {
        QByteArray bytes = data;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        return qtHeaderSize(buffer, kind);
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

QImage decodePictureFile(const QString& path, const QString& operation) {
    std::FILE* handle = openRegularFileForReading(path);
    if (!handle) return {};
    const QString name = QStringLiteral("'%1'").arg(path);
    const Source source{name, QStringLiteral("the picture in %1").arg(name)};
    try {
        const PictureKind kind = pictureKindAtStart(handle);
        // The descriptor we checked is the one read: nothing opens the path again.
        QFile file;
        // Once open, the QFile owns the handle and closes it on every way out, exceptions
        // included. When opening fails the handle is still ours, hence the fclose.
        if (!file.open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            std::fclose(handle);
            return {};
        }
        // The JPEG kinds are read straight from the handle, which pictureKindAtStart has rewound,
        // with the decode limit passed as the most to read.
        return decodeOfKind(kind, &file, [&] { return readWholeFile(handle, qint64(kLimitBytes)); },
                            operation, source, {});
    } catch (const std::bad_alloc&) {
        logMessage(operation + QStringLiteral(": out of memory decoding %1").arg(name));
        return {};
    }
}

std::optional<PictureHeader> readPictureHeader(const QString& path) {
    std::FILE* handle = openRegularFileForReading(path);
    if (!handle) return std::nullopt;
    PictureHeader header;
    header.kind = pictureKindAtStart(handle);
    std::optional<QSize> size;
    try {
        if (header.kind == PictureKind::Jpeg) {
            size = jpegStoredSize(handle);
        } else if (!qtFormatOf(header.kind).isEmpty()) {
            QFile file;
            // Opened without AutoCloseHandle: the QFile leaves the handle alone, and the fclose
            // below is the one that closes it, whichever branch ran.
            if (file.open(handle, QIODevice::ReadOnly)) size = qtHeaderSize(file, header.kind);
        }
        // JPEG 2000 headers are read only with the whole file: no size here.
    } catch (const std::bad_alloc&) {
    }
    std::fclose(handle);
    if (header.kind == PictureKind::Unknown) return std::nullopt;
    // A recognised kind is returned even when no size was found; `size` then stays invalid, so
    // callers have to check it before use.
    if (size) header.size = *size;
    return header;
}

std::optional<QByteArray> encodePictureData(const QImage& image, const QByteArray& format,
                                            const QString& operation) {
    if (image.isNull()) {
        logMessage(operation + QStringLiteral(": no picture to encode"));
        return std::nullopt;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // Set for TIFF alone; another format keeps the writer's default compression.
    if (format == "tiff") writer.setCompression(0);
    if (!writer.write(image)) {
        logMessage(operation + QStringLiteral(": can not encode picture as %1 (%2)")
                                   .arg(QString::fromLatin1(format), writer.errorString()));
        return std::nullopt;
    }
    return bytes;
}

} // namespace tessora
