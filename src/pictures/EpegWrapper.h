#pragma once

#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"

#include <QByteArray>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstdio>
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
    // ArgbBitmap layout; CMYK and YCCK pictures too, taken as Adobe's encoders store them
    // (inverted). The stored size of the picture (before any EXIF orientation) is
    // written to realWidth / realHeight whenever the file is a JPEG: callers preset them
    // to -1 and fall back to the general decoder only while they still read -1, so a
    // damaged JPEG gives no picture at all rather than a grey-padded one from another
    // decoder.
    // - A missing path, a folder or anything but a regular file: logged
    //   ("EpegWrapper: invalid path '...' passed"), null.
    // - Not a JPEG: null, silent, outputs untouched, so the general decoder gets its turn.
    // - A JPEG whose data is damaged or ends early (libjpeg's corrupt-data warnings
    //   included), or has more scans than jpeg::kMaxScans: logged ("EpegWrapper:
    //   epeg_pixels_get() returned NULL for ..."), null.
    // - A header claiming a size over the picture limit, or a decode that would need more
    //   memory than the limit (libjpeg's whole-picture buffers of a progressive file, the
    //   decoded and the scaled picture): logged, null.
    static ArgbBitmap imageRepWithPathBG(const QString& path, QSizeF boundingBox, qint32& realWidth,
                                         qint32& realHeight);

    // The same picture in a new image object (whose size is the bitmap's pixel size).
    static std::optional<ImageObject> imageWithPath(const QString& path, QSizeF boundingBox,
                                                    qint32& realWidth, qint32& realHeight);
};

// The whole picture of JPEG bytes at its stored size, no orientation applied, opaque, in
// the ArgbBitmap layout, under the same rules as the fast path (damage, scans, memory).
// Null, logged ("<operation>: can not decode the JPEG picture <name> (<why>)"), otherwise,
// and for a picture wider or higher than `largest` when that is given.
ArgbBitmap decodeJpegPicture(const QByteArray& bytes, const QString& operation, const QString& name,
                             QSize largest = {});

// The stored size of the JPEG file read from `file`'s position, from its header alone.
std::optional<QSize> jpegStoredSize(std::FILE* file);

} // namespace tessora
