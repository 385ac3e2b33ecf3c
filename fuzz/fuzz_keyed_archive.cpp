// The keyed unarchiver with every class a file of ours may hold: library records, tiles,
// project settings, and the data and colour roots.
#include "FuzzSupport.h"

#include "library/KVPicLibRec.h"
#include "platform/KeyedArchive.h"
#include "project/TSProjectSettings.h"
#include "tiles/TSLayer.h"

using namespace tessora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    if (auto record = KeyedUnarchiver::unarchiveRoot<KVPicLibRec>(bytes)) (void)record->thumbPic();
    (void)KeyedUnarchiver::unarchiveRoot<TSLayer>(bytes);
    (void)KeyedUnarchiver::unarchiveRoot<TSProjectSettings>(bytes);
    (void)KeyedUnarchiver::unarchiveRootData(bytes);
    (void)KeyedUnarchiver::unarchiveRootColour(bytes);
    (void)KeyedUnarchiver::rootIsNil(bytes);
    return 0;
}
