#pragma once

#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"
#include "pictures/MeanColour.h"

#include <array>

namespace tessora {

// The three look-up tables of one correction: entry i of a table is the new value of
// channel value i. Each call builds its own; nothing is shared between calls.
struct ColourCorrectionTables {
    std::array<quint8, 256> red{};
    std::array<quint8, 256> green{};
    std::array<quint8, 256> blue{};
};

// Tables that shift each channel by (target - picture) x fraction, computed in single
// precision and truncated toward zero, the entries clamped to 0..255. A fraction that
// is not a number counts as 0.
ColourCorrectionTables colourCorrectionTables(const MeanColour& target, const MeanColour& picture,
                                              float fraction);

// Shifts the picture's colours toward `target` by `fraction` (0 to 1) of the difference
// between the two means, in place. The tables apply to the colour itself: premultiplied
// pixels are un-premultiplied for the look-up and premultiplied again, so semi-transparent
// pixels are not darkened and no colour exceeds its alpha. Alpha never changes. The
// result is premultiplied (a straight-alpha bitmap is premultiplied by the call).
void correctBitmapColour(ArgbBitmap& bitmap, const MeanColour& target, const MeanColour& picture,
                         float fraction);

// correctBitmapColour() on the image's bitmap. An image without one is left alone
// (logged).
void correctImageColour(ImageObject& image, const MeanColour& target, const MeanColour& picture,
                        float fraction);

} // namespace tessora
