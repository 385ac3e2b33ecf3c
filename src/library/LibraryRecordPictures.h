#pragma once

#include "pictures/ImageObject.h"

#include <optional>

namespace tessora {

class KVPicLibRec;

// The record's picture for a width x height place: its thumbnail scaled to exactly
// that size when the thumbnail is wide enough or the picture file is gone; otherwise
// the record's source rectangle cut from the file decoded at the needed scale and
// fitted into width x height with the rectangle's aspect (see loadIndexedPictureAtSize).
std::optional<ImageObject> loadLibraryPictureAtSize(const KVPicLibRec& record, qint32 width,
                                                    qint32 height);

} // namespace tessora
