/*
 * Moves canvas settings into a plain record, out of it again, and to and from a keyed archive.
 * `of` and `drawingSettings` mirror each other for the drawing values; canvas size, library name
 * and background colour stay outside that pair. `encodeWithCoder` and `initWithCoder` are tied
 * together only by their key strings, so a key renamed on one side loses its value on reading, and
 * one renamed on both loses it for projects saved earlier. Each colour is archived separately and
 * nested as data, which is why reading one can fail alone and fall back.
 */
#include "project/TSProjectSettings.h"

#include "platform/Log.h"

namespace tessora {

namespace {

// A colour travels as a data object holding a keyed archive of its own.
Colour decodeNestedColour(KeyedUnarchiver& coder, std::string_view key, const Colour& fallback) {
    // Asking for the kind first lets an absent key, or a value of another kind, take the fallback
    // without a log line. Only data that is present but yields no colour is logged.
    if (coder.kindOfValueForKey(key) != KeyedUnarchiver::ValueKind::Data) return fallback;
    const std::optional<QByteArray> data = coder.decodeData(key);
    const std::optional<Colour> colour =
        data ? KeyedUnarchiver::unarchiveRootColour(*data) : std::nullopt;
    if (!colour) {
        logMessage(QStringLiteral("TSProjectSettings initWithCoder: %1 holds no colour")
                       .arg(QLatin1String(key.data(), qsizetype(key.size()))));
        return fallback;
    }
    return *colour;
}

} // namespace

TSProjectSettings TSProjectSettings::of(const DrawingSettings& d, SizeD defaultSize,
                                        const QString& libraryName) {
    TSProjectSettings s;
    s.drawBackground = d.drawBackground;
    s.defaultSize = defaultSize;
    s.drawShadow = d.drawShadow;
    s.borderSize = d.borderSize;
    s.borderColor = d.borderColor;
    s.drawBorders = d.drawBorders;
    s.useBlending = d.useBlending;
    s.blendingPercent = d.blendingPercent;
    s.useCorrection = d.useCorrection;
    s.correctionPercent = d.correctionPercent;
    s.shadowBlurRadius = d.shadowBlurRadius;
    s.shadowOffsetX = d.shadowOffsetX;
    s.shadowOffsetY = d.shadowOffsetY;
    // The field starts out holding an empty string, so it has to be reset here; left alone, a
    // canvas without a library would be recorded as having one named "".
    if (libraryName.isEmpty())
        s.libraryName.reset();
    else
        s.libraryName = libraryName;
    return s;
}

// `d` is a copy, so the caller's base stays as it was and whatever is not assigned below keeps the
// base's value. The canvas size and library name have to be taken from the record itself.
DrawingSettings TSProjectSettings::drawingSettings(DrawingSettings d) const {
    d.drawBackground = drawBackground;
    d.drawShadow = drawShadow;
    d.borderSize = borderSize;
    d.borderColor = borderColor;
    d.drawBorders = drawBorders;
    d.useBlending = useBlending;
    d.blendingPercent = blendingPercent;
    d.useCorrection = useCorrection;
    d.correctionPercent = correctionPercent;
    d.shadowBlurRadius = shadowBlurRadius;
    d.shadowOffsetX = shadowOffsetX;
    d.shadowOffsetY = shadowOffsetY;
    return d;
}

QStringList TSProjectSettings::archiveClassChain() const {
    return {QString::fromLatin1(kArchiveClassName), QStringLiteral("NSObject")};
}

void TSProjectSettings::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeBool("drawBackground", drawBackground);
    coder.encodeSize("defaultSize", defaultSize.toQSizeF());
    coder.encodeData("backgroundColor", KeyedArchiver::archivedDataWithRootColour(backgroundColor));
    coder.encodeBool("drawShadow", drawShadow);
    coder.encodeRect("borderSize", borderSize.toQRectF());
    coder.encodeData("borderColor", KeyedArchiver::archivedDataWithRootColour(borderColor));
    coder.encodeBool("drawBorders", drawBorders);
    coder.encodeBool("useBlending", useBlending);
    // Narrowing to float keeps 15 or 20 exact, while 0.1 comes back as about 0.1000000015; compare
    // such values with a tolerance after a round trip.
    coder.encodeFloat("blendingPercent", float(blendingPercent));
    coder.encodeBool("useCorrection", useCorrection);
    coder.encodeFloat("correctionPercent", float(correctionPercent));
    coder.encodeFloat("shadowBlurRadius", float(shadowBlurRadius));
    coder.encodeFloat("shadowOffsetX", float(shadowOffsetX));
    coder.encodeFloat("shadowOffsetY", float(shadowOffsetY));
    coder.encodeString("libraryName", libraryName);
}

std::unique_ptr<TSProjectSettings> TSProjectSettings::initWithCoder(KeyedUnarchiver& coder) {
    // Not the starting values: what the archive leaves out reads as zero.
    auto s = std::make_unique<TSProjectSettings>();
    s->drawBackground = coder.decodeBool("drawBackground");
    // A record without this key gives 0 x 0, which `settingsAreSound` in the project reader
    // refuses, so a project can not open without a canvas size.
    s->defaultSize = SizeD::fromQSizeF(coder.decodeSize("defaultSize"));
    s->backgroundColor = decodeNestedColour(coder, "backgroundColor", Colour::black());
    s->drawShadow = coder.decodeBool("drawShadow");
    s->borderSize = RectD::fromQRectF(coder.decodeRect("borderSize"));
    s->borderColor = decodeNestedColour(coder, "borderColor", Colour::white());
    s->drawBorders = coder.decodeBool("drawBorders");
    s->useBlending = coder.decodeBool("useBlending");
    s->blendingPercent = coder.decodeFloat("blendingPercent");
    s->useCorrection = coder.decodeBool("useCorrection");
    s->correctionPercent = coder.decodeFloat("correctionPercent");
    s->shadowBlurRadius = coder.decodeFloat("shadowBlurRadius");
    s->shadowOffsetX = coder.decodeFloat("shadowOffsetX");
    s->shadowOffsetY = coder.decodeFloat("shadowOffsetY");
    s->libraryName = coder.decodeString("libraryName");
    return s;
}

} // namespace tessora
