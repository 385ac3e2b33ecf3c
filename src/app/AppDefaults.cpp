/*
 * Builds one table of setting keys with their start-up values and hands it out in two forms: the
 * keys in table order and a map from key to value. Both public functions rebuild the table when
 * called, so they cannot drift apart. The recent lists and the window frame have no entry here.
 */
#include "app/AppDefaults.h"

#include "platform/KeyedArchive.h"
#include "tools/AddLayersSettings.h"

#include <utility>
#include <vector>

namespace tessora::defaults {

namespace {

std::vector<std::pair<QString, QVariant>> registrationTable() {
    const Colour yellow{1, 1, 0, 1};
    // The type of a literal becomes the type of the QVariant, so 0.25f is stored as a float and
    // 2000 as an int.
    std::vector<std::pair<QString, QVariant>> table = {
        {kSavedWidth, 2000},          {kUnitType, 0},
        {kSavingFileType, 1},         {kRotationUse, false},
        {kRotationNumOfSteps, 5},     {kRotationStartAngle, -30.0f},
        {kRotationStep, 12.0f},       {kLockLayers, false},
        {kShowCandidatesPopUp, true}, {kUseBlending, false},
        {kBlendingValue, 0.25f},      {kUseCorrection, false},
        {kCorrectionValue, 0.25f},    {kKoravelDistance, 0.25f},
        {kKoravelRepeat, 0},          {kDrawBackground, false},
        {kDrawShadow, true},          {kDrawBorders, true},
        {kLibraryThumbLayout, 4},     {kLibraryAspectRatio, 0},
        {kLibraryRatioX, 1},          {kLibraryRatioY, 1},
        {kLibrarySamplingX, 9},       {kLibrarySamplingY, 9},
        {kLibraryThumbSize, 62},      {kLibraryMarginPcnt, 0.0f},
    };
    // The add-layers sheet's keys, which it reads at load and never writes.
    for (const AddLayersDefault& entry : addLayersRegisteredDefaults())
        table.emplace_back(QString::fromLatin1(entry.key), entry.value);
    // Colours go in as the bytes of a keyed archive, the form that defaultsRead() unarchives when
    // a stored border colour is unusable.
    table.emplace_back(kMainImageBackGroundColor,
                       KeyedArchiver::archivedDataWithRootColour(Colour::white()));
    table.emplace_back(kDefaultBorderColor, KeyedArchiver::archivedDataWithRootColour(yellow));
    return table;
}

} // namespace

QStringList registeredKeys() {
    QStringList keys;
    for (const auto& entry : registrationTable())
        keys.append(entry.first);
    return keys;
}

// A QVariantMap sorts by key, so the registration order survives only in registeredKeys().
QVariantMap registeredValues() {
    QVariantMap values;
    for (const auto& [key, value] : registrationTable())
        values.insert(key, value);
    return values;
}

} // namespace tessora::defaults
