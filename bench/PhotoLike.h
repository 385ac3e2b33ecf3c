#pragma once

#include "pictures/ArgbBitmap.h"

#include <QColor>

namespace tessora::bench {

// Photo-like content: smooth gradients with some grain, so that compression and
// scaling cannot take shortcuts a real photograph would not allow.
// `seed` makes pictures that differ in their grain.
inline ArgbBitmap photoLike(int width, int height, unsigned seed = 12345) {
    ArgbBitmap bitmap = ArgbBitmap::create(width, height);
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int grain = int((seed >> 16) % 17) - 8;
            const auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
            words[y * width + x] = qRgb(clamp(x * 255 / width + grain),
                                        clamp(y * 255 / height + grain), clamp(128 + grain));
        }
    return bitmap;
}

} // namespace tessora::bench
