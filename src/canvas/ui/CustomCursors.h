#pragma once

#include "canvas/CanvasInteraction.h"

#include <QCursor>

// The canvas's own cursors, drawn for this program (resources/cursors): each is made
// from its picture on first use, with the hot spot at (7, 7), and kept for the life of
// the process. Main thread.

namespace tessora {

const QCursor& swneCursor(); // resizing from the bottom-left or top-right corner
const QCursor& nwseCursor(); // resizing from the top-left or bottom-right corner
const QCursor& moveCursor();
const QCursor& rotaCursor();

// The cursor of a canvas cursor kind; the desktop's own for the plain arrow and the
// edge resizes.
QCursor cursorFor(CanvasCursor cursor);

} // namespace tessora
