#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

class QImageReader;

// Every picture decoded from bytes or files goes through these helpers, so that the
// limits on what we accept are set in one place.

namespace tessora {

// The largest picture we decode: its pixels as 4-byte ARGB may take at most this many
// MiB. Larger pictures are refused with a message rather than tried (a damaged or
// hostile header can claim any size). Qt's own reader limit is set to the same value.
inline constexpr int kPictureDecodeLimitMiB = 1024;

// True when a picture of width x height pixels, 4 bytes each, is within the limit.
bool pictureSizeWithinLimit(qint64 width, qint64 height);

// The size check every picture made or decoded goes through: pictureSizeWithinLimit,
// and when it fails one message, "<operation>: <what> of W x H pixels is larger than
// the limit of 1024 MiB", logged. `what` names the picture ("picture", "the shadow").
bool pictureSizeAllowed(qint64 width, qint64 height, const QString& operation,
                        const QString& what = QStringLiteral("picture"));

// Puts our settings on a reader: the process-wide allocation limit (set once) and no
// automatic orientation, which our own code applies only where it is wanted.
void preparePictureReader(QImageReader& reader);

// Decodes picture bytes. `format` names the only format accepted ("tiff", "png"); empty
// means whatever the bytes are. Failures, including pictures over the limit, are logged
// with `operation` first and give a null image.
QImage decodePictureData(const QByteArray& data, const QString& operation,
                         const QByteArray& format = {});

// Encodes an image as "png" or "tiff" (uncompressed). Failures are logged with
// `operation` first and give nothing.
std::optional<QByteArray> encodePictureData(const QImage& image, const QByteArray& format,
                                            const QString& operation);

} // namespace tessora
