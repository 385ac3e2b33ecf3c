// The project file reader: settings, main image, tiles with their pictures.
#include "FuzzSupport.h"

#include "project/ProjectReading.h"

using namespace tessora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzz::asFile(fuzz::bytesOf(data, size));
    ProjectContents contents;
    QString error;
    (void)readProjectFile(path, contents, error);
    return 0;
}
