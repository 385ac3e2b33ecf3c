#pragma once

#include <QString>
#include <QVariant>

#include <array>

namespace tessora {

class UserDefaults;

// The pattern values of the add-layers sheet; any other value lays no tiles.
enum AddLayersPattern : qint32 {
    kPatternGrid = 0,
    kPatternRings = 1,
    kPatternBrickRows = 2,
    kPatternStaggeredColumns = 3,
    kPatternHoneycomb = 4,
    kPatternSquareGrid = -100,
};

// Everything the pattern generator reads, as one value: the sheet edits it, and a run
// takes a copy before it starts. The defaults are the registered values of the keys.
struct AddLayersSettings {
    qint32 patternType = kPatternGrid;
    // Cell height = cell width x cellAspectY / cellAspectX.
    qint32 cellAspectX = 1;
    qint32 cellAspectY = 1;
    // Cells per row (grid, bricks, staggered, honeycomb), the base of the cell width
    // (rings), cells per side (square grid).
    qint32 columnsCount = 32;
    // Gaps in canvas units between rows and between columns.
    qint32 gapRow = 0;
    qint32 gapColumn = 0;
    bool useRandomSize = false;
    double randomSizeMin = 100.0; // percent
    double randomSizeMax = 150.0;
    bool useRandomRotation = false;   // not in the rings pattern
    double randomRotationMin = -60.0; // degrees
    double randomRotationMax = 60.0;
    // When false every tile is removed before the pattern is laid.
    bool addToExisted = false;
    bool shffleTiles = true;

    bool operator==(const AddLayersSettings&) const = default;
};

// One user-defaults key of the add-layers sheet with its registered value. The sheet reads
// these keys when it loads and never writes them.
struct AddLayersDefault {
    const char* key;
    QVariant value;
};

// The fourteen keys with their registered values, in the order the sheet reads them; the
// application registers them with its other defaults.
const std::array<AddLayersDefault, 14>& addLayersRegisteredDefaults();

// The settings as the store holds them (registered values where nothing is stored).
AddLayersSettings readAddLayersSettings(const UserDefaults& defaults);

} // namespace tessora
