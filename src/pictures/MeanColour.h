#pragma once

#include <QByteArray>

#include <array>
#include <optional>

namespace tessora {

// The one colour a picture is judged and tinted by: four bytes 255, R, G, B, each colour
// the root mean square of that channel, capped at 255 and truncated. Stored and archived
// as a 4-byte data object (toData()).
struct MeanColour {
    std::array<quint8, 4> bytes{255, 0, 0, 0};

    quint8 red() const { return bytes[1]; }
    quint8 green() const { return bytes[2]; }
    quint8 blue() const { return bytes[3]; }

    QByteArray toData() const;
    // Nothing unless the data is exactly 4 bytes long.
    static std::optional<MeanColour> fromData(const QByteArray& data);

    bool operator==(const MeanColour&) const = default;
};

// The mean colour of `count` pixels given as A, R, G, B bytes (argbBytes(), a colour
// signature). Alpha takes no part and the first byte is always 255. No pixels (a count
// of 0 or less, or no data) give black, 255, 0, 0, 0, never a division by zero.
MeanColour rmsMeanColour(const quint8* argbPixels, qint32 count);

} // namespace tessora
