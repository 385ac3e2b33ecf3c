#include "pictures/PictureLoading.h"

#include "pictures/BitmapConversions.h"
#include "pictures/EpegWrapper.h"
#include "pictures/PictureIO.h"
#include "pictures/PictureOrientation.h"
#include "pictures/PictureScaling.h"
#include "platform/Log.h"

#include <algorithm>
#include <utility>

namespace tessora {

std::optional<ImageObject> loadOrientedJpegForBox(const QString& path, qint32 boxWidth,
                                                  qint32 boxHeight, qint32& shownWidth,
                                                  qint32& shownHeight) {
    const qint32 orientation = pictureFileOrientation(path);
    const bool sideways = orientationSwapsSides(orientation);
    // A picture stored on its side is decoded for the box turned likewise.
    const QSizeF box = sideways ? QSizeF(boxHeight, boxWidth) : QSizeF(boxWidth, boxHeight);
    qint32 storedWidth = -1;
    qint32 storedHeight = -1;
    std::optional<ImageObject> picture =
        EpegWrapper::imageWithPath(path, box, storedWidth, storedHeight);
    if (storedWidth == -1 && storedHeight == -1) return std::nullopt;
    if (sideways) std::swap(storedWidth, storedHeight);
    shownWidth = storedWidth;
    shownHeight = storedHeight;
    if (!picture) return std::nullopt;
    return rotateImageForOrientation(*picture, orientation);
}

std::optional<ImageObject> loadImageForBox(const QString& path, qint32 boxWidth, qint32 boxHeight,
                                           qint32& fullWidth, qint32& fullHeight) {
    fullWidth = -1;
    fullHeight = -1;
    boxWidth = std::max(boxWidth, 1);
    boxHeight = std::max(boxHeight, 1);

    qint32 width = -1;
    qint32 height = -1;
    std::optional<ImageObject> picture =
        loadOrientedJpegForBox(path, boxWidth, boxHeight, width, height);
    if (width > 0 && height > 0) {
        // A JPEG: decoded, or damaged, in which case no other decoder is asked.
        if (!picture) return std::nullopt;
        fullWidth = width;
        fullHeight = height;
        return picture;
    }

    // Anything else is decoded whole, as stored (no orientation), and fitted.
    const std::optional<ImageObject> whole = loadImageViaBitmapRepToScale(path);
    if (!whole) return std::nullopt;
    std::optional<ImageObject> fitted = scaleImageToFitSize(*whole, boxWidth, boxHeight);
    if (!fitted) return std::nullopt;
    fullWidth = whole->bitmap().width();
    fullHeight = whole->bitmap().height();
    return fitted;
}

std::optional<ImageObject> loadImageViaBitmapRep(const QString& path) {
    QImage decoded = decodePictureFile(path, QStringLiteral("openImageFile"));
    if (decoded.isNull()) {
        logMessage(QStringLiteral("openImageFile: can not open file %1").arg(path));
        return std::nullopt;
    }
    // The bitmap is already our own (nothing else holds the decoded pixels): it is
    // converted where it lies, with no second copy.
    ArgbBitmap bitmap = argbBitmapRep(std::move(decoded));
    if (bitmap.isNull()) {
        logMessage(QStringLiteral("openImageFile: unable to create image"));
        return std::nullopt;
    }
    return ImageObject(std::move(bitmap));
}

std::optional<ImageObject> loadImageViaBitmapRepToScale(const QString& path) {
    std::optional<ImageObject> picture = loadImageViaBitmapRep(path);
    if (picture) picture->bitmap().premultiply();
    return picture;
}

} // namespace tessora
