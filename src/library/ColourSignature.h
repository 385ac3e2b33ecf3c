#pragma once

#include "pictures/ArgbBitmap.h"

#include <QByteArray>

#include <optional>

namespace tessora {

// The colour signature of a picture on a scanW x scanH grid: the whole bitmap scaled to
// the grid (scaleArgbBitmap, whatever its aspect), premultiplied, as A, R, G, B bytes,
// row 0 first, 4 x scanW bytes per row. Library records and the targets under tiles are
// made by this one function, so that the two always compare like with like. Nothing when
// the scale fails (a null bitmap, a grid below 1 x 1 or too large; the scale logs why).
// Safe on any thread.
std::optional<QByteArray> colourSignature(const ArgbBitmap& bitmap, int scanW, int scanH);

} // namespace tessora
