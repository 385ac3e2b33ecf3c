/*
 * Brings a saved window frame back into use: restoredWindowFrame turns the stored doubles into a
 * rectangle, filling in sides from the current frame, and keptOnScreen fits a rectangle to the
 * screens at hand. Both work on their arguments alone and keep no state.
 */
#include "app/WindowFrame.h"

#include <algorithm>
#include <cmath>

namespace tessora {

namespace {

// A stored number as whole pixels, held to a range any window system takes.
int pixels(double value) {
    constexpr double limit = 1 << 20;
    if (!std::isfinite(value)) return 0;
    // The clamp comes before the rounding, since a value such as 1e12 would not fit in an int.
    return int(std::lround(std::clamp(value, -limit, limit)));
}

qint64 overlapArea(const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : qint64(both.width()) * both.height();
}

} // namespace

std::optional<QRect> restoredWindowFrame(const StoredWindowFrame& stored, const QRect& current) {
    // NaN compares false, so it counts as "not below 1" here and is cleaned up below.
    const auto below1 = [](double v) { return v < 1; };
    if (below1(stored.width) && below1(stored.height) && below1(stored.x) && below1(stored.y))
        return std::nullopt;
    const auto usable = [](double v) { return std::isfinite(v) && v >= 1; };
    // With a current frame of 1000 x 700, a stored 800 x 0 at (-5, 40) gives 800 x 700 at (0, 40).
    const int width = usable(stored.width) ? pixels(stored.width) : current.width();
    const int height = usable(stored.height) ? pixels(stored.height) : current.height();
    const int x = std::max(0, pixels(stored.x));
    const int y = std::max(0, pixels(stored.y));
    return QRect(x, y, width, height);
}

QRect keptOnScreen(const QRect& frame, const QList<QRect>& screens) {
    if (screens.isEmpty()) return frame;
    QRect screen = screens.first();
    qint64 best = 0;
    for (const QRect& candidate : screens) {
        const qint64 area = overlapArea(frame, candidate);
        if (area > best) {
            best = area;
            screen = candidate;
        }
    }
    const int width = std::min(frame.width(), screen.width());
    const int height = std::min(frame.height(), screen.height());
    // The width is already cut to the screen's, so the upper limit cannot fall below the lower
    // one, which std::clamp requires. On a screen from 0 to 1920, a frame 400 wide at x = 1800
    // moves to 1520.
    const int x = std::clamp(frame.x(), screen.left(), screen.left() + screen.width() - width);
    const int y = std::clamp(frame.y(), screen.top(), screen.top() + screen.height() - height);
    return QRect(x, y, width, height);
}

} // namespace tessora
