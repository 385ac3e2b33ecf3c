#pragma once

#include "pictures/ArgbBitmap.h"

namespace tessora {

// The one scaling operation of the picture pipeline: the whole bitmap scaled to exactly
// width x height pixels, whatever its aspect. Every caller that resizes a picture
// (signatures, thumbnails, tile pictures, loaders) goes through here so that all of them
// resample alike.
// - At 1:1 the result is an exact copy (the same pixels, same alpha tag).
// - Otherwise it is Qt's smooth scaling (area averaging when shrinking, bilinear when
//   enlarging) on premultiplied pixels, so transparent pixels do not bleed colour into
//   their neighbours; the result is premultiplied even for a straight-alpha source.
// Null, logged, for a null source, sizes below 1 or over the picture size limit.
// Safe on any thread.
ArgbBitmap scaleArgbBitmap(const ArgbBitmap& source, int width, int height);

} // namespace tessora
