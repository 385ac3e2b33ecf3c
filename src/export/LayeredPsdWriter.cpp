/*
 * Works out where each part of a layered Photoshop document lies and writes the head, the layer
 * planes and the composite there. Rectangles from psdLayerRectForTile go into LayeredPsdLayout,
 * which sums record and channel sizes into offsets. layeredPsdRefusal has to accept the layout
 * before anything is written, because the head narrows counts and lengths to 16 and 32 bits
 * unchecked. Once beginLayeredPsd has sized the file, layers and composite blocks can go out in
 * any order, as each write carries its own offset. The size helpers must agree with the bytes the
 * writers append, or later offsets shift.
 */
#include "export/LayeredPsdWriter.h"

#include "export/ByteOrder.h"
#include "export/PsbWriter.h"

#include <QRgb>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessora {

namespace {

// Beyond this a coordinate is nonsense for any document; clamping first keeps the
// rounding defined, and the refusal then names the layer.
constexpr double kCoordinateLimit = 1e15;

qint64 roundPixels(double value) {
    // A NaN or infinity becomes 2^31, one more than a signed 32-bit coordinate can hold, so it
    // cannot pass for a usable position.
    if (!std::isfinite(value)) return std::numeric_limits<qint32>::max() + qint64(1);
    return qint64(std::llround(std::clamp(value, -kCoordinateLimit, kCoordinateLimit)));
}

// The length byte plus at most 255 characters, rounded up to a multiple of 4: "Tile 1" takes 1 + 6
// = 7, padded to 8, and an empty name takes 4.
qint64 pascalNameBytes(const QByteArray& name) {
    const qint64 length = 1 + std::min<qint64>(name.size(), 255);
    return (length + 3) / 4 * 4;
}

// Mask length, blending-ranges length, padded name.
qint64 extraDataBytes(const QByteArray& name) {
    return 4 + 4 + pascalNameBytes(name);
}

// The fixed 58 bytes are 16 for the rectangle, 2 for the channel count, 4 x 6 for the channels, 8
// for the two signatures, 4 single bytes and 4 for the extra data's length. With the name "Tile 1"
// a record is 58 + 8 + 8 = 74 bytes.
qint64 recordBytesFor(const QByteArray& name) {
    return 58 + extraDataBytes(name);
}

// Four planes of one byte a pixel, each behind a 2-byte compression word: 10 x 20 pixels need 4 x
// 202 = 808 bytes.
qint64 channelBytesFor(const PsdLayerRect& rect) {
    return 4 * (2 + rect.width * rect.height);
}

bool fitsInt32(qint64 v) {
    return v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max();
}

// Rows of a layer's planes gathered before they go out: about 1 MB a plane.
constexpr qint64 kPlaneChunkBytes = qint64(1) << 20;

} // namespace

// Absolute values make room on both sides whichever way the shadow falls: blur 5 with offsets 3
// and -4 gives 2 x (5 + 4) = 18.
double psdShadowMarginPixels(double blurRadius, double offsetX, double offsetY) {
    return 2 * (std::abs(blurRadius) + std::max(std::abs(offsetX), std::abs(offsetY)));
}

// Canvas y grows upwards and document rows grow downwards, hence the subtraction from the height.
// A turned size of 20 x 10 centred on (50, 30), at scale 2 with margin 5 in a document 200 high,
// gives 50 x 30 pixels at left 100 - 25 = 75 and top 200 - 60 - 15 = 125.
PsdLayerRect psdLayerRectForTile(const RectD& bounds, double angle, double scale,
                                 qint64 documentHeight, double marginPixels) {
    const RectD turned = rotatedBoundingRect(bounds, angle);
    PsdLayerRect rect;
    rect.width = std::max<qint64>(0, roundPixels(turned.width * scale + 2 * marginPixels));
    rect.height = std::max<qint64>(0, roundPixels(turned.height * scale + 2 * marginPixels));
    const PointD centre = bounds.center();
    // Starts from the width already rounded, so the layer's centre stays within half a pixel of
    // the tile's.
    rect.left = roundPixels(centre.x * scale - double(rect.width) / 2);
    rect.top = roundPixels(double(documentHeight) - centre.y * scale - double(rect.height) / 2);
    return rect;
}

LayeredPsdLayout::LayeredPsdLayout(qint64 width, qint64 height, std::vector<PsdLayerRect> layers,
                                   std::vector<QByteArray> names)
    : width_(width), height_(height), layers_(std::move(layers)), names_(std::move(names)) {
    // One name per layer: missing names become empty and surplus ones are dropped, so the record
    // sum below and the head's loop can index both lists alike.
    names_.resize(layers_.size());
    for (const QByteArray& name : names_)
        recordBytes_ += recordBytesFor(name);
    // Needs the finished recordBytes_, since the channel data follows the last record.
    qint64 offset = firstChannelOffset();
    channelOffsets_.reserve(layers_.size());
    for (const PsdLayerRect& rect : layers_) {
        channelOffsets_.push_back(offset);
        offset += channelBytesFor(rect);
    }
    channelEnd_ = offset;
}

