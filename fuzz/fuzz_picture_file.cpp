// The general decoder and the header reader on a file, as the indexer and the main-image
// panel use them.
#include "FuzzSupport.h"

#include "pictures/PictureIO.h"
#include "pictures/PictureLoading.h"

using namespace tessora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzz::asFile(fuzz::bytesOf(data, size));
    (void)readPictureHeader(path);
    qint32 width = -1, height = -1;
    (void)loadImageForBox(path, 64, 48, width, height);
    return 0;
}
