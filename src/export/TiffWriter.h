#pragma once

#include "export/ExportFile.h"
#include "export/SectionBlock.h"

#include <QtGlobal>

// Streaming writers of uncompressed little-endian TIFF files (RGB, or RGBA with
// associated alpha) and of the headerless raw RGB file that becomes a JPEG. A header
// writer lays out the whole file at once: an 8-byte head and the Software text, the
// pixel area at its final size (zero), then the directory and its value arrays. The
// rendered sections then go straight into the pixel area, row by row, clipped to the
// picture, so the picture is never held whole in memory.
//
// Layout: "II", 42, the directory offset 32 + D, the Software text with its NUL at 8;
// pixels from 32 (D = P x W x H bytes, P = 3 or 4, one strip per row, rows from the top);
// the directory right after the pixels, even at an odd offset; then BitsPerSample,
// XResolution, YResolution, StripOffsets and StripByteCounts. The RGB directory has 15
// entries, the RGBA one a 16th, ExtraSamples = associated alpha. ImageWidth and
// ImageLength are SHORT up to 65535 and LONG above.
//
// Every writer returns false when the file failed (the file keeps the reason) or, for
// the header writers, when the picture cannot be described; nothing is written then.

namespace tessora {

// "Tessora mosaic exporter", stored with its terminating NUL at offset 8.
inline constexpr char kTiffSoftware[] = "Tessora mosaic exporter";
inline constexpr qint64 kTiffPixelAreaOffset = 32;

// The file's size for a width x height picture of `bytesPerPixel` (3 or 4) bytes a pixel.
qint64 streamingTiffFileSize(qint64 width, qint64 height, int bytesPerPixel);
// True when the picture has a size of at least 1 x 1 and its file stays below 4 GiB, the
// limit of the format's 32-bit offsets.
bool streamingTiffCanHold(qint64 width, qint64 height, int bytesPerPixel);

// The whole TIFF skeleton with a zero pixel area; the file must be empty. `resolution`
// is the pixels per unit of both axes, `unit` the ResolutionUnit value.
bool writeRgbTiffHeader(ExportFile& file, qint64 width, qint64 height, quint32 resolution,
                        quint16 unit);
bool writeRgbaTiffHeader(ExportFile& file, qint64 width, qint64 height, quint32 resolution,
                         quint16 unit);

// Fills the rectangle (x, y, w, h) of the RGB pixel area, clipped, with one colour.
bool fillRgbTiffRect(ExportFile& file, qint64 width, qint64 height, qint64 x, qint64 y, qint64 w,
                     qint64 h, quint8 red, quint8 green, quint8 blue);

// Writes the block with its top-left pixel at column x, row y (rows from the top; x and
// y may be negative), clipped to the picture. The RGB forms drop alpha; the RGBA form
// copies the four bytes as they are.
bool placeTileInRgbTiff(ExportFile& file, qint64 width, qint64 height, qint64 x, qint64 y,
                        const RgbaBlock& block);
bool placeTileInRgbaTiff(ExportFile& file, qint64 width, qint64 height, qint64 x, qint64 y,
                         const RgbaBlock& block);

// The raw file: exactly 3 x W x H bytes of RGB rows from the top, nothing else.
bool reserveRawRgbFile(ExportFile& file, qint64 width, qint64 height);
bool placeTileInRawRgb(ExportFile& file, qint64 width, qint64 height, qint64 x, qint64 y,
                       const RgbaBlock& block);

} // namespace tessora
