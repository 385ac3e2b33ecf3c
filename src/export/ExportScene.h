#pragma once

#include "canvas/CanvasSettings.h"
#include "pictures/ImageObject.h"
#include "pictures/MeanColour.h"
#include "tiles/LayerGeometry.h"

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

// What an export draws, copied from the canvas on the main thread before the worker
// starts: the worker never reads a tile or a setting that the canvas may change while
// it runs. Pictures are shared, not copied (their pixels are copy on write).

namespace tessora {

struct ExportTile {
    RectD bounds;
    float angle = 0;
    RectD imageSourceRect;
    SizeD imageSourceSize;
    std::optional<ImageObject> picture; // the tile's own picture (layerImage)
    QString imageName;                  // its file, empty when none
    std::optional<MeanColour> meanColour;
    std::optional<MeanColour> backgroundMeanColour;
    bool isNotEmpty = false;
    // The tile's fitted picture rectangle: where its picture and border lie.
    RectD fitted;
};

struct ExportScene {
    SizeD canvasSize;
    std::optional<ImageObject> mainImage;
    // In list order: index 0 is the top tile, drawn last.
    std::vector<ExportTile> tiles;

    // Main image, shadow, borders, blending and correction, as the canvas draws them.
    DrawingSettings drawing;
    QColor shadowColour = QColor::fromRgbF(0, 0, 0, 0.4f);
    // Tiles still showing the empty-tile picture are left out.
    bool skipEmptyLayers = false;
};

} // namespace tessora
