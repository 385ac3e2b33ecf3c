#pragma once

#include "export/ExportFile.h"
#include "export/SectionBlock.h"

#include <QByteArray>

#include <QtGlobal>

// The flat large-document Photoshop file: a 44-byte big-endian header (signature "8BPS",
// version 2, 3 channels, 8 bits, RGB, no colour mode data, resources or layers, raw
// data), then the red, green and blue planes, W x H bytes each, rows from the top. The
// file is laid out whole first and then receives the rendered sections at their places.
// The pixel at column x, row y of plane k lies at 44 + k W H + y W + x.
//
// Every writer returns false when the file failed (the file keeps the reason) or, for
// the header, when the format cannot hold the picture; nothing is written then.

namespace tessora {

inline constexpr qint64 kFlatPsbHeaderBytes = 44;
// The largest side the large document format takes.
inline constexpr qint64 kFlatPsbMaxSide = 300000;

// The 34 bytes both Photoshop forms start with: signature, `version` (1 for the layered
// document, 2 for the large format), 3 channels of 8 bits, RGB, no colour mode data and
// no image resources.
void appendPsdFileHeader(QByteArray& out, quint16 version, qint64 width, qint64 height);

qint64 flatPsbFileSize(qint64 width, qint64 height);
bool flatPsbCanHold(qint64 width, qint64 height);

// Writes the header at the start of the empty file and sets its final length (the planes
// read as zero). Returns the offset of the image data, 44, or 0 on failure.
qint64 writeFlatPsbHeader(ExportFile& file, qint64 width, qint64 height);

// Fills the rectangle (x, y, w, h), clipped, with red in the red plane, green in the green
// and blue in the blue.
bool fillFlatPsbRect(ExportFile& file, qint64 width, qint64 height, qint64 x, qint64 y, qint64 w,
                     qint64 h, quint8 red, quint8 green, quint8 blue);

// Writes the block's red, green and blue into the three planes with its top-left pixel at
// column x, row y (either may be negative), clipped; alpha is dropped, colour bytes go
// out as they are.
bool placeTileInFlatPsb(ExportFile& file, qint64 width, qint64 height, qint64 x, qint64 y,
                        const RgbaBlock& block);

// The same into the red, green and blue planes of any Photoshop file, the red plane
// starting at `planesOffset` (the layered document's composite image lies after its
// layers).
bool placeBlockInPsdPlanes(ExportFile& file, qint64 planesOffset, qint64 width, qint64 height,
                           qint64 x, qint64 y, const RgbaBlock& block);

} // namespace tessora
