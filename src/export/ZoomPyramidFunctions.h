#pragma once

#include "export/ZoomPyramidLevels.h"
#include "export/ZoomPyramidQueue.h"
#include "export/ZoomPyramidTiles.h"
#include "pictures/ArgbBitmap.h"

#include <QString>

#include <atomic>

// Writes the tiles of one zoomable pyramid. The export renders the picture in sections of
// 2048 x 2048 pixels and hands each of them here at once: the four finest levels are cut
// from the section while it is in memory (a section is 8 x 8 tiles of the top level, 4 x 4
// of the next, 2 x 2 and 1), and the coarser levels are built at the end from the tiles
// already on disk, four children to a tile, so no level is ever held whole.
//
// Tiles are encoded and written on the worker threads of a bounded queue. Every tile's
// pixels depend only on the picture, so the files are the same whatever the number of
// threads. A tile that cannot be written is logged and counted; the pyramid goes on.

namespace tessora {

inline constexpr int kPyramidSectionSide = 2048;
inline constexpr int kPyramidJpegQuality = 80;

class ZoomPyramidWriter {
public:
    // `table` comes from computePyramidLevels and must be valid. `threads` as for
    // ZoomPyramidQueue (0: one per hardware thread, 1: everything on the calling thread).
    ZoomPyramidWriter(const PyramidLevelTable& table, QString folder,
                      int quality = kPyramidJpegQuality, int threads = 0);
    ~ZoomPyramidWriter(); // waits for the tiles under way
    ZoomPyramidWriter(const ZoomPyramidWriter&) = delete;
    ZoomPyramidWriter& operator=(const ZoomPyramidWriter&) = delete;

    // Cuts the section at section column `sectionColumn` and row `sectionRow` (2048-pixel
    // steps, row 0 at the top of the picture) into its tiles of the top level and the
    // three levels below. The section holds the picture's pixels at full size from the
    // section's corner; whatever lies beyond the picture or beyond 2048 pixels is left
    // out. Returns once the tiles are queued; the section may then be reused.
    void writeTopLevelTilesForSection(const ArgbBitmap& section, qint64 sectionColumn,
                                      qint64 sectionRow);

    // Builds every level from the start level down to 0, each tile from the four tiles of
    // the level above it, level by level; waits for the sections' tiles first. Does
    // nothing when the sections make every level.
    void buildLowerPyramidLevels();

    // Returns once every tile queued so far is on disk (or has failed).
    void waitForTiles();

    qint64 tilesWritten() const { return written_.load(); }
    qint64 tilesFailed() const { return failed_.load(); }

private:
    // Writes `region` of `pixels` as the tile of the level, column and row.
    void writeTile(const ArgbBitmap& pixels, const QRect& region, int level, qint64 column,
                   qint64 row);
    // Cuts a part of a level, whose top-left tile is (firstColumn, firstRow), into tiles.
    void writeTilesOf(const ArgbBitmap& levelPart, int level, qint64 firstColumn, qint64 firstRow);
    void buildTileFromChildren(int level, qint64 column, qint64 row);

    PyramidLevelTable table_;
    QString folder_;
    int quality_;
    std::atomic<qint64> written_{0};
    std::atomic<qint64> failed_{0};
    ZoomPyramidQueue queue_; // last: its threads stop before the members above go
};

} // namespace tessora
