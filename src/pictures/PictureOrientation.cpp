/*
 * Finds the EXIF orientation of a JPEG file and turns a decoded picture upright by it.
 * pictureFileOrientation lets libjpeg parse just the header with the APP1 segments kept, then
 * tries them in file order until orientationFromExif gives a value other than 0. That number, 0
 * for none, is what rotateImageForOrientation takes.
 */
#include "pictures/PictureOrientation.h"

#include "pictures/JpegErrors.h"
#include "platform/Log.h"
#include "platform/RegularFiles.h"

#include <QTransform>

#include <libexif/exif-data.h>

#include <cstring>

namespace tessora {

namespace {

constexpr int kApp1 = JPEG_APP0 + 1;

// Every libjpeg call under the one setjmp, which holds no C++ object. `*created` is set
// first: a failed creation leaves a struct that jpeg_destroy_decompress still accepts.
bool readHeaderWithApp1(jpeg_decompress_struct* info, jpeg::ErrorManager* errors, bool* created,
                        std::FILE* file) {
    // An error in one of the calls below jumps back to this line with a nonzero value, so the
    // error manager must be installed before this function is entered.
    if (setjmp(errors->jump)) return false;
    *created = true;
    jpeg_create_decompress(info);
    jpeg_stdio_src(info, file);
    // Must precede jpeg_read_header, which would otherwise skip these segments; 0xFFFF keeps them
    // at full length.
    jpeg_save_markers(info, kApp1, 0xFFFF);
    jpeg_read_header(info, TRUE);
    return true;
}

qint32 orientationFromExif(const JOCTET* data, unsigned int length) {
    static constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    // APP1 also carries other data, such as XMP, which lacks this header and counts as no
    // orientation.
    if (length < sizeof kExifHeader || std::memcmp(data, kExifHeader, sizeof kExifHeader) != 0)
        return 0;
    ExifData* exif = exif_data_new_from_data(data, length);
    if (!exif) return 0;
    qint32 orientation = 0;
    // The orientation lives in IFD 0; libexif finds it there among the others.
    if (ExifEntry* entry = exif_data_get_entry(exif, EXIF_TAG_ORIENTATION);
        entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data &&
        entry->size >= 2)
        orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif));
    exif_data_unref(exif);
    return orientation;
}

} // namespace

qint32 pictureFileOrientation(const QString& path) {
    std::FILE* file = openRegularFileForReading(path);
    if (!file) return 0;
    unsigned char soi[2] = {0, 0};
    if (std::fread(soi, 1, 2, file) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) {
        std::fclose(file);
        return 0;
    }
    std::rewind(file);

    jpeg_decompress_struct info{};
    jpeg::ErrorManager errors{};
    jpeg::installErrorManager(info, errors);
    bool created = false;
    qint32 orientation = 0;
    if (readHeaderWithApp1(&info, &errors, &created, file)) {
        // The marker list lives in memory owned by `info`, so it is read before the destroy call.
        for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
            if (marker->marker != kApp1) continue;
            orientation = orientationFromExif(marker->data, marker->data_length);
            if (orientation != 0) break;
        }
    }
    // Needed after a failed header read too, since libjpeg may already hold memory by then.
    if (created) jpeg_destroy_decompress(&info);
    std::fclose(file);
    return orientation;
}

std::optional<ImageObject> rotateImageForOrientation(const ImageObject& image, qint32 orientation) {
    int degrees = 0;
    switch (orientation) {
    case 3:
        degrees = 180;
        break;
    case 6:
        degrees = 90;
        break; // clockwise on screen, rows from the top
    case 8:
        degrees = 270;
        break;
    default:
        // Upright pictures, the mirrored orientations 2, 4, 5 and 7 and out-of-range values all
        // come back unchanged, even an image without a bitmap.
        return image;
    }
    if (!image.hasBitmap()) {
        logMessage(QStringLiteral("rotateImageForOrientation: the image holds no picture"));
        return std::nullopt;
    }
    // Turns by whole quarters are exact pixel moves in Qt (no resampling).
    const QImage turned =
        image.bitmap().qImage().transformed(QTransform().rotate(degrees), Qt::FastTransformation);
    // A quarter turn swaps the sides: 4000 x 3000 with orientation 6 becomes 3000 x 4000.
    ArgbBitmap bitmap = ArgbBitmap::adopt(turned);
    if (bitmap.isNull()) {
        logMessage(QStringLiteral("rotateImageForOrientation: can not turn a picture of %1 x %2 "
                                  "pixels")
                       .arg(image.bitmap().width())
                       .arg(image.bitmap().height()));
        return std::nullopt;
    }
    return ImageObject(std::move(bitmap));
}

} // namespace tessora
