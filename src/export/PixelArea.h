#pragma once

#include "export/ExportFile.h"
#include "export/SectionBlock.h"

#include <QtGlobal>

// The pixel area of an uncompressed file: `height` rows of `width` pixels of
// `pixelBytes` bytes each, no padding, starting at byte `base`. The TIFF, raw and
// Photoshop writers place blocks into such areas (a Photoshop plane is one with one byte
// a pixel).

namespace tessora {

struct PixelArea {
    qint64 base = 0;
    qint64 width = 0;
    qint64 height = 0;
    int pixelBytes = 0;

    qint64 offsetOf(qint64 column, qint64 row) const {
        return base + (row * width + column) * pixelBytes;
    }
};

// Writes `rowCount` rows of packed pixels to the area, the first at (column, row); the
// source rows are `stride` bytes apart and hold `columns` pixels each. Rows that are
// contiguous in the file go out in one write.
bool writeAreaRows(ExportFile& file, const PixelArea& area, qint64 column, qint64 row,
                   qint64 columns, qint64 rowCount, const quint8* rows, qsizetype stride);

// Fills the rectangle (x, y, w, h) of the area, clipped to it, with copies of one
// pixel's `area.pixelBytes` bytes.
bool fillAreaRect(ExportFile& file, const PixelArea& area, qint64 x, qint64 y, qint64 w, qint64 h,
                  const quint8* pixel);

} // namespace tessora
