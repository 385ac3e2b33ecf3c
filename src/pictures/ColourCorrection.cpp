/*
 * Turns the difference between two mean colours into one look-up table per channel, then passes a
 * bitmap's pixels through them in place. The float arithmetic runs once per call; the pixel loop
 * needs only integer look-ups and alpha conversion. The image variant hands its own bitmap to the
 * bitmap variant.
 */
#include "pictures/ColourCorrection.h"

#include "platform/Log.h"

#include <QRgb>

#include <algorithm>
#include <cmath>

namespace tessora {

namespace {

// With target 100, picture 131 and fraction 0.5 the product -15.5 becomes shift -15: entry 200
// holds 185, entry 10 holds 0.
std::array<quint8, 256> shiftTable(quint8 target, quint8 picture, float fraction) {
    const int difference = int(target) - int(picture);
    // Truncation toward zero; the clamp only guards fractions far outside 0..1.
    const float product = std::clamp(float(difference) * fraction, -255.0f, 255.0f);
    const int shift = int(product);
    std::array<quint8, 256> table;
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = quint8(std::clamp(i + shift, 0, 255));
    return table;
}

// Exact inverse of premultiplication, rounded to nearest: c = p x 255 / a.
inline quint32 unpremultiplyChannel(quint32 value, quint32 alpha) {
    // Alpha must not be 0. Value 64 at alpha 128 gives (16320 + 64) / 128 = 128; the cap catches
    // channels above their alpha.
    return std::min<quint32>((value * 255 + alpha / 2) / alpha, 255);
}

} // namespace

ColourCorrectionTables colourCorrectionTables(const MeanColour& target, const MeanColour& picture,
                                              float fraction) {
    // NaN would pass through std::clamp, and converting it to int is undefined.
    if (std::isnan(fraction)) fraction = 0;
    return {shiftTable(target.red(), picture.red(), fraction),
            shiftTable(target.green(), picture.green(), fraction),
            shiftTable(target.blue(), picture.blue(), fraction)};
}

void correctBitmapColour(ArgbBitmap& bitmap, const MeanColour& target, const MeanColour& picture,
                         float fraction) {
    if (bitmap.isNull()) {
        logMessage(QStringLiteral("correctBitmapColour: no picture given"));
        return;
    }
    const ColourCorrectionTables tables = colourCorrectionTables(target, picture, fraction);
    const bool premultiplied = bitmap.isPremultiplied();
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    // Treating the pixels as one run relies on rows without padding; widening first keeps the
    // product out of int.
    const qsizetype count = qsizetype(bitmap.width()) * bitmap.height();
    for (qsizetype i = 0; i < count; ++i) {
        const quint32 word = words[i];
        const quint32 alpha = word >> 24;
        // Leaving here also keeps a zero divisor from unpremultiplyChannel().
        if (alpha == 0) {
            words[i] = 0;
            continue;
        }
        quint32 red = (word >> 16) & 0xff;
        quint32 green = (word >> 8) & 0xff;
        quint32 blue = word & 0xff;
        if (premultiplied && alpha != 255) {
            red = unpremultiplyChannel(red, alpha);
            green = unpremultiplyChannel(green, alpha);
            blue = unpremultiplyChannel(blue, alpha);
        }
        const QRgb looked = qRgba(int(tables.red[red]), int(tables.green[green]),
                                  int(tables.blue[blue]), int(alpha));
        words[i] = alpha == 255 ? looked : qPremultiply(looked);
    }
    // The loop has written premultiplied words, so the tag must follow.
    if (!premultiplied) bitmap.retag(ArgbBitmap::Alpha::Premultiplied);
}

void correctImageColour(ImageObject& image, const MeanColour& target, const MeanColour& picture,
                        float fraction) {
    if (!image.hasBitmap()) {
        logMessage(QStringLiteral("correctImageColour: the image holds no picture"));
        return;
    }
    correctBitmapColour(image.bitmap(), target, picture, fraction);
}

} // namespace tessora
