#pragma once

#include "tiles/LayerGeometry.h"
#include "tools/AddLayersSettings.h"

#include <QPainterPath>

#include <optional>

// What the add-layers preview shows, as plain functions: the pattern's lines over the
// scaled canvas picture and the number of tiles it gives. The preview knows the pattern,
// the cell aspect, the column count and the canvas size, never the gaps or the random
// settings: it shows and counts the pattern without gaps.

namespace tessora {

struct PreviewPattern {
    qint32 patternType = 0;
    qint32 cellAspectX = 1;
    qint32 cellAspectY = 1;
    qint32 columnsCount = 32;
    SizeD defaultSize; // the canvas, in canvas units
};

// The settings the generator would use for the preview's pattern: no gaps, no random
// values.
AddLayersSettings previewSettings(const PreviewPattern& pattern);

// The tiles the pattern gives on the canvas without gaps, with the rings around
// `realCentre` (canvas coordinates): the generator's own count.
qint64 previewTileCount(const PreviewPattern& pattern, PointD realCentre);

// The rings' centre in canvas coordinates, for a centre at `centre` in the view's
// coordinates over the picture rectangle `picture`. A picture without area gives the
// canvas origin.
PointD previewRealCenterPoint(PointD centre, const RectD& picture, SizeD defaultSize);

struct PreviewLines {
    QPainterPath lines;
    // The rings stay inside their largest circle: drawing is limited to it as well as to
    // the picture.
    std::optional<QPainterPath> clip;
};

// The pattern's lines in the view's coordinates (y up) over the picture rectangle
// `picture`, with the rings around `centre` (view coordinates). Settings that lay no
// tiles draw nothing, except the square grid, whose lines need no aspect.
PreviewLines previewPatternLines(const PreviewPattern& pattern, const RectD& picture,
                                 PointD centre);

} // namespace tessora
