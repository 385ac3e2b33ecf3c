#pragma once

#include "pictures/ImageObject.h"
#include "tiles/LayerGeometry.h"

#include <optional>

namespace tessora {

// What a tile reads from the canvas that holds it. The canvas implements it; tests give
// tiles a small stand-in. The canvas outlives its tiles.
class LayerOwner {
public:
    virtual ~LayerOwner() = default;

    // The main image, in the ArgbBitmap layout; nothing while the canvas has none.
    virtual std::optional<ImageObject> image() const = 0;
    // The canvas size in canvas units; the main image is drawn stretched over it.
    virtual SizeD defaultSize() const = 0;
    virtual bool useCorrection() const = 0;
    virtual double correctionPercent() const = 0; // fraction, 0 to 1
    virtual bool useBlending() const = 0;
    virtual double blendingPercent() const = 0; // fraction, 0 to 1
    // Seconds; renewed whenever a blending or correction setting changes.
    virtual double previewTimeStamp() const = 0;
};

} // namespace tessora
