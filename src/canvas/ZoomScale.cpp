/*
 * Shares one zoom factor through a plain, unlocked variable, stored as given.
 */
#include "canvas/ZoomScale.h"

namespace tessora {

namespace {
double zoomScale = 1.0;
}

double currentZoomScale() {
    return zoomScale;
}

void setCurrentZoomScale(double factor) {
    zoomScale = factor;
}

} // namespace tessora
