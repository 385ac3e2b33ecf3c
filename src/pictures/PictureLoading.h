#pragma once

#include "pictures/ImageObject.h"
#include "platform/Paths.h" // resolveAliasPath, the alias resolution used before opening

#include <QString>

#include <optional>

// Turning picture files into images of about the size a caller needs. Stateless; safe
// on any thread.

namespace tessora {

// The picture at `path` for a boxWidth x boxHeight place (each at least 1): a JPEG is
// decoded by the fast path to cover the box and turned upright for its EXIF
// orientation; any other format is decoded whole by the general decoder and scaled to
// fit inside the box, unturned. `fullWidth` / `fullHeight` receive the whole picture's
// size as shown (after orientation), or -1 / -1 when nothing comes back.
std::optional<ImageObject> loadImageForBox(const QString& path, qint32 boxWidth, qint32 boxHeight,
                                           qint32& fullWidth, qint32& fullHeight);

// The fast-path half of loadImageForBox, shared with the library loaders: reads the
// orientation, decodes with EpegWrapper for the box (sides swapped for a picture
// stored on its side) and turns the result upright. `shownWidth` / `shownHeight`
// receive the stored size with sides swapped for orientations 6 and 8, and are left
// as they were when EpegWrapper leaves them (the file is no JPEG for the fast path).
std::optional<ImageObject> loadOrientedJpegForBox(const QString& path, qint32 boxWidth,
                                                  qint32 boxHeight, qint32& shownWidth,
                                                  qint32& shownHeight);

// The whole picture at `path` through the general decoder (Qt's image reader for PNG,
// GIF, TIFF, WebP, JPEG...; OpenJPEG for JPEG 2000), in the ArgbBitmap layout, no
// orientation applied. Nothing, logged ("openImageFile: can not open file <path>"),
// when the file can not be decoded or is over the picture size limit.
std::optional<ImageObject> loadImageViaBitmapRep(const QString& path);

// The same picture premultiplied where it lies, for the loaders that only scale it:
// scaling premultiplies, and would otherwise do so on a second full copy of a picture
// that may be as large as the decode limit.
std::optional<ImageObject> loadImageViaBitmapRepToScale(const QString& path);

} // namespace tessora
