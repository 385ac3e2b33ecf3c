#pragma once

#include "export/ExportFile.h"

#include <QtGlobal>

#include <functional>

namespace tessora {

// The largest side a JPEG file can have.
inline constexpr qint64 kJpegMaxSide = 65500;
// The quality of exported JPEG files: photographic, for print.
inline constexpr int kExportJpegQuality = 90;

// Encodes the raw RGB file `raw` (width x height pixels, 3 bytes each, rows from the top)
// as a baseline JPEG written to `out` from its start. `stopRequested` (may be empty) is
// polled between row bands; a stop or any failure gives false (a failure's reason stays
// with the file that failed, or is logged).
bool encodeRawRgbAsJpeg(ExportFile& raw, qint64 width, qint64 height, ExportFile& out, int quality,
                        const std::function<bool()>& stopRequested = {});

} // namespace tessora
