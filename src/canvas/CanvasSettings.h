#pragma once

#include "platform/KeyedArchive.h"
#include "tiles/LayerGeometry.h"

#include <QtGlobal>

// The canvas's plain settings, grouped as the parts of the program read them: drawing,
// matching and output. The canvas holds one of each; a worker takes a copy of the one
// it needs on the main thread and never reads the live canvas. Starting values are a
// new canvas's.

namespace tessora {

// How tiles are drawn on the canvas.
struct DrawingSettings {
    bool drawBackground = false;
    bool drawShadow = false;
    double shadowBlurRadius = 6;
    double shadowOffsetX = 1;
    double shadowOffsetY = -1;
    // Border widths in percent of a tile's shorter side: x left, y bottom, width right,
    // height top.
    RectD borderSize{4, 4, 4, 4};
    Colour borderColor = Colour::white();
    bool drawBorders = true;
    bool useBlending = false;
    double blendingPercent = 0; // fraction, 0 to 1
    bool useCorrection = false;
    double correctionPercent = 0; // fraction, 0 to 1

    // The fractions a preview is built with: 0 where the switch is off.
    float appliedCorrection() const { return useCorrection ? float(correctionPercent) : 0.0f; }
    float appliedBlending() const { return useBlending ? float(blendingPercent) : 0.0f; }
    bool operator==(const DrawingSettings&) const = default;
};

// How tiles are matched to library pictures.
struct MatchingSettings {
    // The minimum distance between two tiles that show the same picture, as a fraction
    // of the canvas width.
    float koravelDistance = 0;
    // Uses each library picture has in one render; below 1 no limit.
    qint32 koravelRepeat = 0;
    double rotationStartAngle = 0;
    double rotationStepAngle = 0;
    qint32 rotationStepCount = 0;
    bool useRotationSteps = false;
    bool fillEmptyOnly = false;

    // Trial angles per tile: rotationStepCount with rotation steps, else 1.
    qint32 trialCount() const { return useRotationSteps ? rotationStepCount : 1; }
    // koravelRepeat, or 1,000,000,000 (no limit) when it is below 1.
    qint32 usesPerPicture() const { return koravelRepeat >= 1 ? koravelRepeat : 1000000000; }
    bool operator==(const MatchingSettings&) const = default;
};

// What an export writes.
struct OutputSettings {
    qint64 exportType = 0;
    // Tiles that still show the empty-tile picture are left out of an export.
    bool skipEmptyLayers = false;
    double outputScale = 3;
    SizeD outputSectionSize{100, 100};
    qint32 outputWidthInPixels = 0;
    bool operator==(const OutputSettings&) const = default;
};

} // namespace tessora
