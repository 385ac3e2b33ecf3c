/*
 * Turns pictures of other formats, encoded data and sized image objects into the compact 32-bit
 * bitmaps the rest of the program works on. Both conversion overloads first try to share the
 * source's pixels, then check the size limit, convert, and pass the result through one finishing
 * step that reports failure and makes alpha opaque where the source had none. Decoded data takes
 * the overload that may reuse its storage. Failure is signalled by a null bitmap or an empty
 * optional, so callers must test the result.
 */
#include "pictures/BitmapConversions.h"

#include "pictures/PictureIO.h"
#include "platform/Log.h"

#include <QPainter>

#include <cmath>
#include <limits>
#include <utility>

namespace tessora {

namespace {

bool isPremultipliedFormat(const QImage& image) {
    return image.pixelFormat().premultiplied() == QPixelFormat::Premultiplied;
}

} // namespace

namespace {

bool withinLimit(const QImage& source) {
    return pictureSizeAllowed(source.width(), source.height(), QStringLiteral("argbBitmapRep"));
}

// Straight alpha stays straight, so no sample is rescaled. A source without alpha gets the
// premultiplied format, which is right once its alpha is 255, since both forms are then the same.
QImage::Format layoutFormatFor(const QImage& source) {
    return source.hasAlphaChannel() && !isPremultipliedFormat(source)
               ? QImage::Format_ARGB32
               : QImage::Format_ARGB32_Premultiplied;
}

// The source's format, size and alpha flag are passed separately because the source may already
// have been moved from or converted.
ArgbBitmap finished(QImage converted, const QImage::Format sourceFormat, QSize size,
                    bool hasAlpha) {
    if (converted.isNull()) {
        logMessage(QStringLiteral("argbBitmapRep: can not convert picture of %1 x %2 pixels "
                                  "(format %3)")
                       .arg(size.width())
                       .arg(size.height())
                       .arg(int(sourceFormat)));
        return {};
    }
    if (!hasAlpha) {
        // The fourth byte of a 32-bit RGB source is padding and may hold anything.
        auto* words = reinterpret_cast<quint32*>(converted.bits());
        const qsizetype count = qsizetype(converted.width()) * converted.height();
        // Setting the top byte makes each pixel opaque and keeps its colour: 0x00123456 becomes
        // 0xff123456.
        for (qsizetype i = 0; i < count; ++i)
            words[i] |= 0xff000000u;
    }
    return ArgbBitmap::adopt(converted);
}

} // namespace

ArgbBitmap argbBitmapRep(const QImage& source) {
    if (source.isNull()) {
        logMessage(QStringLiteral("argbBitmapRep: no picture given"));
        return {};
    }
    // Sharing comes before the size test, so a picture already in the layout is accepted without
    // that test and without a copy.
    if (ArgbBitmap same = ArgbBitmap::adopt(source); !same.isNull()) return same;
    if (!withinLimit(source)) return {};

    QImage converted;
    if (source.format() == QImage::Format_ARGB32 ||
        source.format() == QImage::Format_ARGB32_Premultiplied) {
        // Already our words but with padded rows: a copy has compact ones.
        converted = source.copy();
    } else {
        converted = source.convertToFormat(layoutFormatFor(source));
    }
    return finished(std::move(converted), source.format(), source.size(), source.hasAlphaChannel());
}

ArgbBitmap argbBitmapRep(QImage&& source) {
    // as_const selects the const overload; without it this call would choose itself again and
    // never end.
    if (source.isNull() || source.depth() != 32) return argbBitmapRep(std::as_const(source));
    if (ArgbBitmap same = ArgbBitmap::adopt(source); !same.isNull()) return same;
    if (!withinLimit(source)) return {};
    // These are read before the move below, which leaves the source without its picture.
    const QImage::Format format = source.format();
    const QSize size = source.size();
    const bool hasAlpha = source.hasAlphaChannel();
    QImage image = std::move(source);
    // In place where Qt has a converter that works so (the usual 32-bit formats, when
    // nothing else shares the pixels); otherwise Qt copies.
    image.convertTo(layoutFormatFor(image));
    return finished(std::move(image), format, size, hasAlpha);
}

// An empty optional, an image without a bitmap and a failed copy all give nullopt, the last two
// with a log entry.
std::optional<ImageObject> normalizedImageCopy(const std::optional<ImageObject>& image) {
    if (!image) return std::nullopt;
    if (!image->hasBitmap()) {
        logMessage(QStringLiteral("normalizedImageCopy: the image holds no picture"));
        return std::nullopt;
    }
    // copy() always makes new pixel storage, so the result shares nothing.
    ArgbBitmap copy = ArgbBitmap::adopt(image->bitmap().qImage().copy());
    if (copy.isNull()) {
        logMessage(QStringLiteral("normalizedImageCopy: can not copy the picture"));
        return std::nullopt;
    }
    return ImageObject(std::move(copy));
}

ArgbBitmap bitmapRepFromImage(const ImageObject& image) {
    const QSizeF size = image.size();
    const auto whole = [](double value) {
        // Casting a NaN, infinite or too large double to int is undefined, so those cases are
        // settled before the cast. NaN, infinity and 0.9 give 0, which the caller rejects.
        if (!std::isfinite(value) || value < 1.0) return 0;
        if (value >= double(std::numeric_limits<int>::max()))
            return std::numeric_limits<int>::max();
        return int(value); // truncation toward zero
    };
    const int width = whole(size.width());
    const int height = whole(size.height());
    if (width < 1 || height < 1) {
        logMessage(QStringLiteral("bitmapRepFromImage: image size %1 x %2 is below one pixel")
                       .arg(size.width())
                       .arg(size.height()));
        return {};
    }
    ArgbBitmap bitmap = ArgbBitmap::create(width, height);
    if (bitmap.isNull()) return {};
    if (image.hasBitmap()) {
        QPainter painter(bitmap.paintDevice());
        // Source mode replaces the destination pixels instead of blending with them, so the
        // picture's own alpha is kept.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Drawn at the origin of a y-up context: the picture's bottom edge on the bitmap's
        // bottom edge, so a fraction of a point in the height comes off the top.
        painter.drawImage(QRectF(QPointF(0, height - size.height()), size),
                          image.bitmap().qImage());
        painter.end();
    }
    return bitmap;
}

std::optional<ImageObject> imageFromData(const QByteArray& data, const QString& operation,
                                         const QByteArray& format, QSize largest) {
    QImage decoded = decodePictureData(data, operation, format, largest);
    if (decoded.isNull()) return std::nullopt;
    // The move hands over the only local reference to the pixels, which lets the conversion work
    // in place where Qt can.
    ArgbBitmap bitmap = argbBitmapRep(std::move(decoded));
    if (bitmap.isNull()) return std::nullopt;
    return ImageObject(std::move(bitmap));
}

// The bitmap's dimensions win over size(), which may differ from them; size() serves only when
// there is no bitmap.
QSizeF imagePixelSize(const ImageObject& image) {
    if (image.hasBitmap()) return QSizeF(image.bitmap().size());
    return image.size();
}

} // namespace tessora
