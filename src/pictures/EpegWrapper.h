#pragma once

#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"

#include <QSizeF>
#include <QString>

#include <optional>

namespace tessora {

// The fast JPEG path: decodes a JPEG file straight to about the size a caller needs,
// letting libjpeg's DCT scaling (down to 1/8) do the coarse reduction while decoding,
// so a large photograph is never held at full size. Everything else is left to the
// general decoder (loadImageViaBitmapRep). Stateless; safe on any number of threads.
class EpegWrapper {
public:
    EpegWrapper() = delete;

    // The picture of the JPEG file at `path`, decoded to cover `boundingBox` (at least
    // its width and its height, with the picture's aspect), every pixel opaque, in the
    // ArgbBitmap layout. The stored size of the picture (before any EXIF orientation)
    // is written to realWidth / realHeight only when a picture comes back, or when the
    // file is a JPEG whose data is damaged (truncated): callers preset them to -1 and
    // fall back to the general decoder only while they still read -1, so a damaged JPEG
    // gives no picture at all rather than a grey-padded one from another decoder.
    // - A missing path, a folder or anything but a regular file: logged
    //   ("EpegWrapper: invalid path '...' passed"), null.
    // - Not a JPEG, or a JPEG libjpeg can not convert to RGB (CMYK): null, silent,
    //   outputs untouched, so the general decoder gets its turn.
    // - A header claiming a size over the picture limit: logged, null, outputs untouched.
    static ArgbBitmap imageRepWithPathBG(const QString& path, QSizeF boundingBox, qint32& realWidth,
                                         qint32& realHeight);

    // The same picture in a new image object (whose size is the bitmap's pixel size).
    static std::optional<ImageObject> imageWithPath(const QString& path, QSizeF boundingBox,
                                                    qint32& realWidth, qint32& realHeight);
};

} // namespace tessora
