/*
 * Unpacks a library record into the arguments of loadIndexedPictureAtSize and returns its result
 * unchanged; a record without a name or larger image path passes a null QString for it.
 */
#include "library/LibraryRecordPictures.h"

#include "library/KVPicLibRec.h"
#include "pictures/LibraryPictures.h"

namespace tessora {

std::optional<ImageObject> loadLibraryPictureAtSize(const KVPicLibRec& record, qint32 width,
                                                    qint32 height) {
    return loadIndexedPictureAtSize(record.thumbPic(), record.picName().value_or(QString()),
                                    record.largerImagePath().value_or(QString()), record.picRect(),
                                    record.picSize(), width, height);
}

} // namespace tessora
