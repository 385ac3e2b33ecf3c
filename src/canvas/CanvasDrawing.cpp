/*
 * Paints the canvas from back to front: first the main image or a tiled pattern, then the tiles
 * that meet the area to repaint. makeScaledBackground prepares the pattern for one zoom, so a
 * caller needs a new one when the zoom changes, and drawCanvasRect takes it as an argument.
 * Nothing is kept between calls.
 */
#include "canvas/CanvasDrawing.h"

#include "tiles/TileDrawing.h"
#include "tiles/YUpPainting.h"

#include <QBrush>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tessora {

ImageObject makeScaledBackground(const QImage& blankImage, double zoom) {
    const double z = zoom == 0 ? 1.0 : zoom;
    // Written as a negated test so that a NaN zoom is turned away together with the negative ones.
    if (blankImage.isNull() || !(z > 0) || !std::isfinite(z)) return {};
    // Never below one unit, or a very deep zoom would leave nothing to tile.
    const int w = int(std::max(1L, std::lround(blankImage.width() / z)));
    // A picture 64 pixels high gives 32 units at zoom 2; at zoom 200 the quotient 0.32 rounds to 0
    // and is raised to 1.
    const int h = int(std::max(1L, std::lround(blankImage.height() / z)));
    ArgbBitmap tile = ArgbBitmap::create(w, h);
    if (tile.isNull()) return {};
    {
        // The inner scope ends the painter before the bitmap goes into the returned image.
        QPainter painter;
        beginYUpPainting(painter, tile);
        drawImageYUp(painter, blankImage, QSizeF(blankImage.size()),
                     RectD{0, 0, double(w) + 1, double(h) + 1});
    }
    return ImageObject(tile, QSizeF(w, h));
}

TileShadow shadowForZoom(const TSView& view, double zoom) {
    TileShadow shadow = view.shadow();
    shadow.blurRadius = view.shadowBlurRadius() * zoom;
    shadow.offset = QPointF(view.shadowOffsetX() * zoom, view.shadowOffsetY() * zoom);
    return shadow;
}

int drawCanvasRect(const TSView& view, QPainter& painter, const RectD& dirty, double zoom,
                   const ImageObject& pattern) {
    const SizeD size = view.defaultSize();
    const RectD frame{0, 0, size.width, size.height};
    if (view.drawBackground()) {
        if (const std::optional<ImageObject> image = view.image(); image && image->hasBitmap())
            drawImageYUp(painter, image->bitmap(), frame);
    } else if (pattern.hasBitmap()) {
        // The tile's rows run from the top: flip it so that it stands upright, tiled from
        // the canvas's bottom-left corner.
        const QImage& tile = pattern.bitmap().qImage();
        const QSizeF units = pattern.size();
        QBrush brush(tile);
        // Pixel row 0 lands at y = units.height and the tile's lower border at y = 0, so one tile
        // exactly fills the units above the origin and repeats from there.
        brush.setTransform(QTransform(units.width() / tile.width(), 0, 0,
                                      -units.height() / tile.height(), 0, units.height()));
        // Only the part of `dirty` inside the canvas is filled. Without an overlap a side comes
        // out zero or negative, hence the test before fillRect.
        const RectD area{std::max(dirty.x, frame.x), std::max(dirty.y, frame.y),
                         std::min(dirty.x + dirty.width, frame.width) - std::max(dirty.x, frame.x),
                         std::min(dirty.y + dirty.height, frame.height) -
                             std::max(dirty.y, frame.y)};
        if (!area.isEmpty()) painter.fillRect(area.toQRectF(), brush);
    }

    const DrawingSettings& drawing = view.drawingSettings();
    const TileShadow shadow = shadowForZoom(view, zoom);
    const QColor borderColor =
        QColor::fromRgbF(float(drawing.borderColor.red), float(drawing.borderColor.green),
                         float(drawing.borderColor.blue), float(drawing.borderColor.alpha));
    int drawn = 0;
    const LayerList& layers = view.layers();
    // Walking backwards paints the first tile of the list last, which puts it on top.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        TSLayer& layer = **it;
        if (!rectsIntersect(layer.rotatedBounds(), dirty)) continue;
        // Saved and restored around each tile, so that painter settings changed for one do not
        // reach the next.
        painter.save();
        drawWithShadow(layer, painter, shadow, drawing.drawShadow, drawing.borderSize, borderColor,
                       drawing.drawBorders);
        painter.restore();
        ++drawn;
    }
    return drawn;
}

} // namespace tessora
