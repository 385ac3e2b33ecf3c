#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace tessora {

// The picture of JPEG 2000 bytes (the JP2 signature box or a bare J2K codestream, which
// Qt has no reader for) decoded with OpenJPEG: grey, grey with alpha, RGB or RGBA, samples
// brought to 8 bits, as Format_ARGB32 (straight alpha) or Format_RGB32. A null image,
// logged with `operation` first, when it can not be decoded, is over the picture size
// limit or would need more memory to decode than the limit (OpenJPEG holds 4 bytes per
// sample of every component, and more while it decodes). `name` names the bytes in
// messages. A picture wider or higher than `largest`, when given, is refused from its
// header.
QImage decodeJpeg2000Data(const QByteArray& bytes, const QString& operation, const QString& name,
                          QSize largest = {});

} // namespace tessora
