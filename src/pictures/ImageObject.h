#pragma once

#include "pictures/ArgbBitmap.h"

#include <QSizeF>

#include <utility>

namespace tessora {

// How pictures travel between operations: one ArgbBitmap and a size in points. A new
// image takes its bitmap's pixel size; drawing an image (bitmapRepFromImage) draws the
// bitmap at the size in points. An image may hold no bitmap; its size is then all it has.
// Copies share pixels until one of them writes (the bitmap is copy on write).
class ImageObject {
public:
    ImageObject() = default;
    explicit ImageObject(ArgbBitmap bitmap) : bitmap_(std::move(bitmap)), size_(bitmap_.size()) {}
    ImageObject(ArgbBitmap bitmap, QSizeF sizeInPoints)
        : bitmap_(std::move(bitmap)), size_(sizeInPoints) {}

    bool hasBitmap() const { return !bitmap_.isNull(); }
    const ArgbBitmap& bitmap() const { return bitmap_; }
    ArgbBitmap& bitmap() { return bitmap_; }

    QSizeF size() const { return size_; }
    void setSize(QSizeF sizeInPoints) { size_ = sizeInPoints; }

private:
    ArgbBitmap bitmap_;
    QSizeF size_;
};

} // namespace tessora
