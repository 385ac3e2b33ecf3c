#include "app/AppDefaults.h"

#include "platform/KeyedArchive.h"

#include <utility>
#include <vector>

namespace tessora::defaults {

namespace {

// The add-layers sheet reads these at load and never writes them.
const std::vector<std::pair<QString, QVariant>>& addLayersValues() {
    static const std::vector<std::pair<QString, QVariant>> values = {
        {QStringLiteral("TSALP_patternType"), 0},
        {QStringLiteral("TSALP_cellAspectX"), 1},
        {QStringLiteral("TSALP_cellAspectY"), 1},
        {QStringLiteral("TSALP_columnsCount"), 32},
        {QStringLiteral("TSALP_gapRow"), 0},
        {QStringLiteral("TSALP_gapColumn"), 0},
        {QStringLiteral("TSALP_useRandomSize"), false},
        {QStringLiteral("TSALP_randomSizeMin"), 100.0f},
        {QStringLiteral("TSALP_randomSizeMax"), 150.0f},
        {QStringLiteral("TSALP_useRandomRotation"), false},
        {QStringLiteral("TSALP_randomRotationMin"), -60.0f},
        {QStringLiteral("TSALP_randomRotationMax"), 60.0f},
        {QStringLiteral("TSALP_addToExisted"), false},
        {QStringLiteral("TSALP_shffleTiles"), true},
    };
    return values;
}

std::vector<std::pair<QString, QVariant>> registrationTable() {
    const Colour yellow{1, 1, 0, 1};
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
    for (const auto& entry : addLayersValues())
        table.push_back(entry);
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

QVariantMap registeredValues() {
    QVariantMap values;
    for (const auto& [key, value] : registrationTable())
        values.insert(key, value);
    return values;
}

} // namespace tessora::defaults
