/*
 * Keeps the table of the sheet's stored keys with their registered values, and builds one
 * AddLayersSettings value from a store by asking for each key by name. Both functions spell out
 * the key names, so a renamed or added key has to change in both places. The registered values
 * also have to agree with the member defaults in AddLayersSettings.
 */
#include "tools/AddLayersSettings.h"

#include "platform/UserDefaults.h"

namespace tessora {

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::array<AddLayersDefault, 14>& addLayersRegisteredDefaults() {
    // Integers and Booleans as such, the four bounds as 32-bit floats, as the store keeps them.
    static const std::array<AddLayersDefault, 14> defaults{{
        {"TSALP_patternType", QVariant(qint32(0))},
        {"TSALP_cellAspectX", QVariant(qint32(1))},
        {"TSALP_cellAspectY", QVariant(qint32(1))},
        {"TSALP_columnsCount", QVariant(qint32(32))},
        {"TSALP_gapRow", QVariant(qint32(0))},
        {"TSALP_gapColumn", QVariant(qint32(0))},
        {"TSALP_useRandomSize", QVariant(false)},
        {"TSALP_randomSizeMin", QVariant(100.0f)},
        {"TSALP_randomSizeMax", QVariant(150.0f)},
        {"TSALP_useRandomRotation", QVariant(false)},
        {"TSALP_randomRotationMin", QVariant(-60.0f)},
        {"TSALP_randomRotationMax", QVariant(60.0f)},
        {"TSALP_addToExisted", QVariant(false)},
        {"TSALP_shffleTiles", QVariant(true)},
    }};
    return defaults;
}

AddLayersSettings readAddLayersSettings(const UserDefaults& defaults) {
    const auto key = [](const char* name) { return QString::fromLatin1(name); };
    AddLayersSettings s;
    // Values pass through without a range check: a column count of 0 arrives as 0 and is left for
    // patternSettingsProblem to judge when a run starts.
    s.patternType = defaults.integerForKey(key("TSALP_patternType"));
    s.cellAspectX = defaults.integerForKey(key("TSALP_cellAspectX"));
    s.cellAspectY = defaults.integerForKey(key("TSALP_cellAspectY"));
    s.columnsCount = defaults.integerForKey(key("TSALP_columnsCount"));
    s.gapRow = defaults.integerForKey(key("TSALP_gapRow"));
    s.gapColumn = defaults.integerForKey(key("TSALP_gapColumn"));
    s.useRandomSize = defaults.boolForKey(key("TSALP_useRandomSize"));
    s.randomSizeMin = defaults.floatForKey(key("TSALP_randomSizeMin"));
    s.randomSizeMax = defaults.floatForKey(key("TSALP_randomSizeMax"));
    s.useRandomRotation = defaults.boolForKey(key("TSALP_useRandomRotation"));
    s.randomRotationMin = defaults.floatForKey(key("TSALP_randomRotationMin"));
    s.randomRotationMax = defaults.floatForKey(key("TSALP_randomRotationMax"));
    s.addToExisted = defaults.boolForKey(key("TSALP_addToExisted"));
    s.shffleTiles = defaults.boolForKey(key("TSALP_shffleTiles"));
    return s;
}

} // namespace tessora
