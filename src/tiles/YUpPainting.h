#pragma once

#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"
#include "tiles/LayerGeometry.h"

#include <QPainter>
#include <QTransform>

#include <optional>

// The one place where the tiles' y-up coordinates meet Qt's y-down painting. A painter
// whose transform starts from yUpTransform() takes canvas coordinates (origin bottom
// left, y up, one unit one device pixel); drawImageYUp() then draws pictures upright in
// those coordinates, as the tile operations describe them.

namespace tessora {

// Maps y-up coordinates on a device `deviceHeight` pixels high to the device's own.
QTransform yUpTransform(double deviceHeight);

// A painter on `bitmap`, already in y-up coordinates of the bitmap's pixels, with smooth
// picture transforms and antialiased edges.
void beginYUpPainting(QPainter& painter, ArgbBitmap& bitmap);

// Draws the part `source` of `picture` into `target`, both y-up: `source` in the
// picture's own units (its size in points, origin at its bottom left; std::nullopt means
// the whole picture), `target` in the painter's current y-up coordinates. The drawing is
// turned by `angle` degrees counter-clockwise about `centre` first. Parts of `source`
// beyond the picture draw nothing, and the rest keeps its place in `target` (it is not
// stretched over the whole target). The painter's own state is left as it was.
void drawImageYUp(QPainter& painter, const QImage& picture, QSizeF pictureSize, RectD target,
                  std::optional<RectD> source = std::nullopt, double angle = 0, PointD centre = {},
                  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver,
                  double fraction = 1);

// Where drawImageYUp puts a picture before it turns it: the part of `target` that the
// part of `source` on the picture covers (`to`, y-up) and that part in the picture's
// pixels (y down). False when nothing would be drawn.
bool imageYUpPlacement(const QImage& picture, QSizeF pictureSize, RectD target,
                       std::optional<RectD> source, RectD& to, QRectF& pixels);

// How drawImageYUp then draws it: `transform` (the painter's) turned by `angle` degrees
// about `centre` and flipped about the top edge of `to`, so that the picture's pixels
// land upright in QRectF(0, 0, to.width, to.height).
void placeUprightYUp(QTransform& transform, const RectD& to, double angle, PointD centre);

inline void drawImageYUp(QPainter& painter, const ImageObject& picture, RectD target,
                         std::optional<RectD> source = std::nullopt, double angle = 0,
                         PointD centre = {},
                         QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver,
                         double fraction = 1) {
    drawImageYUp(painter, picture.bitmap().qImage(), picture.size(), target, source, angle, centre,
                 mode, fraction);
}

inline void drawImageYUp(QPainter& painter, const ArgbBitmap& picture, RectD target,
                         std::optional<RectD> source = std::nullopt, double angle = 0,
                         PointD centre = {},
                         QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver,
                         double fraction = 1) {
    drawImageYUp(painter, picture.qImage(), QSizeF(picture.size()), target, source, angle, centre,
                 mode, fraction);
}

} // namespace tessora
