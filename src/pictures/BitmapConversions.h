#pragma once

#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

// Bringing decoded pictures into the ArgbBitmap layout, drawing an image into one, and
// wrapping bitmaps in image objects. All are plain functions without state, safe on any
// thread; none changes its source. Failures give nothing and are logged, the
// operation's name first.

namespace tessora {

// An ArgbBitmap with the pixels of any decoded image. An image already in the layout
// (ARGB32 premultiplied or straight, compact rows) comes back as it is, sharing its
// pixels (an image over a caller's buffer stays tied to that buffer, as any copy of
// it would). Everything else is converted, whatever its sample type (float and 16-bit
// samples, padded rows, grey, indexed, RGB without alpha) so that callers always get
// 4 bytes per pixel at 4 x width bytes per row:
// - samples are moved without rescaling their alpha relation: a straight-alpha source
//   (RGBA, grey with alpha, indexed with transparency) gives a straight-alpha bitmap,
//   a premultiplied source a premultiplied one;
// - a source without alpha gets alpha 255 in every pixel, whatever its padding bytes held;
// - grey goes to R, G and B alike; the colour space travels with the pixels.
// Null for a null image and for pictures over the decode limit.
ArgbBitmap argbBitmapRep(const QImage& source);
// The same for an image handed over (a picture just decoded): one of 4 bytes a pixel is
// converted where it lies, so a large picture is never held twice.
ArgbBitmap argbBitmapRep(QImage&& source);

// A new image holding a copy of the given image's bitmap that shares no pixels with it;
// its size is the bitmap's pixel size. Nothing for nothing or for an image without a
// bitmap.
std::optional<ImageObject> normalizedImageCopy(const std::optional<ImageObject>& image);

// A new premultiplied bitmap of the image's size in points truncated to whole pixels,
// with the image drawn into it at the origin, replacing every pixel (the copy
// operation). Null when either side is below 1.
ArgbBitmap bitmapRepFromImage(const ImageObject& image);

// An image decoded from encoded picture bytes (PNG, TIFF, JPEG and the other kinds of
// decodePictureData, which takes `operation`, `format` and `largest` as it does), brought
// into the layout by argbBitmapRep(). Nothing, logged, when the bytes do not decode.
std::optional<ImageObject> imageFromData(const QByteArray& data,
                                         const QString& operation = QStringLiteral("imageFromData"),
                                         const QByteArray& format = {}, QSize largest = {});

// The pixel size of the image's bitmap; the image's own size when it holds none.
QSizeF imagePixelSize(const ImageObject& image);

} // namespace tessora
