#include "library/ColourSignature.h"

#include "pictures/Scaling.h"

namespace tessora {

std::optional<QByteArray> colourSignature(const ArgbBitmap& bitmap, int scanW, int scanH) {
    ArgbBitmap grid = scaleArgbBitmap(bitmap, scanW, scanH);
    if (grid.isNull()) return std::nullopt;
    // Signatures are compared as premultiplied colours; only a straight-alpha grid (an
    // exact 1:1 copy of a straight picture) still needs it.
    grid.premultiply();
    return argbBytes(grid);
}

} // namespace tessora
