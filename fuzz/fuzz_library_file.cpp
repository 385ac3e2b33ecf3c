// The library file reader: header, records, signatures, held thumbnails.
#include "FuzzSupport.h"

#include "library/LibraryFile.h"

#include <QBuffer>

using namespace tessora;

// The input is read from memory through a QBuffer that points at `bytes`, so the array is declared
// first and outlives it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes = fuzz::bytesOf(data, size);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const LibraryReadResult read = readLibrary(buffer);
    // Records may be absent; when present, each one's thumbnail is requested too.
    if (read.records)
        for (const auto& record : *read.records)
            (void)record->thumbPic();
    return 0;
}
