/*
 * Works out the size and tile count of every level and derives each tile's number, size and file
 * name from them. The table is filled in one call, first from the top down for the sizes, then
 * from level 0 up for the running tile count; the member functions only read it. Of these, only
 * the containment test checks its arguments, so a position that may be off the grid has to pass
 * that first.
 */
#include "export/ZoomPyramidLevels.h"

#include <algorithm>

namespace tessora {

namespace {

// Rounds up, so a started tile counts: 256 pixels need one tile, 257 need two.
qint64 tilesFor(qint64 side) {
    return (side + kPyramidTileSide - 1) / kPyramidTileSide;
}

} // namespace

qint32 computePyramidLevels(qint32 width, qint32 height, PyramidLevelTable& table) {
    table = PyramidLevelTable{};
    if (width < 1 || height < 1 || std::max(width, height) > kPyramidMaxSide) return -1;
    table.width = width;
    table.height = height;

    const qint32 longer = std::max(width, height);
    qint32 top = 0;
    if (longer > kPyramidTileSide) {
        top = 1;
        // A longer side of 5000 is above the limit 4111 for level 4 and within 8223 for level 5,
        // so the top level is 5. Halved five times it becomes 156, which fits one tile.
        while (longer > pyramidLevelLimit(top))
            ++top;
    }
    table.topLevel = top;

    qint32 w = width;
    qint32 h = height;
    for (int level = top; level >= 0; --level) {
        PyramidLevel& l = table.levels[size_t(level)];
        l.width = w;
        l.height = h;
        l.tilesAcross = tilesFor(w);
        l.tilesDown = tilesFor(h);
        l.tilesInLevel = l.tilesAcross * l.tilesDown;
        w /= 2;
        h /= 2;
    }
    // Goes upwards because each level's first tile number is the sum of the tiles in all smaller
    // levels.
    for (int level = 0; level <= top; ++level) {
        PyramidLevel& l = table.levels[size_t(level)];
        l.tilesBelow = table.total;
        table.total += l.tilesInLevel;
    }
    table.startLevel = top - 4;
    return top;
}

bool PyramidLevelTable::containsTile(int level, qint64 column, qint64 row) const {
    if (level < 0 || level > topLevel) return false;
    const PyramidLevel& l = levels[size_t(level)];
    return column >= 0 && row >= 0 && column < l.tilesAcross && row < l.tilesDown;
}

// For 5000 x 3000 pixels, 84 tiles lie below the top level, which is 20 tiles across. Column 2 of
// row 9 there has number 84 + 180 + 2 = 266 and so goes into "TileGroup1".
qint64 PyramidLevelTable::tileIndex(int level, qint64 column, qint64 row) const {
    const PyramidLevel& l = levels[size_t(level)];
    return l.tilesBelow + row * l.tilesAcross + column;
}

// In that picture the last top-level column, 19, is 5000 - 4864 = 136 pixels wide.
QSize PyramidLevelTable::tileSize(int level, qint64 column, qint64 row) const {
    const PyramidLevel& l = levels[size_t(level)];
    return {int(std::min<qint64>(kPyramidTileSide, l.width - column * kPyramidTileSide)),
            int(std::min<qint64>(kPyramidTileSide, l.height - row * kPyramidTileSide))};
}

QString PyramidLevelTable::tileName(int level, qint64 column, qint64 row) const {
    return QStringLiteral("TileGroup%1/%2-%3-%4.jpg")
        .arg(tileIndex(level, column, row) / kPyramidTilesPerGroup)
        .arg(level)
        .arg(column)
        .arg(row);
}

QString PyramidLevelTable::tilePath(const QString& folder, int level, qint64 column,
                                    qint64 row) const {
    return folder + QLatin1Char('/') + tileName(level, column, row);
}

} // namespace tessora