qint64 LayeredPsdLayout::firstChannelOffset() const {
    // Without layers the whole layer and mask section is one zero length.
    if (layers_.empty()) return kLayeredPsdHeaderBytes + 4;
    // Header, two lengths and the layer count, then the records: with the single layer "Tile 1"
    // this is 34 + 10 + 74 = 118.
    return kLayeredPsdHeaderBytes + 4 + 4 + 2 + recordBytes_;
}

qint64 LayeredPsdLayout::compositeOffset() const {
    return layers_.empty() ? channelEnd_ : channelEnd_ + 4; // the global mask length
}

// Reports the first limit that is broken, in the order layer count, document sides, each layer,
// total layer data. The casts in layeredPsdHead and writePsdLayerRecord rely on these checks.
std::optional<QString> layeredPsdRefusal(const LayeredPsdLayout& layout) {
    const qint64 count = qint64(layout.layers().size());
    if (count > kPsdMaxLayers)
        return QStringLiteral("A Photoshop document holds at most %1 layers, and this mosaic has "
                              "%2 tiles.")
            .arg(kPsdMaxLayers)
            .arg(count);
    if (layout.width() < 1 || layout.height() < 1 || layout.width() > kPsdMaxSide ||
        layout.height() > kPsdMaxSide)
        return QStringLiteral("A Photoshop document is 1 to %1 pixels wide and high; at the "
                              "output scale this mosaic is %2 x %3 pixels. Lower the output "
                              "scale.")
            .arg(kPsdMaxSide)
            .arg(layout.width())
            .arg(layout.height());
    for (size_t i = 0; i < layout.layers().size(); ++i) {
        // The record stores the right and bottom edges too, so they must fit 32 bits as well as
        // left and top. Negative positions are fine: a layer may hang over the document's edge.
        const PsdLayerRect& r = layout.layers()[i];
        if (r.width > kPsdMaxSide || r.height > kPsdMaxSide || !fitsInt32(r.left) ||
            !fitsInt32(r.top) || !fitsInt32(r.left + r.width) || !fitsInt32(r.top + r.height))
            return QStringLiteral("The layer \"%1\" would be %2 x %3 pixels at column %4, row "
                                  "%5, which a Photoshop document cannot hold.")
                .arg(QString::fromLatin1(layout.names()[i]))
                .arg(r.width)
                .arg(r.height)
                .arg(r.left)
                .arg(r.top);
    }
    // The 10 bytes are the layer count (2), the layer information's own length field (4) and the
    // global mask length (4). The sum goes into an unsigned 32-bit field, which ends at
    // 4294967295.
    const qint64 section = layout.recordBytes() + layout.channelDataBytes() + 10;
    if (count > 0 && section > qint64(std::numeric_limits<quint32>::max()))
        return QStringLiteral("The layers of this mosaic need %1 MB, more than the 4 GB a "
                              "Photoshop document can describe. Lower the output scale.")
            .arg(section >> 20);
    return std::nullopt;
}

QByteArray psdLayerName(size_t index) {
    return QByteArrayLiteral("Tile ") + QByteArray::number(qulonglong(index) + 1);
}

// Version 1 selects the ordinary format with 32-bit section lengths; the flat writer passes 2 for
// the large one.
qint64 writeLayeredPsdHeader(QByteArray& out, qint64 width, qint64 height) {
    appendPsdFileHeader(out, 1, width, height);
    return kLayeredPsdHeaderBytes;
}

qint64 writePsdLength(QByteArray& out, quint32 value) {
    appendUInt32BE(out, value);
    return 4;
}

