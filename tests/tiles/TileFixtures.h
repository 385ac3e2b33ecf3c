#pragma once

#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"
#include "tiles/LayerOwner.h"

#include <QColor>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>

namespace tessora::test {

// A canvas stand-in with the values a test sets.
struct FakeOwner : LayerOwner {
    std::optional<ImageObject> mainImage;
    SizeD canvasSize{100, 100};
    bool correctionOn = false;
    double correction = 0;
    bool blendingOn = false;
    double blending = 0;
    double stamp = 0;

    std::optional<ImageObject> image() const override { return mainImage; }
    SizeD defaultSize() const override { return canvasSize; }
    bool useCorrection() const override { return correctionOn; }
    double correctionPercent() const override { return correction; }
    bool useBlending() const override { return blendingOn; }
    double blendingPercent() const override { return blending; }
    double previewTimeStamp() const override { return stamp; }
};

// A bitmap whose every pixel is `word` (a native, premultiplied 0xAARRGGBB word).
inline ArgbBitmap filledBitmap(int width, int height, quint32 word) {
    ArgbBitmap bitmap = ArgbBitmap::create(width, height);
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    for (int i = 0; i < width * height; ++i)
        words[i] = word;
    return bitmap;
}

inline ImageObject filledImage(int width, int height, quint32 word) {
    return ImageObject(filledBitmap(width, height, word));
}

// A bitmap painted pixel by pixel; `colour(column, row)` with row 0 on top.
inline ArgbBitmap paintedBitmap(int width, int height,
                                const std::function<quint32(int, int)>& colour) {
    ArgbBitmap bitmap = ArgbBitmap::create(width, height);
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            words[row * width + column] = colour(column, row);
    return bitmap;
}

inline constexpr quint32 kRed = 0xffff0000u;
inline constexpr quint32 kGreen = 0xff00ff00u;
inline constexpr quint32 kBlue = 0xff0000ffu;
inline constexpr quint32 kYellow = 0xffffff00u;

// Quadrants as seen: top-left red, top-right green, bottom-left blue, bottom-right yellow.
inline ArgbBitmap quadrantBitmap(int width, int height) {
    return paintedBitmap(width, height, [=](int c, int r) {
        const bool right = c >= width / 2;
        const bool bottom = r >= height / 2;
        return bottom ? (right ? kYellow : kBlue) : (right ? kGreen : kRed);
    });
}

// The colour of the middle pixel of each quadrant: top-left, top-right, bottom-left,
// bottom-right.
inline std::array<quint32, 4> quadrantColours(const ArgbBitmap& bitmap) {
    const int w = bitmap.width(), h = bitmap.height();
    return {bitmap.wordAt(w / 4, h / 4), bitmap.wordAt(3 * w / 4, h / 4),
            bitmap.wordAt(w / 4, 3 * h / 4), bitmap.wordAt(3 * w / 4, 3 * h / 4)};
}

// The pixel as a premultiplied word, whatever the bitmap's alpha tag.
inline quint32 premultipliedWordAt(const ArgbBitmap& bitmap, int column, int row) {
    const quint32 word = bitmap.wordAt(column, row);
    return bitmap.isPremultiplied() ? word : qPremultiply(word);
}

inline int channelDistance(quint32 a, quint32 b) {
    int worst = 0;
    for (int shift : {24, 16, 8, 0})
        worst = std::max(worst, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return worst;
}

} // namespace tessora::test
