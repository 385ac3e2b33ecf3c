#pragma once

#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"
#include "tiles/LayerGeometry.h"

#include <optional>

// The main image under a tile, from plain data: the main image, the canvas size it is
// stretched over (canvas units), and the tile's bounds and angle. Workers call these
// with values they took on the main thread, never with a live tile or canvas. Each
// paints on the calling thread alone and gives the same bytes on any thread.

namespace tessora {

// The matching target: the main-image piece under the tile turned by `angle`, at the
// bounds' size rounded, on opaque red where the tile reaches beyond the main image.
// Nothing (logged) without a main image with pixels, a usable canvas size or a tile of
// at least one pixel within the picture size limit.
std::optional<ImageObject> tileTargetImage(const std::optional<ImageObject>& mainImage,
                                           SizeD canvasSize, const RectD& bounds, float angle);

// The main-image piece under the tile as its unrotated rectangle sees it: an image of
// the bounds' size (pixels truncated, size in points the bounds' own), cut to the alpha
// of `mask`, or to the inscribed oval when `round`. Nothing (logged) as tileTargetImage.
std::optional<ImageObject> tileUnderlayImage(const std::optional<ImageObject>& mainImage,
                                             SizeD canvasSize, const RectD& bounds, float angle,
                                             const std::optional<ImageObject>& mask, bool round);

// The main-image piece under the tile turned back upright, drawn over the whole of a
// width x height bitmap (the tile's picture size, for blending). Null (logged under
// `operation`) without a usable main image or canvas size.
ArgbBitmap tileBackgroundPiece(const ImageObject& mainImage, SizeD canvasSize, const RectD& bounds,
                               float angle, int width, int height, const QString& operation);

} // namespace tessora
