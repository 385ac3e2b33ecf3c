// The JPEG readers of a file: the fast path for a box (taken from the first bytes),
// the orientation and the whole picture.
#include "FuzzSupport.h"

#include "pictures/EpegWrapper.h"
#include "pictures/PictureOrientation.h"

using namespace tessora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const double box[2] = {double(1 + data[0] * 7), double(1 + data[1] * 5)};
    const QByteArray bytes = fuzz::bytesOf(data + 2, size - 2);
    const QString path = fuzz::asFile(bytes);
    qint32 width = -1, height = -1;
    (void)EpegWrapper::imageRepWithPathBG(path, QSizeF(box[0], box[1]), width, height);
    (void)pictureFileOrientation(path);
    (void)decodeJpegPicture(bytes, QStringLiteral("fuzz"), QStringLiteral("input"));
    return 0;
}
