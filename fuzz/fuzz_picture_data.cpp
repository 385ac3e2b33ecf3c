// The general decoder on bytes: every kind we read (PNG, GIF, TIFF, JPEG, JPEG 2000) and
// the header-only size.
#include "FuzzSupport.h"

#include "pictures/BitmapConversions.h"
#include "pictures/PictureIO.h"

using namespace tessora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    (void)imageFromData(bytes);
    (void)decodePictureData(bytes, QStringLiteral("fuzz"), "tiff", QSize(256, 256));
    (void)pictureDataSize(bytes);
    return 0;
}
