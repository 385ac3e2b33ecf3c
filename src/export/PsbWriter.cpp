/*
 * Writes flat large-format Photoshop files and holds the header and plane code that the layered
 * writer shares. Colour is stored as separate red, green and blue planes, so each fill or block is
 * split into three one-byte-a-pixel areas and passed on to the PixelArea functions.
 * writeFlatPsbHeader comes first, as it sizes the file that fills and blocks are then placed in.
 */
#include "export/PsbWriter.h"

#include "export/ByteOrder.h"
#include "export/PixelArea.h"
#include "platform/Log.h"

#include <QByteArray>

#include <vector>

namespace tessora {

namespace {

// Planes follow each other without gaps: at 100 x 50 pixels, plane 2 starts 10000 bytes after the
// base.
PixelArea plane(qint64 width, qint64 height, int k, qint64 base = kFlatPsbHeaderBytes) {
    return {base + qint64(k) * width * height, width, height, 1};
}

} // namespace

// Appends 34 bytes for either version, with the height before the width. What follows differs: the
// next length has 8 bytes in version 2 and 4 in version 1.
void appendPsdFileHeader(QByteArray& out, quint16 version, qint64 width, qint64 height) {
    appendFourCC(out, "8BPS");
    appendUInt16BE(out, version);
    out.append(6, '\0');
    appendUInt16BE(out, 3);
    appendUInt32BE(out, quint32(height));
    appendUInt32BE(out, quint32(width));
    appendUInt16BE(out, 8);
    appendUInt16BE(out, 3); // RGB
    appendUInt32BE(out, 0); // colour mode data
    appendUInt32BE(out, 0); // image resources
}

qint64 flatPsbFileSize(qint64 width, qint64 height) {
    return kFlatPsbHeaderBytes + 3 * width * height;
}

bool flatPsbCanHold(qint64 width, qint64 height) {
    return width >= 1 && height >= 1 && width <= kFlatPsbMaxSide && height <= kFlatPsbMaxSide;
}

// Returns 0 on refusal or a failed write, else the header's size, with the file positioned at the
// first plane.
qint64 writeFlatPsbHeader(ExportFile& file, qint64 width, qint64 height) {
    if (!flatPsbCanHold(width, height)) {
        logMessage(QStringLiteral("writeFlatPsbHeader: a PSB file can not hold %1 x %2 pixels")
                       .arg(width)
                       .arg(height));
        return 0;
    }
    QByteArray head;
    appendPsdFileHeader(head, 2, width, height); // the large document format
    appendUInt64BE(head, 0); // layer and mask information, 8 bytes long in this format
    appendUInt16BE(head, 0); // raw image data
    Q_ASSERT(head.size() == kFlatPsbHeaderBytes);
    if (!file.setLength(flatPsbFileSize(width, height)) ||
        !file.writeAt(0, head.constData(), head.size()) || !file.seek(kFlatPsbHeaderBytes))
        return 0;
    return kFlatPsbHeaderBytes;
}

bool fillFlatPsbRect(ExportFile& file, qint64 width, qint64 height, qint64 x, qint64 y, qint64 w,
                     qint64 h, quint8 red, quint8 green, quint8 blue) {
    const quint8 values[3] = {red, green, blue};
    for (int k = 0; k < 3; ++k)
        if (!fillAreaRect(file, plane(width, height, k), x, y, w, h, &values[k])) return false;
    return true;
}

bool placeTileInFlatPsb(ExportFile& file, qint64 width, qint64 height, qint64 x, qint64 y,
                        const RgbaBlock& block) {
    return placeBlockInPsdPlanes(file, kFlatPsbHeaderBytes, width, height, x, y, block);
}

bool placeBlockInPsdPlanes(ExportFile& file, qint64 planesOffset, qint64 width, qint64 height,
                           qint64 x, qint64 y, const RgbaBlock& block) {
    // Nothing to draw still reports an earlier failure of the file, so a caller polling the result
    // does not miss it.
    if (!block.pixels) return !file.failed();
    const BlockClip clip = clipBlock(width, height, x, y, block.width, block.height);
    if (clip.isEmpty()) return !file.failed();
    const qint64 columns = clip.columns();
    const qint64 rows = clip.lastRow - clip.firstRow;
    std::vector<quint8> bytes(size_t(columns * rows));
    for (int k = 0; k < 3; ++k) {
        quint8* o = bytes.data();
        for (qint64 r = clip.firstRow; r < clip.lastRow; ++r) {
            // Source pixels are four bytes wide: starting at byte k and stepping by 4 picks one
            // colour, and the fourth byte is never read.
            const quint8* in = block.row(int(r)) + clip.firstColumn * 4 + k;
            for (qint64 c = 0; c < columns; ++c, in += 4)
                *o++ = *in;
        }
        if (!writeAreaRows(file, plane(width, height, k, planesOffset), x + clip.firstColumn,
                           y + clip.firstRow, columns, rows, bytes.data(), qsizetype(columns)))
            return false;
    }
    return true;
}

} // namespace tessora
