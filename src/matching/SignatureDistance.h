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

// The score a match starts from, above any distance two signatures of the grid can have:
// (scanW x scanH x 1020)^2 as a float, the product formed without overflow.
float startingScore(qint32 scanW, qint32 scanH);

// The sum of squared R, G, B differences of two signatures, alpha bytes ignored, in
// integer arithmetic (SSE2 where the compiler targets it). For a library signature whose
// alpha bytes are all 255 every weight is exactly 1 and every term an integer, so while
// this sum is at most kExactIntegerSum every partial float sum of scanSignatureDistance
// was exact too and float(sum) is its result, bit for bit. `length` must be a multiple
// of 4 and at most kMaxIntegerSignatureLength (the 32-bit lanes cannot overflow below it).
std::uint32_t squaredColourDifference(const quint8* a, const quint8* b, qsizetype length);

// The same with both signatures prepared: `a16` is the target widened to 16 bits per
// byte, `b` the library signature, both with their alpha bytes set to 0 and padded with
// zeros to a multiple of 16 bytes (`paddedLength`); `a16` must be 16-byte aligned.
std::uint32_t squaredColourDifferencePrepared(const std::int16_t* a16, const quint8* b,
                                              qsizetype paddedLength);

inline constexpr std::uint32_t kExactIntegerSum = 1u << 24;
inline constexpr qsizetype kMaxIntegerSignatureLength = 4 * 64 * 64;

} // namespace tessora
