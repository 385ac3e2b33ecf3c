#pragma once

#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"

#include <QRectF>
#include <QSize>

#include <optional>

// Scaling of image objects. All of them resample through scaleArgbBitmap and follow
// the pre-shrink rule below; they return new images and never change the given one.
// A failed scale gives nothing (logged), never a picture with undefined pixels.

namespace tessora {

// The pre-shrink rule: a large source going to a small target is first scaled to
// kPreShrinkSide x kPreShrinkSide (aspect ignored) and then to the target, which is
// what the indexed signatures and thumbnails were made with.
inline constexpr int kPreShrinkTargetBelow = 120;
inline constexpr int kPreShrinkSourceFrom = 161;
inline constexpr int kPreShrinkSide = 160;

// True when a source of sw x sh scaled to tw x th goes through the intermediate:
// (tw < 120 or th < 120) and sw >= 161 and sh >= 161.
constexpr bool preShrinkApplies(int sw, int sh, int tw, int th) {
    return (tw < kPreShrinkTargetBelow || th < kPreShrinkTargetBelow) &&
           sw >= kPreShrinkSourceFrom && sh >= kPreShrinkSourceFrom;
}

// `source` scaled to exactly width x height under the pre-shrink rule. The rule is
// judged on `ruleSourceSize` when given (a crop judges on the whole picture), else on
// the source's own size. Premultiplied result; null, logged, on failure.
ArgbBitmap scaleBitmapWithPreShrink(const ArgbBitmap& source, int width, int height,
                                    QSize ruleSourceSize = {});

// The image's bitmap scaled to exactly width x height (aspect not kept), premultiplied.
std::optional<ImageObject> scaleImageToSize(const ImageObject& image, qint32 width, qint32 height);

// The image's bitmap scaled with its aspect to fit a boxWidth x boxHeight box: the
// factor is the smaller of the two side ratios (single precision), each new side
// rounded half away from zero and at least 1 pixel.
std::optional<ImageObject> scaleImageToFitSize(const ImageObject& image, qint32 boxWidth,
                                               qint32 boxHeight);

// scaleImageToSize after bringing the image's bitmap into the ArgbBitmap layout.
std::optional<ImageObject> scaleImageToSizeNormalized(const ImageObject& image, qint32 width,
                                                      qint32 height);

// A new width x height image of the part of the picture in `rect`, which is in the
// picture's pixels with the origin at the bottom-left corner and y up (as the canvas
// and the crop tools keep it); x, y, width and height are rounded half away from zero
// and the rectangle is clamped to the picture. Nothing, logged, when nothing of the
// rectangle lies on the picture.
std::optional<ImageObject> cropAndScaleImage(const ImageObject& image, qint32 width, qint32 height,
                                             QRectF rect);

} // namespace tessora
