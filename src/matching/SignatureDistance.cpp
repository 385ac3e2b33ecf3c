#include "matching/SignatureDistance.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessora {

namespace {

// Each step rounds to float on purpose; the build keeps GCC's basic-block vectorizer off,
// which would otherwise fold these double -> float -> double round trips away.
inline float toFloat(double value) {
    return float(value);
}

} // namespace

float scanSignatureDistance(const quint8* a, const quint8* b, qsizetype length) {
    if (length < 4) return 0;
    const qsizetype pixels = length / 4;
    float sum = 0;
    for (qsizetype p = 0; p < pixels; ++p) {
        const quint8* pa = a + p * 4;
        const quint8* pb = b + p * 4;
        const float w = toFloat(double(pb[0]) / 255.0);
        for (int channel = 1; channel <= 3; ++channel) {
            const float t = float(int(pa[channel]) - int(pb[channel])) * w;
            sum = toFloat(double(sum) + double(t) * double(t));
        }
    }
    return sum;
}

float startingScore(qint32 scanW, qint32 scanH) {
    const double side = double(qint64(scanW) * qint64(scanH) * 1020);
    return float(side * side);
}

std::uint32_t squaredColourDifference(const quint8* a, const quint8* b, qsizetype length) {
    std::uint32_t sum = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i colourMask = _mm_set1_epi32(int(0xffffff00u)); // byte 0 of a pixel is A
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= length; i += 16) {
        const __m128i va =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)), colourMask);
        const __m128i vb =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), colourMask);
        const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
        const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(dlo, dlo), _mm_madd_epi16(dhi, dhi)));
    }
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
#endif
    for (; i + 4 <= length; i += 4) {
        for (int channel = 1; channel <= 3; ++channel) {
            const int d = int(a[i + channel]) - int(b[i + channel]);
            sum += std::uint32_t(d * d);
        }
    }
    return sum;
}

std::uint32_t squaredColourDifferencePrepared(const std::int16_t* a16, const quint8* b,
                                              qsizetype paddedLength) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_setzero_si128();
    for (qsizetype i = 0; i < paddedLength; i += 16) {
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i alo = _mm_load_si128(reinterpret_cast<const __m128i*>(a16 + i));
        const __m128i ahi = _mm_load_si128(reinterpret_cast<const __m128i*>(a16 + i + 8));
        const __m128i dlo = _mm_sub_epi16(alo, _mm_unpacklo_epi8(vb, zero));
        const __m128i dhi = _mm_sub_epi16(ahi, _mm_unpackhi_epi8(vb, zero));
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(dlo, dlo), _mm_madd_epi16(dhi, dhi)));
    }
    // Horizontal sum of the four lanes.
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    return std::uint32_t(_mm_cvtsi128_si32(acc));
#else
    std::uint32_t sum = 0;
    for (qsizetype i = 0; i < paddedLength; ++i) {
        const int d = int(a16[i]) - int(b[i]);
        sum += std::uint32_t(d * d);
    }
    return sum;
#endif
}

} // namespace tessora
