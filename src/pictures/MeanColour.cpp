#include "pictures/MeanColour.h"

#include <cmath>

namespace tessora {

QByteArray MeanColour::toData() const {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

std::optional<MeanColour> MeanColour::fromData(const QByteArray& data) {
    if (data.size() != 4) return std::nullopt;
    MeanColour colour;
    for (int i = 0; i < 4; ++i)
        colour.bytes[size_t(i)] = quint8(data[i]);
    return colour;
}

MeanColour rmsMeanColour(const quint8* argbPixels, qint32 count) {
    MeanColour colour;
    if (!argbPixels || count <= 0) return colour;
    // Single-precision sums, each addition made in double and rounded back, so that the
    // bytes agree with the means already stored in library files.
    float sums[3] = {0, 0, 0};
    for (qint32 i = 0; i < count; ++i) {
        const quint8* pixel = argbPixels + qsizetype(i) * 4;
        for (int k = 0; k < 3; ++k) {
            const double value = pixel[k + 1];
            sums[k] = float(double(sums[k]) + value * value);
        }
    }
    for (int k = 0; k < 3; ++k) {
        const float mean = sums[k] / float(count);
        float value = std::sqrt(mean);
        if (value > 255.0f) value = 255.0f;
        colour.bytes[size_t(k + 1)] = quint8(value); // truncation toward zero
    }
    return colour;
}

} // namespace tessora
