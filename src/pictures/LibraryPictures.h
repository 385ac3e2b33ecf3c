#pragma once

#include "pictures/ImageObject.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace tessora {

// Thumbnail layouts: 0 to 8 place the cut left / centre / right and top / middle /
// bottom inside the margin, row by row from the top-left; 9 (and any other value
// outside 0 to 10) at the picture's top-left corner, margin ignored; 10 keeps the
// whole picture less the margin, squeezed to the thumbnail's ratio.
inline constexpr qint32 kThumbLayoutTopLeftCorner = 9;
inline constexpr qint32 kThumbLayoutSqueezed = 10;

// The library thumbnail of the picture at `path`: thumbWidth x trunc(ratioB x thumbWidth
// / ratioA) pixels, cut by `layout` from the picture decoded to cover the thumbnail
// enlarged by `marginPercent` (0 <= margin < 100) on every side, upright for its EXIF
// orientation when it is a JPEG. `fullWidth` / `fullHeight` receive the picture's shown
// size, -1 / -1 when it can not be decoded. Nothing, logged, for ratios or widths below
// 1, a margin outside [0, 100), or an unreadable file.
std::optional<ImageObject> makeLibraryThumbnail(const QString& path, qint32 ratioA, qint32 ratioB,
                                                qint32 thumbWidth, qint32 layout,
                                                float marginPercent, qint32& fullWidth,
                                                qint32& fullHeight);

// The rectangle of the fullWidth x fullHeight picture that makeLibraryThumbnail shows
// with the same settings, in the picture's pixels, origin top-left, y down (a record's
// picRect). Computed in single precision. An empty rectangle, logged, for the settings
// makeLibraryThumbnail refuses or a full size below 1.
QRectF libraryThumbnailSourceRect(qint32 ratioA, qint32 ratioB, qint32 layout, qint32 fullWidth,
                                  qint32 fullHeight, float marginPercent);

// A library picture for a width x height place, from its record's fields: the thumbnail
// scaled to exactly that size when it is wide enough or the picture file is gone;
// otherwise `picRect` (pixels of the shown picture of `picSize`, origin top-left, y
// down) cut from `picName` decoded at the needed scale, or from `largerImagePath` (an
// album's full-size file; empty for none) once the rectangle is narrower than the
// place, and fitted into width x height with the rectangle's aspect.
std::optional<ImageObject> loadIndexedPictureAtSize(const std::optional<ImageObject>& thumbnail,
                                                    const QString& picName,
                                                    const QString& largerImagePath, QRectF picRect,
                                                    QSizeF picSize, qint32 width, qint32 height);

// A tile's picture for a width x height place at export resolution, from the tile's
// fields: its own picture (`layerImage`) scaled to exactly that size when it is large
// enough or the file `imageName` is missing; otherwise `imageSourceRect` (pixels of the
// shown picture, origin top-left, y down) cut from the file decoded at the needed scale
// (`imageSourceSize` is the shown size the rectangle refers to) and fitted into
// width x height with the rectangle's aspect.
std::optional<ImageObject> loadLayerPictureAtSize(const std::optional<ImageObject>& layerImage,
                                                  const QString& imageName, QRectF imageSourceRect,
                                                  QSizeF imageSourceSize, qint32 width,
                                                  qint32 height);

// The two halves of loadLayerPictureAtSize, for callers that share the file's part among
// tiles that show the same rectangle of the same file at the same size. The tile's own
// picture serves, without the file, when it is at least width x height pixels.
bool layerPictureServesAtSize(const std::optional<ImageObject>& layerImage, qint32 width,
                              qint32 height);
// What the file gives: the cut fitted into width x height; none when the file could not
// be decoded; or, when the file is missing or the rectangle can not be cut from it,
// `storedPictureServes` (the tile's own picture scaled to the size takes its place).
struct LayerFileCut {
    std::optional<ImageObject> picture;
    bool storedPictureServes = false;
};
LayerFileCut loadLayerFileCutAtSize(const QString& imageName, QRectF imageSourceRect,
                                    QSizeF imageSourceSize, qint32 width, qint32 height);

} // namespace tessora
