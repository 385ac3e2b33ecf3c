#pragma once

#include "pictures/ArgbBitmap.h"

#include <QByteArray>
#include <QRect>
#include <QString>

#include <optional>

// The pixels of pyramid tiles and their JPEG files. Tiles are cut from the rendered
// sections and halved level by level as ArgbBitmaps; the JPEG codec reads their words
// straight from the bitmap rows and leaves the alpha byte out, so a tile keeps its colour
// bytes exactly as rendered, without conversion or copy.

namespace tessora {

// The bitmap at half its width and height, remainders dropped: each pixel is the mean of
// the 2 x 2 pixels it covers, rounded, channel by channel. An odd last column or row has
// no pixel of its own, exactly as the level sizes drop it, so every level is the one above
// it halved.
ArgbBitmap halveArgb(const ArgbBitmap& source);
// The same, written into `target` with its top-left pixel at `at`, clipped to the target.
void halveArgbInto(const ArgbBitmap& source, ArgbBitmap& target, QPoint at);

// A baseline JPEG of `region` of the bitmap (clipped to it) at `quality` (0 to 100): 8-bit
// RGB, alpha dropped, encoded in memory. Nothing, with the reason in `error`, when the
// region is empty or the codec fails.
std::optional<QByteArray> encodeJpeg(const ArgbBitmap& bitmap, const QRect& region, int quality,
                                     QString* error);

// Encodes `region` of the bitmap and writes it to `path`, creating missing folders. The
// file is written under a temporary name and renamed into place, so a failed or
// interrupted write never leaves a partial tile. Failures are logged with `operation`
// first.
bool writeJpegFile(const ArgbBitmap& bitmap, const QRect& region, const QString& path, int quality,
                   const QString& operation);

// The JPEG tile at `path`, decoded at full size (it is expected to be `expectedSize`), or
// nothing (logged).
std::optional<ArgbBitmap> readJpegTile(const QString& path, QSize expectedSize,
                                       const QString& operation);

// One tile file: the bitmap's colour as a baseline JPEG at `quality`. False, logged, when
// the folder, the encoding or the file fails.
bool writeJPEGTile(const ArgbBitmap& bitmap, const QString& path, int quality);

} // namespace tessora
