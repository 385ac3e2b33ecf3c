#pragma once

#include "pictures/ImageObject.h"
#include "tiles/LayerGeometry.h"
#include "tiles/TileShadow.h"

#include <QColor>

#include <optional>

class QPainter;

// Previews and drawing of tiles, apart from the tile model: the preview a tile shows
// (its picture blended with the main image and colour-corrected), its shadow and its
// border, drawn with a painter in canvas coordinates.

namespace tessora {

class TSLayer;

// Builds the tile's preview: its picture blended with the main image under it by
// `blending` and colour-corrected by `correction` (fractions 0 to 1, 0 is off), stored
// with `timeStamp`. The main-image piece used for blending is cached and rebuilt only
// when the tile's place, size, angle, picture size or the main image change. With
// blending and no main image nothing changes. Computes on the calling thread and stores
// on the main thread.
void updatePreviewWithMainImage(TSLayer& layer, const std::optional<ImageObject>& mainImage,
                                float correction, float blending, double timeStamp);

// Draws the tile with `painter`, whose transform maps canvas coordinates (y up; see
// yUpTransform) to the device: turned about its centre, the preview (rebuilt first when
// stale, with the owner's settings) into the fitted picture rectangle with the
// source-atop operation, its shadow under it when `shadowOn`, and the border ring when
// `borderOn` (widths in percent of the rectangle's shorter side, as
// insetRectForBorders). The rotation is left on the painter; callers save and restore
// around each tile. The blurred shadow is cached with the preview. Main thread.
void drawWithShadow(TSLayer& layer, QPainter& painter, const TileShadow& shadow, bool shadowOn,
                    const RectD& border, const QColor& borderColor, bool borderOn);

} // namespace tessora
