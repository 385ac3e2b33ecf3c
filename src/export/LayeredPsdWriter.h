#pragma once

#include "export/ExportFile.h"
#include "export/SectionBlock.h"
#include "pictures/ArgbBitmap.h"
#include "tiles/LayerGeometry.h"

#include <QByteArray>
#include <QString>

#include <QtGlobal>

#include <optional>
#include <vector>

// The layered Photoshop document (version 1, RGB, 8 bits), one layer with transparency
// per tile. Integers are big-endian. Its layout:
//   34 bytes   header: "8BPS", version 1, 3 channels, H, W, 8 bits, RGB, no colour mode
//              data, no image resources
//   4          length of the layer and mask information: R + D + 10 (0 without layers)
//   4          length of the layer information: R + D + 2
//   2          layer count
//   R          layer records, bottom layer first
//   D          channel data of each layer in the same order: for the transparency, red,
//              green and blue channels a 16-bit raw-compression word and the plane
//   4          length of the global layer mask information: 0
//   2          compression of the composite image: raw
//   3 W H      composite image: red, green and blue planes, rows from the top
// Every size is known before a pixel is drawn, so the file is laid out whole first and
// each layer's planes, then the composite's sections, are written straight to their
// places.

namespace tessora {

// The most a version-1 document holds: pixels on a side, and layers (a signed 16-bit count).
inline constexpr qint64 kPsdMaxSide = 30000;
inline constexpr qint64 kPsdMaxLayers = 32767;
inline constexpr qint64 kLayeredPsdHeaderBytes = 34;

// One layer's pixel rectangle in the document, rows counted from the top.
struct PsdLayerRect {
    qint64 left = 0;
    qint64 top = 0;
    qint64 width = 0;
    qint64 height = 0;

    bool operator==(const PsdLayerRect&) const = default;
};

// Where the layer of a tile lies at `scale` output pixels per canvas unit in a document
// `documentHeight` pixels high: the tile's rotated bounding rectangle at that scale, grown
// by `marginPixels` on every side for the shadow, rounded to whole pixels, with its centre
// on the tile's centre.
PsdLayerRect psdLayerRectForTile(const RectD& bounds, double angle, double scale,
                                 qint64 documentHeight, double marginPixels);

// The room a layer keeps around a tile for a shadow of `blurRadius` and `offset`, all in
// output pixels: twice the blur and the larger offset.
double psdShadowMarginPixels(double blurRadius, double offsetX, double offsetY);

// The document's parts, laid out: every offset follows from the layers' rectangles and
// names.
class LayeredPsdLayout {
public:
    // `layers` bottom first, one name (Latin-1) each.
    LayeredPsdLayout(qint64 width, qint64 height, std::vector<PsdLayerRect> layers,
                     std::vector<QByteArray> names);

    qint64 width() const { return width_; }
    qint64 height() const { return height_; }
    const std::vector<PsdLayerRect>& layers() const { return layers_; }
    const std::vector<QByteArray>& names() const { return names_; }

    qint64 recordBytes() const { return recordBytes_; }
    qint64 channelDataBytes() const { return channelEnd_ - firstChannelOffset(); }
    // The offset of a layer's channel data (its first compression word).
    qint64 channelDataOffset(size_t layer) const { return channelOffsets_[layer]; }
    // The offset of the composite's compression word, and the whole file's size.
    qint64 compositeOffset() const;
    qint64 fileSize() const { return compositeOffset() + 2 + 3 * width_ * height_; }

private:
    qint64 firstChannelOffset() const;

    qint64 width_;
    qint64 height_;
    std::vector<PsdLayerRect> layers_;
    std::vector<QByteArray> names_;
    qint64 recordBytes_ = 0;
    std::vector<qint64> channelOffsets_;
    qint64 channelEnd_ = 0;
};

// Why the format cannot hold the document, in words for the user; nothing when it can.
std::optional<QString> layeredPsdRefusal(const LayeredPsdLayout& layout);

// The name of the layer of the tile at `index` in the canvas's list (index 0 on top).
QByteArray psdLayerName(size_t index);

// The pieces of the document, appended to `out`; each returns the bytes it added.
// The 34-byte header.
qint64 writeLayeredPsdHeader(QByteArray& out, qint64 width, qint64 height);
// A 32-bit length.
qint64 writePsdLength(QByteArray& out, quint32 value);
// One layer record: rectangle, the four channels (-1 transparency, 0 red, 1 green, 2 blue)
// with their lengths, normal blending at full opacity, and the extra data readers
// require: an empty mask, no blending ranges and the name as a padded Pascal string.
qint64 writePsdLayerRecord(QByteArray& out, const PsdLayerRect& rect, const QByteArray& name);
// Everything before the first layer's channel data: header, lengths, count and records.
QByteArray layeredPsdHead(const LayeredPsdLayout& layout);

// Sizes the empty file to the whole document (every part not yet written reads as zero,
// which is also what the compression words, the global mask length and a layer whose
// picture could not be made hold) and writes the head. False when the file failed.
bool beginLayeredPsd(ExportFile& file, const LayeredPsdLayout& layout);

// Writes a layer picture's transparency, red, green and blue planes, colour straight (not
// premultiplied), with their raw-compression words, at `offset`. The picture must be
// the layer's size; false when the file failed.
bool writePsdLayerChannels(ExportFile& file, qint64 offset, const ArgbBitmap& picture);

// Writes a rendered block's colour into the composite image with its top-left pixel at
// column x, row y (either may be negative), clipped to the document.
bool placeTileInLayeredPsdComposite(ExportFile& file, const LayeredPsdLayout& layout, qint64 x,
                                    qint64 y, const RgbaBlock& block);

} // namespace tessora
