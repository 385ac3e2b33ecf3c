/*
 * Lays out an uncompressed TIFF, or a bare RGB file, at its final length and then lets blocks of
 * pixels be written into it in place. The header path checks the size, builds head and directory
 * in memory, sets the file length and writes the strip arrays last. Every offset follows from
 * width, height and bytes per pixel alone, so the placing functions keep no state and take the
 * picture size again on each call. That size must be the one the header was written with, or rows
 * land in the wrong place.
 */
#include "export/TiffWriter.h"

#include "export/ByteOrder.h"
#include "export/PixelArea.h"
#include "platform/Log.h"

#include <QByteArray>

#include <algorithm>
#include <limits>
#include <vector>

namespace tessora {

namespace {

enum : quint16 { kShort = 3, kLong = 4, kRational = 5, kAscii = 2 };

// The 8-byte head plus these 24 bytes end exactly at kTiffPixelAreaOffset, 32. A longer or shorter
// text would need that offset changed too.
constexpr qint64 kSoftwareBytes = sizeof(kTiffSoftware); // with the NUL
static_assert(kSoftwareBytes == 24);

// Must equal the number of entry() calls in tiffDirectory: the count is written ahead of the
// entries, and both the array offsets and the file size are computed from it.
constexpr int entryCount(int bytesPerPixel) {
    return bytesPerPixel == 4 ? 16 : 15;
}

// The directory and the small value arrays after it, for a directory at `directory`; the
// strip arrays follow them.
QByteArray tiffDirectory(qint64 width, qint64 height, int p, quint32 resolution, quint16 unit,
                         qint64 directory) {
    const int entries = entryCount(p);
    // The directory takes a 2-byte count, 12 bytes per entry and a 4-byte link to the next one.
    // For 10 x 5 RGB it starts at 32 + 150 = 182, so the bit depths are at 368, the resolutions at
    // 374 and 382, the strip offsets at 390 and the strip byte counts at 410.
    const qint64 bitsAt = directory + 2 + 12 * entries + 4;
    const qint64 xResAt = bitsAt + 2 * p;
    const qint64 yResAt = xResAt + 8;
    const qint64 offsetsAt = yResAt + 8;
    const qint64 countsAt = offsetsAt + 4 * height;
    const quint32 rowBytes = quint32(p * width);
    // A single LONG fits in the entry itself, and readers then take it from there.
    const bool oneStrip = height == 1;

    QByteArray out;
    // The value is always written as four little-endian bytes. A SHORT therefore has its two bytes
    // first in the field, where the format expects them.
    const auto entry = [&out](quint16 tag, quint16 type, quint32 count, quint32 value) {
        appendUInt16LE(out, tag);
        appendUInt16LE(out, type);
        appendUInt32LE(out, count);
        appendUInt32LE(out, value);
    };
    const auto sideType = [](qint64 side) { return side > 65535 ? kLong : kShort; };
    appendUInt16LE(out, quint16(entries));
    // TIFF requires entries in ascending tag order, so a new one has to be inserted at its place,
    // not appended.
    entry(256, sideType(width), 1, quint32(width));
    entry(257, sideType(height), 1, quint32(height));
    // Three or four SHORTs take 6 or 8 bytes and don't fit in the 4-byte value field, so the entry
    // holds their offset.
    entry(258, kShort, quint32(p), quint32(bitsAt));
    entry(259, kShort, 1, 1);
    entry(262, kShort, 1, 2);
    // With one row the entry holds the pixel offset itself. writeStripArrays still writes both
    // arrays then, which keeps the file size formula the same for every height.
    entry(273, kLong, quint32(height),
          oneStrip ? quint32(kTiffPixelAreaOffset) : quint32(offsetsAt));
    entry(274, kShort, 1, 1);
    entry(277, kShort, 1, quint32(p));
    entry(278, kShort, 1, 1);
    entry(279, kLong, quint32(height), oneStrip ? rowBytes : quint32(countsAt));
    entry(282, kRational, 1, quint32(xResAt));
    entry(283, kRational, 1, quint32(yResAt));
    entry(284, kShort, 1, 1);
    entry(296, kShort, 1, unit);
    // The value 8 is the file offset of the text, directly behind the head.
    entry(305, kAscii, quint32(kSoftwareBytes), 8);
    if (p == 4) entry(338, kShort, 1, 1); // the fourth sample is associated alpha
    appendUInt32LE(out, 0);               // no further directory

    // These values have to follow in the order and sizes assumed by bitsAt, xResAt and yResAt
    // above.
    for (int i = 0; i < p; ++i)
        appendUInt16LE(out, 8);
    // Two rationals, X then Y, each as resolution / 1.
    for (int i = 0; i < 2; ++i) {
        appendUInt32LE(out, resolution);
        appendUInt32LE(out, 1);
    }
    return out;
}

// StripOffsets then StripByteCounts, one LONG per row, written in pieces.
bool writeStripArrays(ExportFile& file, qint64 at, qint64 width, qint64 height, int p) {
    // Limits the buffer to 65536 x 4 bytes = 256 KiB, however tall the picture is.
    constexpr qint64 kRowsPerPiece = 65536;
    const quint32 rowBytes = quint32(p * width);
    QByteArray piece;
    for (int array = 0; array < 2; ++array) {
        for (qint64 first = 0; first < height; first += kRowsPerPiece) {
            const qint64 last = std::min(height, first + kRowsPerPiece);
            piece.clear();
            for (qint64 row = first; row < last; ++row)
                appendUInt32LE(piece, array == 0 ? quint32(kTiffPixelAreaOffset + row * rowBytes)
                                                 : rowBytes);
            if (!file.writeAt(at, piece.constData(), piece.size())) return false;
            // `at` runs on from the first array into the second, which puts the byte counts at the
            // countsAt offset given in the directory.
            at += piece.size();
        }
    }
    return true;
}

// Refuses an unsuitable size before touching the file. The steps at the end are chained, so the
// first failure skips the rest, and success leaves the file position at the end of the file.
bool writeTiffHeader(ExportFile& file, qint64 width, qint64 height, int p, quint32 resolution,
                     quint16 unit) {
    if (!streamingTiffCanHold(width, height, p)) {
        logMessage(QStringLiteral("writeTiffHeader: a TIFF file of %1 x %2 pixels would reach 4 "
                                  "GiB or has no pixels")
                       .arg(width)
                       .arg(height));
        return false;
    }
    const qint64 directory = kTiffPixelAreaOffset + qint64(p) * width * height;
    QByteArray head;
    head.append("II", 2);
    appendUInt16LE(head, 42);
    appendUInt32LE(head, quint32(directory));
    head.append(kTiffSoftware, kSoftwareBytes);
    const QByteArray tail = tiffDirectory(width, height, p, resolution, unit, directory);
    const qint64 end = streamingTiffFileSize(width, height, p);
    // The final length first, so that the pixel area reads as zero and costs no disk.
    return file.setLength(end) && file.writeAt(0, head.constData(), head.size()) &&
           file.writeAt(directory, tail.constData(), tail.size()) &&
           writeStripArrays(file, directory + tail.size(), width, height, p) && file.seek(end);
}

// The block's colour as packed RGB rows, only the clipped part.
std::vector<quint8> packedRgb(const RgbaBlock& block, const BlockClip& clip) {
    // The result has no row padding, so its stride is columns x 3, which placeRgb passes on. Clip
    // rows and columns count within the block, not within the picture.
    const qint64 columns = clip.columns();
    const qint64 rows = clip.lastRow - clip.firstRow;
    std::vector<quint8> out(size_t(columns * rows * 3));
    quint8* o = out.data();
    for (qint64 r = clip.firstRow; r < clip.lastRow; ++r) {
        const quint8* in = block.row(int(r)) + clip.firstColumn * 4;
        for (qint64 c = 0; c < columns; ++c, in += 4, o += 3) {
            o[0] = in[0];
            o[1] = in[1];
            o[2] = in[2];
        }
    }
    return out;
}

// Serves both the TIFF and the raw file, which differ only in `base`, the offset of the first
// pixel. A block without pixels, or one wholly outside the picture, writes nothing and returns
// whether the file is still good, so an earlier failure is still reported.
bool placeRgb(ExportFile& file, qint64 base, qint64 width, qint64 height, qint64 x, qint64 y,
              const RgbaBlock& block) {
    if (!block.pixels) return !file.failed();
    const BlockClip clip = clipBlock(width, height, x, y, block.width, block.height);
    if (clip.isEmpty()) return !file.failed();
    const std::vector<quint8> rgb = packedRgb(block, clip);
    const PixelArea area{base, width, height, 3};
    // Adding the clip start turns block positions into picture positions: a block at x = -3 whose
    // first visible column is 3 lands in column 0.
    return writeAreaRows(file, area, x + clip.firstColumn, y + clip.firstRow, clip.columns(),
                         clip.lastRow - clip.firstRow, rgb.data(), qsizetype(clip.columns() * 3));
}

} // namespace

qint64 streamingTiffFileSize(qint64 width, qint64 height, int bytesPerPixel) {
    const int p = bytesPerPixel;
    // Has to agree with what tiffDirectory and writeStripArrays write. The 16 bytes are the two
    // rationals, and 8 x height is one offset and one byte count per row. For 10 x 5 RGB the sum
    // is 32 + 150 + 2 + 180 + 4 + 6 + 16 + 40 = 430.
    return kTiffPixelAreaOffset + qint64(p) * width * height + 2 + 12 * entryCount(p) + 4 + 2 * p +
           16 + 8 * height;
}

bool streamingTiffCanHold(qint64 width, qint64 height, int bytesPerPixel) {
    if (width < 1 || height < 1 || (bytesPerPixel != 3 && bytesPerPixel != 4)) return false;
    // Both sides are far below 4 GiB when the file is, so the product cannot overflow.
    if (width > std::numeric_limits<quint32>::max() || height > std::numeric_limits<quint32>::max())
        return false;
    return streamingTiffFileSize(width, height, bytesPerPixel) <=
           qint64(std::numeric_limits<quint32>::max());
}

bool writeRgbTiffHeader(ExportFile& file, qint64 width, qint64 height, quint32 resolution,
                        quint16 unit) {
    return writeTiffHeader(file, width, height, 3, resolution, unit);
}

bool writeRgbaTiffHeader(ExportFile& file, qint64 width, qint64 height, quint32 resolution,
                         quint16 unit) {
    return writeTiffHeader(file, width, height, 4, resolution, unit);
}

bool fillRgbTiffRect(ExportFile& file, qint64 width, qint64 height, qint64 x, qint64 y, qint64 w,
                     qint64 h, quint8 red, quint8 green, quint8 blue) {
    const quint8 pixel[3] = {red, green, blue};
    return fillAreaRect(file, PixelArea{kTiffPixelAreaOffset, width, height, 3}, x, y, w, h, pixel);
}

bool placeTileInRgbTiff(ExportFile& file, qint64 width, qint64 height, qint64 x, qint64 y,
                        const RgbaBlock& block) {
    return placeRgb(file, kTiffPixelAreaOffset, width, height, x, y, block);
}

// The block already has four bytes a pixel, so no packed copy is made: writeAreaRows gets a
// pointer to the first visible pixel and the block's own row stride.
bool placeTileInRgbaTiff(ExportFile& file, qint64 width, qint64 height, qint64 x, qint64 y,
                         const RgbaBlock& block) {
    if (!block.pixels) return !file.failed();
    const BlockClip clip = clipBlock(width, height, x, y, block.width, block.height);
    if (clip.isEmpty()) return !file.failed();
    const PixelArea area{kTiffPixelAreaOffset, width, height, 4};
    return writeAreaRows(file, area, x + clip.firstColumn, y + clip.firstRow, clip.columns(),
                         clip.lastRow - clip.firstRow,
                         block.row(int(clip.firstRow)) + clip.firstColumn * 4, block.bytesPerRow);
}

bool reserveRawRgbFile(ExportFile& file, qint64 width, qint64 height) {
    // Dividing the limit instead of multiplying the sides keeps the test itself from overflowing.
    // The height test comes first so that the division never sees zero.
    if (width < 1 || height < 1 || width > std::numeric_limits<qint64>::max() / 3 / height) {
        logMessage(QStringLiteral("reserveRawRgbFile: refused a size of %1 x %2 pixels")
                       .arg(width)
                       .arg(height));
        return false;
    }
    return file.setLength(3 * width * height);
}

bool placeTileInRawRgb(ExportFile& file, qint64 width, qint64 height, qint64 x, qint64 y,
                       const RgbaBlock& block) {
    // The raw file has no head, so its pixels start at offset 0.
    return placeRgb(file, 0, width, height, x, y, block);
}

} // namespace tessora
