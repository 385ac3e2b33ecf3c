/*
 * Cuts rendered sections into JPEG tiles and makes the remaining levels from the tiles already
 * written. Both kinds of work run as jobs on one queue, and each tile ends in the same writing
 * step, which adds to one of two atomic counters. All sections have to be handed over before the
 * lower levels are built, since those begin by reading the coarsest tiles the sections left. The
 * jobs hold a plain pointer to the writer, so it must outlive them.
 */
#include "export/ZoomPyramidFunctions.h"

#include <algorithm>
#include <utility>

namespace tessora {

namespace {

constexpr int kSectionTiles = kPyramidSectionSide / kPyramidTileSide; // 8 across and down

} // namespace

ZoomPyramidWriter::ZoomPyramidWriter(const PyramidLevelTable& table, QString folder, int quality,
                                     int threads)
    : table_(table), folder_(std::move(folder)), quality_(quality), queue_(threads) {}

// Jobs still under way use the table, the folder name and the counters, so they have to end before
// any member is destroyed.
ZoomPyramidWriter::~ZoomPyramidWriter() {
    queue_.wait();
}

void ZoomPyramidWriter::waitForTiles() {
    queue_.wait();
}

// Runs on several workers at once. A position outside the level or an empty region is dropped
// without being counted as written or failed.
void ZoomPyramidWriter::writeTile(const ArgbBitmap& pixels, const QRect& region, int level,
                                  qint64 column, qint64 row) {
    if (!table_.containsTile(level, column, row) || region.isEmpty()) return;
    if (writeJpegFile(pixels, region, table_.tilePath(folder_, level, column, row), quality_,
                      QStringLiteral("writeJPEGTile")))
        ++written_;
    else
        ++failed_;
}

// The tiles at the right and bottom edges are clipped to the part: one 600 pixels wide gives tiles
// of 256, 256 and 88.
void ZoomPyramidWriter::writeTilesOf(const ArgbBitmap& levelPart, int level, qint64 firstColumn,
                                     qint64 firstRow) {
    const QRect part(QPoint(0, 0), levelPart.size());
    for (int r = 0; r * kPyramidTileSide < levelPart.height(); ++r)
        for (int c = 0; c * kPyramidTileSide < levelPart.width(); ++c)
            writeTile(levelPart,
                      QRect(c * kPyramidTileSide, r * kPyramidTileSide, kPyramidTileSide,
                            kPyramidTileSide)
                          .intersected(part),
                      level, firstColumn + c, firstRow + r);
}

void ZoomPyramidWriter::writeTopLevelTilesForSection(const ArgbBitmap& section,
                                                     qint64 sectionColumn, qint64 sectionRow) {
    if (!table_.isValid() || section.isNull() || sectionColumn < 0 || sectionRow < 0) return;
    const qint64 x0 = sectionColumn * kPyramidSectionSide;
    const qint64 y0 = sectionRow * kPyramidSectionSide;
    if (x0 >= table_.width || y0 >= table_.height) return;
    // The smallest of three bounds wins: what the bitmap holds, one section side, and what is left
    // of the picture from this corner.
    const int width =
        int(std::min<qint64>({section.width(), kPyramidSectionSide, table_.width - x0}));
    const int height =
        int(std::min<qint64>({section.height(), kPyramidSectionSide, table_.height - y0}));
    const QRect used(0, 0, width, height);
    const int top = table_.topLevel;

    // The top level's tiles are encoded straight from the section's rows, each on a
    // worker; the bitmap is shared with them, not copied.
    for (int r = 0; r < kSectionTiles; ++r)
        for (int c = 0; c < kSectionTiles; ++c) {
            // In a clipped section, the grid places beyond the used area come out empty here and
            // are skipped. With 904 used columns, only the first four of the eight tiles across
            // remain.
            const QRect region = QRect(c * kPyramidTileSide, r * kPyramidTileSide, kPyramidTileSide,
                                       kPyramidTileSide)
                                     .intersected(used);
            if (region.isEmpty()) continue;
            // Everything is captured by value because the job may run after this method has
            // returned. Section column 1 covers the top-level columns 8 to 15.
            queue_.submit([this, section, region, top, column = sectionColumn * kSectionTiles + c,
                           row = sectionRow * kSectionTiles + r] {
                writeTile(section, region, top, column, row);
            });
        }

    // The three levels below, halving the section step by step: 4 x 4, 2 x 2 and 1 tile.
    if (top < 1) return;
    // One job makes all three levels, since each halving starts from the result of the one before.
    queue_.submit([this, section, used, top, sectionColumn, sectionRow] {
        // Pixels beyond the used area must go before halving, or they would end up in the edge
        // tiles of the coarser levels. A section that fits exactly is shared instead of copied.
        ArgbBitmap part = used.size() == section.size()
                              ? section
                              : ArgbBitmap::adopt(section.qImage().copy(used));
        // A small picture runs out of levels early: with top level 2, only levels 1 and 0 are
        // made.
        for (int k = 1; k <= 3 && top - k >= 0; ++k) {
            part = halveArgb(part);
            if (part.isNull()) return;
            // This is 4, 2 and then 1, and it also scales the position: at k = 2, section column 3
            // starts at tile column 6.
            const int tilesAcross = kSectionTiles >> k;
            writeTilesOf(part, top - k, sectionColumn * tilesAcross, sectionRow * tilesAcross);
        }
    });
}

void ZoomPyramidWriter::buildTileFromChildren(int level, qint64 column, qint64 row) {
    const QSize size = table_.tileSize(level, column, row);
    // Each child, halved, fills its quarter; the odd last pixel of a narrow child falls
    // away exactly as the level's own size drops it. A quarter whose child cannot be read
    // stays black (the child's own failure was counted when it was written).
    ArgbBitmap tile = ArgbBitmap::create(size.width(), size.height());
    constexpr int half = kPyramidTileSide / 2;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            // Tile (3, 1) is put together from columns 6 and 7 of rows 2 and 3 one level up.
            const qint64 childColumn = 2 * column + dx;
            const qint64 childRow = 2 * row + dy;
            // A child can exist without having a place in this tile. A level 257 pixels wide has a
            // second column of one pixel, but the level below is 128 wide, so the quarter starting
            // at 128 lies outside it.
            if (dx * half >= size.width() || dy * half >= size.height() ||
                !table_.containsTile(level + 1, childColumn, childRow))
                continue;
            const std::optional<ArgbBitmap> child =
                readJpegTile(table_.tilePath(folder_, level + 1, childColumn, childRow),
                             table_.tileSize(level + 1, childColumn, childRow),
                             QStringLiteral("buildLowerPyramidLevels"));
            if (child) halveArgbInto(*child, tile, QPoint(dx * half, dy * half));
        }
    writeTile(tile, QRect(QPoint(0, 0), size), level, column, row);
}

void ZoomPyramidWriter::buildLowerPyramidLevels() {
    // The start level reads the coarsest tiles cut from the sections, so those must be on disk
    // first.
    queue_.wait();
    // With top level 6 the sections make levels 6 to 3, and this loop makes 2, 1 and 0. A negative
    // start level skips it entirely.
    for (int level = table_.startLevel; level >= 0; --level) {
        const PyramidLevel& l = table_.levels[size_t(level)];
        for (qint64 row = 0; row < l.tilesDown; ++row)
            for (qint64 column = 0; column < l.tilesAcross; ++column)
                queue_.submit(
                    [this, level, column, row] { buildTileFromChildren(level, column, row); });
        // The next level reads this one's files.
        queue_.wait();
    }
}

} // namespace tessora
