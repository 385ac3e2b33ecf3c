#pragma once

#include <QList>
#include <QRect>

#include <optional>

namespace tessora {

// The main window's frame as the settings keep it; a missing value reads 0.
struct StoredWindowFrame {
    double width = 0;
    double height = 0;
    double x = 0;
    double y = 0;
};

// The frame a window with frame `current` takes from the stored one, or nothing when it
// keeps its own (every stored value below 1). A stored side below 1 keeps the current
// side; a negative origin coordinate becomes 0.
std::optional<QRect> restoredWindowFrame(const StoredWindowFrame& stored, const QRect& current);

// `frame` moved, and shrunk where it is larger, into the screen it overlaps most, or into
// the first screen when it overlaps none, so that a frame saved on a screen that is gone
// never opens out of sight. `screens` are the screens' available areas, the primary
// first; without any the frame is kept.
QRect keptOnScreen(const QRect& frame, const QList<QRect>& screens);

} // namespace tessora
