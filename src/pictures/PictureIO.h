#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

class QImageReader;

// Every picture decoded from bytes or files goes through these helpers, so that the
// limits on what we accept are set in one place.

namespace tessora {

// The largest picture we decode: its pixels as 4-byte ARGB may take at most this many
// MiB. Larger pictures are refused with a message rather than tried (a damaged or
// hostile header can claim any size). Qt's own reader limit is set to the same value.
// The same number bounds the memory a decoder may hold at once while it decodes (see
// decodeMemoryProblem).
inline constexpr int kPictureDecodeLimitMiB = 1024;

// True when a picture of width x height pixels, 4 bytes each, is within the limit.
bool pictureSizeWithinLimit(qint64 width, qint64 height);

// The size check every picture made or decoded goes through: pictureSizeWithinLimit,
// and when it fails one message, "<operation>: <what> of W x H pixels is larger than
// the limit of 1024 MiB", logged. `what` names the picture ("picture", "the shadow").
bool pictureSizeAllowed(qint64 width, qint64 height, const QString& operation,
                        const QString& what = QStringLiteral("picture"));

// Nothing when a decode that holds `workingBytes` at once (its own buffers, the decoded
// picture and what the caller converts or scales it into) is within the limit;
// otherwise the reason, for the log: "<name> needs N MiB to decode, more than ...".
std::optional<QString> decodeMemoryProblem(quint64 workingBytes, const QString& name);

// Nothing when a picture of `size` is within `largest` (or no `largest` is given);
// otherwise the reason: "W x H pixels, larger than the w x h it may have".
std::optional<QString> largestSizeProblem(QSize size, QSize largest);

// The kinds of picture we read: the picture files a library indexes, the main-image
// panel offers and projects and libraries store. Anything else is never handed to a
// decoder, whatever plugin might claim its bytes.
enum class PictureKind { Unknown, Jpeg, Png, Gif, Tiff, Jpeg2000 };

// The kind the bytes begin with, by their signature (12 bytes suffice).
PictureKind pictureKindOf(const QByteArray& head);

// Puts our settings on a reader: the process-wide allocation limit (set once) and no
// automatic orientation, which our own code applies only where it is wanted.
void preparePictureReader(QImageReader& reader);

// Decodes picture bytes of any kind we read, or, with `format` "tiff" or "png", of that
// kind only. A picture wider or higher than `largest` (when given) is refused from its
// header, before anything is decoded. Failures, including pictures over the limits and
// running out of memory, are logged with `operation` first and give a null image.
QImage decodePictureData(const QByteArray& data, const QString& operation,
                         const QByteArray& format = {}, QSize largest = {});

// The stored size of PNG, GIF or TIFF bytes (with `format`, of that kind only), from
// their header alone; nothing for anything else or a header that can not be read.
std::optional<QSize> pictureDataSize(const QByteArray& data, const QByteArray& format = {});

// The whole picture of a regular file of a kind we read, as stored (no orientation
// applied). Failures are logged with `operation` first and give a null image; a path
// that names no regular file gives a null image silently.
QImage decodePictureFile(const QString& path, const QString& operation);

// The kind and stored size of the picture file at `path`, from its header alone.
// Nothing for a file that is no regular file, no picture of a kind we read or whose
// header can not be read.
struct PictureHeader {
    PictureKind kind = PictureKind::Unknown;
    QSize size;
};
std::optional<PictureHeader> readPictureHeader(const QString& path);

// Encodes an image as "png" or "tiff" (uncompressed). Failures are logged with
// `operation` first and give nothing.
std::optional<QByteArray> encodePictureData(const QImage& image, const QByteArray& format,
                                            const QString& operation);

} // namespace tessora
