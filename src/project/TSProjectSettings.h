#pragma once

#include "canvas/CanvasSettings.h"
#include "platform/KeyedArchive.h"
#include "tiles/LayerGeometry.h"

#include <QString>

#include <memory>
#include <optional>

namespace tessora {

// The snapshot of the canvas's drawing and library settings that a project file keeps as
// its first record. Plain values with their starting values and the keyed archive; the
// five fractions and shadow values are stored as 32-bit floats, so a value read back is
// the nearest float to the one written.
class TSProjectSettings : public Archivable {
public:
    static constexpr const char* kArchiveClassName = "TSProjectSettings";

    SizeD defaultSize{500, 500};
    bool drawBackground = false;
    // Kept with the project; opening a project does not apply it.
    Colour backgroundColor = Colour::white();
    bool drawShadow = true;
    // Border widths: x left, y bottom, width right, height top.
    RectD borderSize{1, 1, 1, 1};
    Colour borderColor = Colour::white();
    bool drawBorders = false;
    bool useBlending = false;
    double blendingPercent = 15;
    bool useCorrection = false;
    double correctionPercent = 20;
    double shadowBlurRadius = 6;
    double shadowOffsetX = 2;
    double shadowOffsetY = 2;
    // The library file that was open; nothing when none was (which differs from "").
    std::optional<QString> libraryName = QString(QLatin1String(""));

    // The record of a canvas with these drawing settings, size and open library (none
    // when the name is empty); the background colour keeps its starting white.
    static TSProjectSettings of(const DrawingSettings& drawing, SizeD defaultSize,
                                const QString& libraryName);
    // The drawing settings the record holds, over `base` for what it does not hold.
    DrawingSettings drawingSettings(DrawingSettings base = {}) const;

    QStringList archiveClassChain() const override;
    void encodeWithCoder(KeyedArchiver& coder) const override;
    // Values the archive does not hold read as zero, NO or nothing, except the colours:
    // a missing or unreadable background colour reads black, a border colour white.
    static std::unique_ptr<TSProjectSettings> initWithCoder(KeyedUnarchiver& coder);
};

} // namespace tessora
