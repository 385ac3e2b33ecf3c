/*
 * Resamples a bitmap to an exact pixel size: the arguments are checked first, an unchanged size
 * returns early, and the rest is scaled premultiplied and measured before it is handed out.
 */
#include "pictures/Scaling.h"

#include "pictures/PictureIO.h"
#include "platform/Log.h"

namespace tessora {

ArgbBitmap scaleArgbBitmap(const ArgbBitmap& source, int width, int height) {
    if (source.isNull()) {
        logMessage(QStringLiteral("scaleArgbBitmap: no picture given"));
        return {};
    }
    if (width < 1 || height < 1) {
        logMessage(QStringLiteral("scaleArgbBitmap: can not scale to %1 x %2 pixels")
                       .arg(width)
                       .arg(height));
        return {};
    }
    // Asked before scaling, so that a target over the limit is refused before Qt allocates its
    // pixels.
    if (!pictureSizeAllowed(width, height, QStringLiteral("scaleArgbBitmap"),
                            QStringLiteral("a scaled picture")))
        return {};
    // Returning ahead of the premultiply step is what keeps a straight source straight at 1:1.
    if (source.width() == width && source.height() == height) return source;

    ArgbBitmap premultiplied = source;
    premultiplied.premultiply();
    const QImage scaled = premultiplied.qImage().scaled(width, height, Qt::IgnoreAspectRatio,
                                                        Qt::SmoothTransformation);
    // Qt keeps the premultiplied format; convert should it ever hand back another one.
    ArgbBitmap result =
        ArgbBitmap::adopt(scaled.format() == QImage::Format_ARGB32_Premultiplied
                              ? scaled
                              : scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // A scale that Qt could not carry out yields a null image, which is caught here together with
    // a wrong size.
    if (result.isNull() || result.width() != width || result.height() != height) {
        logMessage(QStringLiteral("scaleArgbBitmap: can not scale %1 x %2 pixels to %3 x %4")
                       .arg(source.width())
                       .arg(source.height())
                       .arg(width)
                       .arg(height));
        return {};
    }
    return result;
}

} // namespace tessora