// Appends exactly recordBytesFor(name) bytes. The edges go out as top, left, bottom, right, and
// negative ones keep their two's complement bits, so -5 is stored as FFFFFFFB.
qint64 writePsdLayerRecord(QByteArray& out, const PsdLayerRect& rect, const QByteArray& name) {
    const qsizetype start = out.size();
    appendUInt32BE(out, quint32(qint32(rect.top)));
    appendUInt32BE(out, quint32(qint32(rect.left)));
    appendUInt32BE(out, quint32(qint32(rect.top + rect.height)));
    appendUInt32BE(out, quint32(qint32(rect.left + rect.width)));
    appendUInt16BE(out, 4);
    // Counts the compression word with the plane. At the largest accepted side this is 30000 x
    // 30000 + 2, which still fits 32 bits.
    const quint32 channelLength = quint32(2 + rect.width * rect.height);
    // This order has to match the order of the planes in writePsdLayerChannels; -1 is stored as
    // FFFF.
    for (qint16 id : {qint16(-1), qint16(0), qint16(1), qint16(2)}) {
        appendUInt16BE(out, quint16(id));
        appendUInt32BE(out, channelLength);
    }
    appendFourCC(out, "8BIM");
    appendFourCC(out, "norm");
    out.append(char(255)); // opacity
    out.append(char(0));   // clipping: base
    out.append(char(8));   // flags: visible; bit 4 is meaningful (pixel data relevant)
    out.append(char(0));   // filler
    appendUInt32BE(out, quint32(extraDataBytes(name)));
    appendUInt32BE(out, 0); // layer mask data
    appendUInt32BE(out, 0); // blending ranges
    const QByteArray shown = name.left(255);
    out.append(char(quint8(shown.size())));
    out.append(shown);
    // Zeros up to the padded size: one for "Tile 1", 8 - 1 - 6.
    out.append(pascalNameBytes(name) - 1 - shown.size(), '\0');
    return out.size() - start;
}

QByteArray layeredPsdHead(const LayeredPsdLayout& layout) {
    QByteArray head;
    writeLayeredPsdHeader(head, layout.width(), layout.height());
    if (layout.layers().empty()) {
        writePsdLength(head, 0);
        return head;
    }
    // The outer length exceeds the inner one by 8: the inner length field itself and the global
    // mask length after the channel data.
    const qint64 info = 2 + layout.recordBytes() + layout.channelDataBytes();
    writePsdLength(head, quint32(info + 8));
    writePsdLength(head, quint32(info));
    appendUInt16BE(head, quint16(layout.layers().size()));
    for (size_t i = 0; i < layout.layers().size(); ++i)
        writePsdLayerRecord(head, layout.layers()[i], layout.names()[i]);
    return head;
}

bool beginLayeredPsd(ExportFile& file, const LayeredPsdLayout& layout) {
    const QByteArray head = layeredPsdHead(layout);
    return file.setLength(layout.fileSize()) && file.writeAt(0, head.constData(), head.size());
}

bool placeTileInLayeredPsdComposite(ExportFile& file, const LayeredPsdLayout& layout, qint64 x,
                                    qint64 y, const RgbaBlock& block) {
    // Skips the composite's compression word, which stays zero, meaning raw, from the sizing of
    // the file.
    return placeBlockInPsdPlanes(file, layout.compositeOffset() + 2, layout.width(),
                                 layout.height(), x, y, block);
}

// A picture larger than its layer would run into the data that follows, as the plane spacing here
// comes from the picture and not from the layout.
bool writePsdLayerChannels(ExportFile& file, qint64 offset, const ArgbBitmap& picture) {
    const qint64 width = picture.width(), height = picture.height();
    const qint64 plane = width * height;
    const char zeros[2] = {0, 0};
    for (int k = 0; k < 4; ++k)
        if (!file.writeAt(offset + k * (2 + plane), zeros, 2)) return false;
    // An empty picture has only its four compression words; going on would divide by a zero width.
    if (plane == 0) return true;

    const bool premultiplied = picture.isPremultiplied();
    // At least one row, or the loop would not advance, and no more than the picture has: a width
    // of 2000 gives 1048576 / 2000 = 524 rows.
    const qint64 rowsPerChunk = std::clamp<qint64>(kPlaneChunkBytes / width, 1, height);
    std::vector<quint8> chunk(size_t(4 * rowsPerChunk * width));
    quint8* planes[4];
    for (int k = 0; k < 4; ++k)
        planes[k] = chunk.data() + k * rowsPerChunk * width;
    for (qint64 first = 0; first < height; first += rowsPerChunk) {
        const qint64 rows = std::min(rowsPerChunk, height - first);
        const auto* words = reinterpret_cast<const QRgb*>(picture.constBits()) + first * width;
        for (qint64 i = 0; i < rows * width; ++i) {
            // Premultiplied colour is divided by its alpha again: red 64 at alpha 128 becomes
            // about 128.
            const QRgb p = premultiplied ? qUnpremultiply(words[i]) : words[i];
            planes[0][i] = quint8(qAlpha(p));
            planes[1][i] = quint8(qRed(p));
            planes[2][i] = quint8(qGreen(p));
            planes[3][i] = quint8(qBlue(p));
        }
        // Each plane has its own place in the file, so a chunk takes four writes; the last chunk
        // may have fewer rows than the buffer has room for.
        for (int k = 0; k < 4; ++k)
            if (!file.writeAt(offset + k * (2 + plane) + 2 + first * width, planes[k],
                              rows * width))
                return false;
    }
    return true;
}

} // namespace tessora
