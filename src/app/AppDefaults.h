#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

// The settings the application controller owns: the names of its user-defaults keys and
// the values registered for them at start-up.

namespace tessora::defaults {

// Output sheet.
inline const QString kSavedWidth = QStringLiteral("TSLastUsedSavedWidth");
inline const QString kUnitType = QStringLiteral("TSLastUsedUnitType");
inline const QString kSavingFileType = QStringLiteral("TSLastUsedSavingFileType");
// Rotation steps of the matching.
inline const QString kRotationUse = QStringLiteral("TSLastUsedRotationUse");
inline const QString kRotationNumOfSteps = QStringLiteral("TSLastUsedRotationNumOfSteps");
inline const QString kRotationStartAngle = QStringLiteral("TSLastUsedRotationSAngle");
inline const QString kRotationStep = QStringLiteral("TSLastUsedRotationStep");
// Canvas, drawing and matching settings.
inline const QString kLockLayers = QStringLiteral("TSLastUsedLockLayers");
inline const QString kShowCandidatesPopUp = QStringLiteral("TSLastUsedShowCandidatesPopUp");
inline const QString kUseBlending = QStringLiteral("TSLastUsedUseBlending");
inline const QString kBlendingValue = QStringLiteral("TSLastUsedUseBlendingValue");
inline const QString kUseCorrection = QStringLiteral("TSLastUsedUseCorrection");
inline const QString kCorrectionValue = QStringLiteral("TSLastUsedUseCorrectionValue");
inline const QString kKoravelDistance = QStringLiteral("TSLastUsedKoravelDistance");
inline const QString kKoravelRepeat = QStringLiteral("TSLastUsedKoravelRepeat");
inline const QString kDrawBackground = QStringLiteral("TSLastUsedDrawBackground");
inline const QString kDrawShadow = QStringLiteral("TSLastUsedDrawShadow");
inline const QString kDrawBorders = QStringLiteral("TSLastUsedDrawBorders");
// Library builder.
inline const QString kLibraryThumbLayout = QStringLiteral("KVLastUsedLibraryThumbLayout");
inline const QString kLibraryAspectRatio = QStringLiteral("KVLastUsedLibraryAspectRatio");
inline const QString kLibraryRatioX = QStringLiteral("KVLastUsedLibraryRatioX");
inline const QString kLibraryRatioY = QStringLiteral("KVLastUsedLibraryRatioY");
inline const QString kLibrarySamplingX = QStringLiteral("KVLastUsedLibrarySamplingX");
inline const QString kLibrarySamplingY = QStringLiteral("KVLastUsedLibrarySamplingY");
inline const QString kLibraryThumbSize = QStringLiteral("KVLastUsedLibraryThumbSize");
inline const QString kLibraryMarginPcnt = QStringLiteral("KVLastUsedLibraryMarginPcnt");
// Colours, stored as keyed archives of one colour.
inline const QString kMainImageBackGroundColor = QStringLiteral("TS_MainImageBackGroundColor");
inline const QString kDefaultBorderColor = QStringLiteral("TS_DefaultBorderColor");
// Lists of paths.
inline const QString kRecentProjects = QStringLiteral("KVRecentProjectsArray");
inline const QString kRecentLibraries = QStringLiteral("KVRecentLibrariesArray");
inline const QString kRecentSources = QStringLiteral("KVRecentSourcesArray");
inline const QString kRecentLibraryImageFolders = QStringLiteral("KVRecentLibraryImageFolders");
// The main window's frame.
inline const QString kFrameWidth = QStringLiteral("MainScreenSizeWidth");
inline const QString kFrameHeight = QStringLiteral("MainScreenSizeHeight");
inline const QString kFrameOriginX = QStringLiteral("MainScreenOriginX");
inline const QString kFrameOriginY = QStringLiteral("MainScreenOriginY");

// The registered keys, in the order of registration.
QStringList registeredKeys();

// The values placed in the registration domain at start-up (never persisted): the
// add-layers sheet's keys among them, which nothing ever writes, so the sheet starts
// from these every time.
QVariantMap registeredValues();

} // namespace tessora::defaults
