// The property-list reader of photo-application album data (XML and binary).
#include "FuzzSupport.h"

#include "platform/PropertyList.h"

using namespace tessora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)propertyListFromData(fuzz::bytesOf(data, size), QStringLiteral("fuzz"));
    return 0;
}
