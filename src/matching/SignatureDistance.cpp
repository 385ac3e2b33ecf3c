#include "matching/SignatureDistance.h"

#include <algorithm>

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

void scanSignatureDistances(const quint8* const* a, const quint8* const* b, int count,
                            qsizetype length, float* distances) {
    count = std::clamp(count, 0, kDistancesAtOnce);
    if (count == 0) return;
    // All eight chains run, the missing ones on the first pair, so that the sums stay in
    // registers.
    const quint8* pa[kDistancesAtOnce];
    const quint8* pb[kDistancesAtOnce];
    for (int i = 0; i < kDistancesAtOnce; ++i) {
        pa[i] = a[i < count ? i : 0];
        pb[i] = b[i < count ? i : 0];
    }
    float sum[kDistancesAtOnce] = {};
    const qsizetype pixels = length >= 4 ? length / 4 : 0;
    for (qsizetype p = 0; p < pixels; ++p) {
        const qsizetype at = p * 4;
#pragma GCC unroll 8
        for (int i = 0; i < kDistancesAtOnce; ++i) {
            const float w = toFloat(double(pb[i][at]) / 255.0);
            for (int channel = 1; channel <= 3; ++channel) {
                const float t = float(int(pa[i][at + channel]) - int(pb[i][at + channel])) * w;
                sum[i] = toFloat(double(sum[i]) + double(t) * double(t));
            }
        }
    }
    std::copy(sum, sum + count, distances);
}

float startingScore(qint32 scanW, qint32 scanH) {
    const double side = double(qint64(scanW) * qint64(scanH) * 1020);
    return float(side * side);
}

} // namespace tessora
