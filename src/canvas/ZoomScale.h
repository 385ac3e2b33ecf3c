#pragma once

// The zoom factor of the main window's canvas view, for code that draws at a constant
// size on the screen (selection overlays). 1.0 until the view first zooms. Main thread.

namespace tessora {

double currentZoomScale();
void setCurrentZoomScale(double factor);

} // namespace tessora
