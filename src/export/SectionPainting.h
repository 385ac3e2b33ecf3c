#pragma once

#include "pictures/ArgbBitmap.h"
#include "tiles/LayerGeometry.h"

#include <QtGlobal>

// The pixel work of an export: the main image and the tiles painted into sections of the
// output picture. Every output pixel is computed from its own position in the whole
// picture (global output pixels, rows from the top), never from where a section starts,
// so a section of any size and place holds exactly the pixels of the same area of any
// other division of the picture, and sections can be painted in any order on any thread.
// (A general-purpose painter steps its sampling positions along each span from the
// span's start, which makes pixels depend on the section edges.)
//
// Sections are ArgbBitmaps (premultiplied 0xAARRGGBB words) of the area's size;
// compositing is source-over with exact rounding.

namespace tessora {

// A rectangle of output pixels: column x, row y (from the top), width and height.
struct PixelRect {
    qint64 x = 0;
    qint64 y = 0;
    qint64 width = 0;
    qint64 height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    qint64 right() const { return x + width; }
    qint64 bottom() const { return y + height; }
    PixelRect intersected(const PixelRect& other) const;
    bool operator==(const PixelRect&) const = default;
};

// How canvas units become output pixels: W x H pixels, `scale` pixels per canvas unit,
// the canvas's bottom-left corner at the picture's bottom-left corner.
struct OutputFrame {
    qint64 width = 0;
    qint64 height = 0;
    double scale = 0;
};

// Where one tile lands: the fitted picture rectangle and the border's inner rectangle in
// the tile's own upright frame (output pixels, y up, origin at the tile's centre), the
// turn, and the pixels the picture and border can touch.
struct TilePlacement {
    double centreX = 0; // output pixels, rows from the top
    double centreY = 0;
    double cosine = 1;
    double sine = 0;
    RectD picture; // the fitted picture rectangle
    RectD inner;   // inside the border ring; equal to `picture` without a border
    PixelRect extent;

    bool isEmpty() const { return picture.isEmpty(); }
};

// `bounds`, `fitted` and `inner` in canvas units; `angle` in degrees, counter-clockwise
// about the bounds' centre.
TilePlacement placeTile(const RectD& bounds, double angle, const RectD& fitted, const RectD& inner,
                        const OutputFrame& frame);

// The shadow under a tile's picture, in output pixels: offset y up, blur as a Gaussian of
// standard deviation `sigma`, colour premultiplied.
struct ShadowStyle {
    double offsetX = 0;
    double offsetY = 0;
    double sigma = 0;
    quint32 colour = 0;
};
// The pixels a tile's shadow can touch.
PixelRect shadowExtent(const TilePlacement& placement, const ShadowStyle& shadow);

// Paints into `section`, which shows the output area `area`. Each only touches the
// pixels of the area it can reach.
void fillSection(ArgbBitmap& section, quint32 word);
// The main image stretched over the whole W x H picture (smooth resampling, a tent
// filter as wide as the scale needs), source-over.
void paintMainImage(ArgbBitmap& section, const PixelRect& area, const ArgbBitmap& mainImage,
                    const OutputFrame& frame);
// The picture (premultiplied) stretched over the placement's picture rectangle, turned,
// with antialiased edges, source-over.
void paintTilePicture(ArgbBitmap& section, const PixelRect& area, const TilePlacement& placement,
                      const ArgbBitmap& picture);
// The blurred shadow of that picture, source-over.
void paintTileShadow(ArgbBitmap& section, const PixelRect& area, const TilePlacement& placement,
                     const ArgbBitmap& picture, const ShadowStyle& shadow);
// The ring between the picture rectangle and the inner rectangle, in one colour
// (premultiplied), source-over.
void paintTileBorder(ArgbBitmap& section, const PixelRect& area, const TilePlacement& placement,
                     quint32 colour);

} // namespace tessora
