#pragma once

#include <QtGlobal>

#include <algorithm>

// What the export hands its file writers, and the one clipping rule they share.

namespace tessora {

// A rendered block of pixels: 4 bytes a pixel in the order R, G, B, A, colour
// premultiplied by alpha, rows from the top, each row `bytesPerRow` bytes apart.
struct RgbaBlock {
    const quint8* pixels = nullptr;
    int width = 0;
    int height = 0;
    qsizetype bytesPerRow = 0;

    const quint8* row(int i) const { return pixels + qsizetype(i) * bytesPerRow; }
};

// The part of a bw x bh block whose top-left pixel goes to column x, row y (rows from the
// top; x and y may be negative) that lies on a width x height picture: block columns
// [firstColumn, lastColumn) and rows [firstRow, lastRow). Block row i lands on picture
// row y + i at column x + firstColumn.
struct BlockClip {
    qint64 firstColumn = 0;
    qint64 lastColumn = 0;
    qint64 firstRow = 0;
    qint64 lastRow = 0;

    bool isEmpty() const { return lastColumn <= firstColumn || lastRow <= firstRow; }
    qint64 columns() const { return lastColumn - firstColumn; }
};

inline BlockClip clipBlock(qint64 width, qint64 height, qint64 x, qint64 y, qint64 bw, qint64 bh) {
    return {std::max<qint64>(0, -x), std::min<qint64>(bw, width - x), std::max<qint64>(0, -y),
            std::min<qint64>(bh, height - y)};
}

} // namespace tessora
