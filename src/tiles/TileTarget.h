#pragma once

#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"
#include "tiles/LayerGeometry.h"

#include <memory>
#include <optional>

class QPainter;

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

// Paints matching targets one after another on one thread, the pixels of
// tileTargetImage, on a canvas and a painter kept from one target to the next: setting a
// new bitmap and painter up for every target costs more than painting it, and takes locks
// that every painting thread shares. One thread at a time uses an object.
class TileTargetPainter {
public:
    TileTargetPainter();
    ~TileTargetPainter();
    TileTargetPainter(const TileTargetPainter&) = delete;
    TileTargetPainter& operator=(const TileTargetPainter&) = delete;

    // The target, valid until the next call; null (logged) where tileTargetImage gives
    // nothing. The canvas is kept while targets keep its size.
    const ArgbBitmap* paint(const ImageObject& mainImage, SizeD canvasSize, const RectD& bounds,
                            float angle);

    // Lets the canvas go (a large one need not wait for the next target).
    void release();

private:
    ArgbBitmap canvas_;
    std::unique_ptr<QPainter> painter_; // on canvas_, so ended before it goes
    qint64 pictureKey_ = 0;             // the main image last seen, and whether it is opaque
    bool pictureOpaque_ = false;
};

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
