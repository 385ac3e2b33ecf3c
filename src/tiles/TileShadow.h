#pragma once

#include "pictures/ArgbBitmap.h"

#include <QColor>
#include <QPointF>

#include <vector>

// Qt's painter casts no shadows, so tiles make their own: the alpha of what they draw,
// blurred by three box passes that approximate the Gaussian of a desktop shadow.

namespace tessora {

// What the canvas hands every tile: blur radius and offset in device pixels (the canvas
// multiplies its settings by the zoom factor), the offset y-up like the canvas (a
// negative y moves the shadow down the screen).
struct TileShadow {
    double blurRadius = 0;
    QPointF offset;
    QColor colour = QColor::fromRgbF(0, 0, 0, 0.4f);

    bool operator==(const TileShadow&) const = default;
};

// Blurs an 8-bit plane of width x height values in place, as a Gaussian of standard
// deviation `sigma` would (three box passes each way; outside the plane counts as 0).
void blurAlphaPlane(std::vector<quint8>& plane, int width, int height, double sigma);

// The shadow of `picture` drawn into width x height device pixels: its alpha, blurred
// for `blurRadius`, in `colour`. The result is larger by `margin` pixels on every side so
// that the blur is not cut off; the picture's rectangle starts `margin` pixels in from the
// bottom-left corner. Null for a null picture or a size below one pixel.
struct ShadowImage {
    ArgbBitmap bitmap;
    int margin = 0;
};
ShadowImage renderShadow(const ArgbBitmap& picture, double width, double height, double blurRadius,
                         const QColor& colour);

} // namespace tessora
