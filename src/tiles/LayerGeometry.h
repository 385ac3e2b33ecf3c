#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

// Plain operations on the tiles' rectangles. Coordinates are the canvas's: origin at the
// bottom left, y growing upwards; angles are degrees, positive counter-clockwise. Every
// operation that takes a rectangle takes it first, then its parameters.

namespace tessora {

struct PointD {
    double x = 0;
    double y = 0;

    bool operator==(const PointD&) const = default;
    QPointF toQPointF() const { return {x, y}; }
    static PointD fromQPointF(QPointF p) { return {p.x(), p.y()}; }
};

struct SizeD {
    double width = 0;
    double height = 0;

    bool operator==(const SizeD&) const = default;
    QSizeF toQSizeF() const { return {width, height}; }
    static SizeD fromQSizeF(QSizeF s) { return {s.width(), s.height()}; }
};

// Origin and size; never normalised, so a negative size stays as given.
struct RectD {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const RectD&) const = default;
    // No area: a width or height of zero or less.
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    PointD center() const { return {x + width * 0.5, y + height * 0.5}; }
    SizeD size() const { return {width, height}; }
    QRectF toQRectF() const { return {x, y, width, height}; }
    static RectD fromQRectF(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }
};

// Half-open containment: the left and bottom edges are inside, the right and top edges
// outside, so that tiles that share an edge never both claim a point on it.
inline bool rectContainsPoint(const RectD& rect, PointD p) {
    return p.x >= rect.x && p.x < rect.x + rect.width && p.y >= rect.y &&
           p.y < rect.y + rect.height;
}

// The platform's rectangle intersection: open on every side, and never true for a
// rectangle without area.
inline bool rectsIntersect(const RectD& a, const RectD& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

double degreesToRadians(double degrees);
double radiansToDegrees(double radians);

RectD rectCenteredAt(double centerX, double centerY, double width, double height);
// The rectangle the two points span, whatever their order.
RectD rectFromPoints(PointD a, PointD b);

// The smallest axis-aligned rectangle holding `rect` turned by `angle` about its centre.
RectD rotatedBoundingRect(const RectD& rect, double angle);
// `rect` grown by `distance` on every side.
RectD outsetRect(const RectD& rect, double distance);

// The rectangle of the ratio's aspect that covers `rect` (fill) or the largest one inside
// it (fit), centred on it. A ratio without a positive width and height has no aspect:
// the zero rectangle.
RectD aspectFillRect(const RectD& rect, SizeD ratio);
RectD aspectFitRect(const RectD& rect, SizeD ratio);

// Origin and size multiplied by the factors.
RectD scaleRect(const RectD& rect, double factorX, double factorY);
// Size multiplied by the factors, the centre kept.
RectD scaleRectAboutCenter(const RectD& rect, double factorX, double factorY);

// `rect` less its four borders. The borders come as the canvas keeps them, one
// rectangle-shaped record: x = left, y = bottom, width = right, height = top, each a
// percentage of the shorter side of `rect`. A border of 0.01 or less is still a hairline
// of 0.4 units, not nothing.
RectD insetRectForBorders(const RectD& rect, const RectD& borders);

} // namespace tessora
