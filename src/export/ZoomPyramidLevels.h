#pragma once

#include <QSize>
#include <QString>

#include <QtGlobal>

#include <array>

// The levels and the tile numbering of a zoomable tile pyramid in the Zoomify layout.
// Level 0 is the picture reduced until it fits one tile, the top level is the picture at
// full size, and each level below the top has half the width and height of the one above
// (remainders dropped). Every level is cut into 256-pixel tiles, column 0 at the left and
// row 0 at the top; the tiles are numbered level by level from level 0 and row by row
// within a level, and every 256 consecutive numbers share one "TileGroup" folder.

namespace tessora {

inline constexpr int kPyramidTileSide = 256;
inline constexpr int kPyramidTilesPerGroup = 256;
inline constexpr int kPyramidLevelLimit = 14; // levels 0 to 13
// The longest side the levels can number: 257 x 2^13 - 1.
inline constexpr qint32 kPyramidMaxSide = 2105343;

// The largest side a picture may have for level k to be its top level: 257 x 2^k - 1.
constexpr qint64 pyramidLevelLimit(int k) {
    return 257 * (qint64(1) << k) - 1;
}

struct PyramidLevel {
    qint32 width = 0;
    qint32 height = 0;
    qint64 tilesAcross = 0;
    qint64 tilesDown = 0;
    qint64 tilesInLevel = 0;
    qint64 tilesBelow = 0; // in all the levels under this one
};

// The state of one pyramid, filled by computePyramidLevels.
struct PyramidLevelTable {
    qint32 width = 0;
    qint32 height = 0;
    qint32 topLevel = -1; // -1: a picture the levels cannot number
    std::array<PyramidLevel, kPyramidLevelLimit> levels{};
    qint64 total = 0;
    // The highest level built from tiles read back rather than cut from the sections:
    // four below the top (negative when the sections make every level).
    qint32 startLevel = -1;

    bool isValid() const { return topLevel >= 0; }
    bool containsTile(int level, qint64 column, qint64 row) const;
    qint64 tileIndex(int level, qint64 column, qint64 row) const;
    // The tile's size in pixels: 256 x 256 except in the last column and row.
    QSize tileSize(int level, qint64 column, qint64 row) const;
    // "TileGroup{group}/{level}-{column}-{row}.jpg", relative to the pyramid folder.
    QString tileName(int level, qint64 column, qint64 row) const;
    QString tilePath(const QString& folder, int level, qint64 column, qint64 row) const;
};

// Fills `table` for a picture of width x height pixels and returns its top level. A side
// below 1 or a longer side above kPyramidMaxSide cannot be numbered: the table is then
// left empty (topLevel -1) and -1 is returned.
qint32 computePyramidLevels(qint32 width, qint32 height, PyramidLevelTable& table);

} // namespace tessora
