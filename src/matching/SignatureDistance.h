#pragma once

#include <QtGlobal>

#include <cstdint>

namespace tessora {

// The one matching distance between two colour signatures of `length` bytes (A, R, G, B
// per pixel, premultiplied; `b` is the library picture's). Each pixel's colour
// differences are weighted by b's alpha / 255 (as a float), squared and summed in R, G,
// B order, pixel by pixel, the float sum rounded after every term; transparent library
// pixels count for nothing. A length below 4 gives 0; bytes past the last whole pixel
// are not read. Smaller is closer.
float scanSignatureDistance(const quint8* a, const quint8* b, qsizetype length);

// The same for up to kDistancesAtOnce pairs (a[i], b[i]) at once, into distances[i]: the
// pairs' rounding chains are independent, so they overlap.
inline constexpr int kDistancesAtOnce = 8;
void scanSignatureDistances(const quint8* const* a, const quint8* const* b, int count,
                            qsizetype length, float* distances);

// The score a match starts from, above any distance two signatures of the grid can have:
// (scanW x scanH x 1020)^2 as a float, the product formed without overflow.
float startingScore(qint32 scanW, qint32 scanH);

// For an opaque library signature (alpha 255 everywhere) every weight is exactly 1 and
// every term an integer, so while the integer sum of squared colour differences is at
// most kExactIntegerSum every partial float sum was exact too, and the float of that
// integer sum is the distance, bit for bit. Integer sums are kept in 32 bits up to
// signatures of kMaxIntegerSignatureLength bytes.
inline constexpr std::uint32_t kExactIntegerSum = 1u << 24;
inline constexpr qsizetype kMaxIntegerSignatureLength = 4 * 64 * 64;

} // namespace tessora
