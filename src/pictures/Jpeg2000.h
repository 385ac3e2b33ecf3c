#pragma once

#include <QImage>
#include <QString>

namespace tessora {

// True when the file starts like a JPEG 2000 file (the JP2 signature box or a bare
// J2K codestream), which Qt has no reader for.
bool isJpeg2000File(const QString& path);

// The picture of a JPEG 2000 file decoded with OpenJPEG: grey, grey with alpha, RGB or
// RGBA, samples brought to 8 bits, as Format_ARGB32 (straight alpha) or Format_RGB32.
// A null image, logged with `operation` first, when it can not be decoded or is over
// the picture size limit.
QImage decodeJpeg2000File(const QString& path, const QString& operation);

} // namespace tessora
