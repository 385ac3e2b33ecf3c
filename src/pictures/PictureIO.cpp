#include "pictures/PictureIO.h"

#include "platform/Log.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <mutex>

namespace tessora {

bool pictureSizeWithinLimit(qint64 width, qint64 height) {
    if (width < 0 || height < 0) return false;
    constexpr qint64 limitBytes = qint64(kPictureDecodeLimitMiB) << 20;
    // Each side alone must fit before the product is formed, so nothing overflows.
    if (width > limitBytes || height > limitBytes) return false;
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

void preparePictureReader(QImageReader& reader) {
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(kPictureDecodeLimitMiB); });
    reader.setAutoTransform(false);
}

QImage decodePictureData(const QByteArray& data, const QString& operation,
                         const QByteArray& format) {
    if (data.isEmpty()) {
        logMessage(operation + QStringLiteral(": no picture data"));
        return {};
    }
    QByteArray bytes = data; // shares; the buffer only reads
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    if (!format.isEmpty()) reader.setDecideFormatFromContent(false);
    preparePictureReader(reader);
    if (!reader.canRead()) {
        logMessage(operation +
                   QStringLiteral(": can not decode picture data (%1)").arg(reader.errorString()));
        return {};
    }
    const QSize size = reader.size();
    if (size.isValid() && !pictureSizeAllowed(size.width(), size.height(), operation)) return {};
    QImage image = reader.read();
    if (image.isNull()) {
        logMessage(operation +
                   QStringLiteral(": can not decode picture data (%1)").arg(reader.errorString()));
        return {};
    }
    return image;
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
    if (format == "tiff") writer.setCompression(0);
    if (!writer.write(image)) {
        logMessage(operation + QStringLiteral(": can not encode picture as %1 (%2)")
                                   .arg(QString::fromLatin1(format), writer.errorString()));
        return std::nullopt;
    }
    return bytes;
}

} // namespace tessora
