#pragma once

#include <QImage>
#include <QSize>

#include <QtGlobal>

#include <cstring>
#include <utility>

// The one pixel layout every picture operation works on: 4 bytes per pixel, rows of
// exactly 4 x width bytes, row 0 on top, premultiplied alpha. In memory the pixels are
// QImage's native 0xAARRGGBB words, so QPainter draws on a bitmap without conversion.
// Where pixels leave memory as bytes (colour signatures, mean colours, packed pixel
// values) they are in the order A, R, G, B; the functions at the end of this header are
// the only place that converts between the two.

namespace tessora {

class ArgbBitmap {
public:
    // How the colour samples relate to alpha. Conversions move sample values without
    // rescaling them, so a straight-alpha source gives a straight-alpha bitmap; it is
    // tagged as such (QImage::Format_ARGB32), never mislabelled as premultiplied.
    enum class Alpha { Premultiplied, Straight };

    // A null bitmap: no pixels, size 0 x 0.
    ArgbBitmap() = default;

    // A new bitmap with every pixel transparent black. Null (and logged) for sizes below
    // 1 x 1 or when the memory cannot be had.
    static ArgbBitmap create(int width, int height, Alpha alpha = Alpha::Premultiplied);

    // Takes over an image already in the layout: Format_ARGB32_Premultiplied or
    // Format_ARGB32, at least 1 x 1, rows of exactly 4 x width bytes. The pixels are
    // shared (copy on write), not copied. Any other image gives a null bitmap; bring
    // those into the layout with argbBitmapRep().
    static ArgbBitmap adopt(const QImage& image);

    bool isNull() const { return image_.isNull(); }
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    QSize size() const { return image_.size(); }
    Alpha alpha() const {
        return image_.format() == QImage::Format_ARGB32 ? Alpha::Straight : Alpha::Premultiplied;
    }
    bool isPremultiplied() const { return alpha() == Alpha::Premultiplied; }

    qsizetype bytesPerRow() const { return qsizetype(width()) * 4; }
    qsizetype byteCount() const { return bytesPerRow() * height(); }

    // Native 0xAARRGGBB words, row 0 first. bits() detaches a shared bitmap first, so
    // writing through it never changes another copy.
    const uchar* constBits() const { return image_.constBits(); }
    uchar* bits() { return image_.bits(); }
    quint32 wordAt(int column, int row) const {
        quint32 word;
        std::memcpy(&word, constBits() + (qsizetype(row) * width() + column) * 4, 4);
        return word;
    }

    // For drawing and Qt's own operations. Do not change the image's format or size
    // behind the bitmap's back: paint on it through paintDevice().
    const QImage& qImage() const { return image_; }
    QPaintDevice* paintDevice() { return &image_; }

    // Premultiplies a straight-alpha bitmap in place; a premultiplied one is left alone.
    void premultiply();

    // Changes only the alpha tag. For code that has just rewritten every pixel into the
    // other form.
    void retag(Alpha alpha);

private:
    explicit ArgbBitmap(QImage image) : image_(std::move(image)) {}
    QImage image_;
};

// --- The conversion between native words and A, R, G, B bytes -----------------------

// Writes the word's A, R, G and B bytes, in that order, to out[0..3].
inline void argbBytesFromWord(quint32 word, quint8* out) {
    out[0] = quint8(word >> 24);
    out[1] = quint8(word >> 16);
    out[2] = quint8(word >> 8);
    out[3] = quint8(word);
}

// The native word of the pixel whose A, R, G, B bytes are bytes[0..3].
inline quint32 wordFromArgbBytes(const quint8* bytes) {
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) |
           quint32(bytes[3]);
}

// The whole bitmap as A, R, G, B bytes: 4 x width bytes per row, row 0 first, samples as
// they are (premultiplied or straight, as the bitmap is tagged). Empty for a null bitmap.
QByteArray argbBytes(const ArgbBitmap& bitmap);

// The packed value of one pixel: A in bits 24 to 31, B in 16 to 23, G in 8 to 15, R in
// 0 to 7. `pixels` is an ArgbBitmap's constBits() and `rowWidth` its width in pixels.
// Bounds are not tested: it runs once per pixel of large scans, and the caller keeps
// column, row and width inside the bitmap.
inline quint32 argbPixelAt(qint32 column, qint32 row, qint32 rowWidth, const uchar* pixels) {
    quint32 word;
    std::memcpy(&word, pixels + (qsizetype(row) * rowWidth + column) * 4, 4);
    quint8 b[4];
    argbBytesFromWord(word, b);
    return (quint32(b[0]) << 24) | (quint32(b[3]) << 16) | (quint32(b[2]) << 8) | quint32(b[1]);
}

} // namespace tessora
