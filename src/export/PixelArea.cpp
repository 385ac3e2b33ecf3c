/*
 * Writes rows of packed pixels into a rectangle of an uncompressed pixel area, either from a
 * caller's buffer or as one repeated pixel. fillAreaRect clips its rectangle and hands the rest to
 * writeAreaRows, which does not clip, so other callers must do so first.
 */
#include "export/PixelArea.h"

#include <algorithm>
#include <vector>

namespace tessora {

namespace {
// Large fills go out in pieces of about this size.
constexpr qint64 kFillChunkBytes = qint64(4) << 20;
} // namespace

bool writeAreaRows(ExportFile& file, const PixelArea& area, qint64 column, qint64 row,
                   qint64 columns, qint64 rowCount, const quint8* rows, qsizetype stride) {
    if (columns <= 0 || rowCount <= 0) return true;
    const qint64 rowBytes = columns * area.pixelBytes;
    // Only full-width rows without gaps in the source are contiguous on both sides; otherwise each
    // row needs its own write.
    if (column == 0 && columns == area.width && stride == rowBytes)
        return file.writeAt(area.offsetOf(0, row), rows, rowBytes * rowCount);
    for (qint64 i = 0; i < rowCount; ++i)
        if (!file.writeAt(area.offsetOf(column, row + i), rows + i * stride, rowBytes))
            return false;
    return true;
}

bool fillAreaRect(ExportFile& file, const PixelArea& area, qint64 x, qint64 y, qint64 w, qint64 h,
                  const quint8* pixel) {
    const BlockClip clip = clipBlock(area.width, area.height, x, y, w, h);
    if (clip.isEmpty()) return true;
    const qint64 columns = clip.columns();
    const qint64 rowBytes = columns * area.pixelBytes;
    // The clip counts from the rectangle's corner, so x and y are added back to get positions in
    // the area.
    const qint64 firstRow = y + clip.firstRow;
    const qint64 rowCount = clip.lastRow - clip.firstRow;
    // Full-width rows are contiguous: several of them per write.
    const bool contiguous = columns == area.width;
    // With 3000 bytes a row, 4194304 / 3000 gives 1398 rows a write. The lower bound of 1 keeps
    // the loop moving when one row exceeds the chunk.
    const qint64 rowsPerWrite =
        contiguous ? std::clamp<qint64>(kFillChunkBytes / rowBytes, 1, rowCount) : 1;
    std::vector<quint8> buffer(size_t(rowBytes * rowsPerWrite));
    for (size_t i = 0; i < buffer.size(); i += size_t(area.pixelBytes))
        std::copy(pixel, pixel + area.pixelBytes, buffer.begin() + qsizetype(i));
    for (qint64 done = 0; done < rowCount; done += rowsPerWrite) {
        const qint64 count = std::min(rowsPerWrite, rowCount - done);
        if (!writeAreaRows(file, area, x + clip.firstColumn, firstRow + done, columns, count,
                           buffer.data(), qsizetype(rowBytes)))
            return false;
    }
    return true;
}

} // namespace tessora
