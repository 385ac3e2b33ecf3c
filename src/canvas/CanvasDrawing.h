#pragma once

#include "canvas/TSView.h"
#include "pictures/ImageObject.h"
#include "tiles/TileShadow.h"

#include <QImage>

class QPainter;

// Painting the canvas: the main image or a neutral pattern behind the tiles, then the
// tiles from the bottom of the list to the top, each with the canvas's shadow and border.
// The painter's transform maps canvas coordinates (y up) to the device; the zoom is the
// number of device pixels per canvas unit.

namespace tessora {

// The pattern tile shown at `blankImage`'s own size on the screen at `zoom`: an image of
// round(w / zoom) x round(h / zoom) canvas units (at least 1 x 1) holding the picture
// drawn one unit larger than itself, so that tiling it leaves no seams. A zoom of 0
// counts as 1; a null picture gives an image without a bitmap.
ImageObject makeScaledBackground(const QImage& blankImage, double zoom);

// The canvas's shadow for drawing at `zoom`: blur and offset multiplied by it, colour
// kept.
TileShadow shadowForZoom(const TSView& view, double zoom);

// Paints the part `dirty` (canvas coordinates) of the canvas: the main image stretched
// over the canvas when the canvas draws its background, otherwise `pattern` tiled from
// the canvas's origin; then every tile whose redraw rectangle meets `dirty`, the bottom
// one first. Returns how many tiles were drawn.
int drawCanvasRect(const TSView& view, QPainter& painter, const RectD& dirty, double zoom,
                   const ImageObject& pattern);

} // namespace tessora
