/*
 * Creates, adopts and exports bitmaps whose 32-bit pixels lie in rows without padding. Creation
 * and adoption check size and layout once, so the later steps can walk the pixels as one
 * continuous run. Failures come back as a null bitmap, which the other functions here test for
 * before touching pixels.
 */
#include "pictures/ArgbBitmap.h"

#include "platform/Log.h"

namespace tessora {

ArgbBitmap ArgbBitmap::create(int width, int height, Alpha alpha) {
    if (width < 1 || height < 1) {
        logMessage(QStringLiteral("ArgbBitmap: invalid size %1 x %2").arg(width).arg(height));
        return {};
    }
    QImage image(width, height,
                 alpha == Alpha::Straight ? QImage::Format_ARGB32
                                          : QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        logMessage(
            QStringLiteral("ArgbBitmap: can not allocate %1 x %2 pixels").arg(width).arg(height));
        return {};
    }
    // QImage leaves new pixels uninitialised, so this fill is what makes them transparent black.
    image.fill(0);
    return ArgbBitmap(std::move(image));
}

ArgbBitmap ArgbBitmap::adopt(const QImage& image) {
    const bool layout = image.format() == QImage::Format_ARGB32_Premultiplied ||
                        image.format() == QImage::Format_ARGB32;
    // The stride test matters because an image wrapped around a foreign buffer can have padded
    // rows, which would break the offset arithmetic used on constBits().
    if (!layout || image.width() < 1 || image.height() < 1 ||
        image.bytesPerLine() != qsizetype(image.width()) * 4)
        return {};
    return ArgbBitmap(image);
}

void ArgbBitmap::premultiply() {
    if (!isNull() && alpha() == Alpha::Straight)
        image_.convertTo(QImage::Format_ARGB32_Premultiplied);
}

void ArgbBitmap::retag(Alpha alpha) {
    if (isNull()) return;
    image_.reinterpretAsFormat(alpha == Alpha::Straight ? QImage::Format_ARGB32
                                                        : QImage::Format_ARGB32_Premultiplied);
}

QByteArray argbBytes(const ArgbBitmap& bitmap) {
    if (bitmap.isNull()) return {};
    QByteArray bytes(bitmap.byteCount(), Qt::Uninitialized);
    auto* out = reinterpret_cast<quint8*>(bytes.data());
    const uchar* in = bitmap.constBits();
    const qsizetype pixels = qsizetype(bitmap.width()) * bitmap.height();
    // Each word is split by shifts, so the byte order of the machine does not matter: 0x80402010
    // becomes 80, 40, 20, 10.
    for (qsizetype i = 0; i < pixels; ++i) {
        quint32 word;
        std::memcpy(&word, in + i * 4, 4);
        argbBytesFromWord(word, out + i * 4);
    }
    return bytes;
}

} // namespace tessora
