#pragma once

#include "pictures/ImageObject.h"

#include <QString>

#include <optional>

namespace tessora {

// The EXIF orientation of a picture file, read with libexif from the APP1 segment that
// libjpeg keeps while reading the file's header. 0 when the file is not a JPEG, can not
// be read or carries no orientation (nothing is logged: a picture without one is
// normal). Only 3, 6 and 8 change how a picture is shown.
qint32 pictureFileOrientation(const QString& path);

// True for the orientations that store the picture on its side (6 and 8).
inline bool orientationSwapsSides(qint32 orientation) {
    return orientation == 6 || orientation == 8;
}

// A new image with the picture turned upright for the orientation: 3 by 180 degrees,
// 6 by 90 degrees clockwise, 8 by 90 degrees counter-clockwise (6 and 8 give a
// height x width picture). Any other value gives the given image back (sharing its
// pixels). The given image is never changed. Nothing, logged, when the image holds no
// bitmap and would have to be turned.
std::optional<ImageObject> rotateImageForOrientation(const ImageObject& image, qint32 orientation);

} // namespace tessora
