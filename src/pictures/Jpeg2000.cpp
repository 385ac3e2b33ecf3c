/*
 * Turns JPEG 2000 bytes held in memory into a QImage through OpenJPEG. The leading bytes choose
 * the codec, and three callbacks feed it from the array, sharing one read position. Size and
 * memory are judged from the header alone, before any samples are decoded. What passes is decoded,
 * brought to 8 bits and composed row by row at the size of the first component.
 */
#include "pictures/Jpeg2000.h"

#include "pictures/PictureIO.h"
#include "platform/Log.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tessora {

namespace {

enum class Container { None, Jp2, Codestream };

// Lengths are tested before bytes, so input shorter than a signature gives None instead of being
// read past its end.
Container containerOf(const QByteArray& head) {
    static constexpr unsigned char kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                                        0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    static constexpr unsigned char kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};
    if (head.size() >= 12 && std::memcmp(head.constData(), kJp2Signature, 12) == 0)
        return Container::Jp2;
    if (head.size() >= 4 && std::memcmp(head.constData(), kCodestreamStart, 4) == 0)
        return Container::Codestream;
    return Container::None;
}

// What OpenJPEG holds per sample of every component while it decodes: the tile's
// buffer and the picture's, 4 bytes each, with room for its code-block work.
constexpr quint64 kOpenJpegBytesPerSample = 9;

void quiet(const char*, void*) {}

// Keeps only the first message, since later ones tend to follow from it. Trimming drops the line
// break OpenJPEG ends its messages with.
void keepError(const char* message, void* context) {
    auto* text = static_cast<QString*>(context);
    if (text->isEmpty()) *text = QString::fromUtf8(message).trimmed();
}

// One component sample brought to 8 bits.
quint8 sample8(const opj_image_comp_t& component, OPJ_INT32 value) {
    // Held to 1 to 31 so that both shifts below stay defined; a precision of 0 would shift by -1.
    const int precision = int(std::clamp<OPJ_UINT32>(component.prec, 1, 31));
    qint64 v = value;
    // Signed samples are centred on zero, so half the range is added: at 8 bits -128 becomes 0 and
    // 127 becomes 255.
    if (component.sgnd) v += qint64(1) << (precision - 1);
    const qint64 top = (qint64(1) << precision) - 1;
    v = std::clamp<qint64>(v, 0, top);
    if (precision == 8) return quint8(v);
    // Adding top / 2 rounds to the nearest value. A 12-bit 2048 gives (522240 + 2047) / 4095 =
    // 128, and a 1-bit 1 gives 255.
    return quint8((v * 255 + top / 2) / top);
}

// Rounds to nearest by adding a half before truncation. The clamp comes before the conversion
// because a double outside the range of quint8 has no defined result.
quint8 clampByte(double value) {
    return quint8(std::clamp(value + 0.5, 0.0, 255.0));
}

// OpenJPEG reads the bytes through these.
struct MemoryStream {
    const QByteArray* bytes;
    qint64 position = 0;
};

// A request for more than is left gets a short count: 4 bytes asked at position 8 of 10 return 2,
// and the next call reports the end.
OPJ_SIZE_T readFromMemory(void* buffer, OPJ_SIZE_T count, void* data) {
    auto* s = static_cast<MemoryStream*>(data);
    const qint64 left = s->bytes->size() - s->position;
    if (left <= 0) return OPJ_SIZE_T(-1); // the end, as OpenJPEG expects it
    const qint64 n = std::min<qint64>(left, qint64(count));
    std::memcpy(buffer, s->bytes->constData() + s->position, size_t(n));
    s->position += n;
    return OPJ_SIZE_T(n);
}

// Stops at either end of the bytes and returns the distance really moved: 5 from position 8 of 10
// gives 2. A negative count moves back.
OPJ_OFF_T skipInMemory(OPJ_OFF_T count, void* data) {
    auto* s = static_cast<MemoryStream*>(data);
    const qint64 target = std::clamp<qint64>(s->position + count, 0, s->bytes->size());
    const qint64 moved = target - s->position;
    s->position = target;
    return moved;
}

// Unlike a skip, a position out of range is refused and the old one kept. The position just past
// the last byte is valid.
OPJ_BOOL seekInMemory(OPJ_OFF_T position, void* data) {
    auto* s = static_cast<MemoryStream*>(data);
    if (position < 0 || position > s->bytes->size()) return OPJ_FALSE;
    s->position = position;
    return OPJ_TRUE;
}

// Owns the OpenJPEG handles, so every return from decode, and an exception too, releases those
// created so far.
struct Resources {
    opj_stream_t* stream = nullptr;
    opj_codec_t* codec = nullptr;
    opj_image_t* image = nullptr;
    ~Resources() {
        if (image) opj_image_destroy(image);
        if (codec) opj_destroy_codec(codec);
        if (stream) opj_stream_destroy(stream);
    }
};

QImage decode(const QByteArray& bytes, const QString& operation, const QString& name,
              QSize largest) {
    const auto fail = [&](const QString& why) {
        logMessage(operation +
                   QStringLiteral(": can not decode JPEG 2000 file %1 (%2)").arg(name, why));
        return QImage();
    };
    const Container container = containerOf(bytes.left(12));
    if (container == Container::None) return fail(QStringLiteral("not a JPEG 2000 file"));

    Resources r;
    MemoryStream source{&bytes};
    r.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    if (!r.stream) return fail(QStringLiteral("no stream"));
    // No free function is given: the source is a local of decode and not the stream's to release.
    opj_stream_set_user_data(r.stream, &source, nullptr);
    opj_stream_set_user_data_length(r.stream, OPJ_UINT64(bytes.size()));
    opj_stream_set_read_function(r.stream, readFromMemory);
    opj_stream_set_skip_function(r.stream, skipInMemory);
    opj_stream_set_seek_function(r.stream, seekInMemory);
    r.codec = opj_create_decompress(container == Container::Jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (!r.codec) return fail(QStringLiteral("no decoder"));
    QString error;
    // Installed before setup and header reading, so that their errors are kept as well.
    opj_set_error_handler(r.codec, keepError, &error);
    opj_set_warning_handler(r.codec, quiet, nullptr);
    opj_set_info_handler(r.codec, quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(r.codec, &parameters)) return fail(QStringLiteral("setup failed"));
    if (!opj_read_header(r.stream, r.codec, &r.image) || !r.image) return fail(error);

    // Widened before subtracting, because the corners are unsigned: x0 = 10 and x1 = 4 must give
    // -6, not a huge width.
    const qint64 width = qint64(r.image->x1) - qint64(r.image->x0);
    const qint64 height = qint64(r.image->y1) - qint64(r.image->y0);
    if (width < 1 || height < 1 || r.image->numcomps < 1)
        return fail(QStringLiteral("empty picture"));
    if (!pictureSizeAllowed(width, height, operation,
                            QStringLiteral("the picture in %1").arg(name)))
        return {};
    if (const auto problem = largestSizeProblem(QSize(int(width), int(height)), largest))
        return fail(*problem);
    // Counted before anything is decoded: every component's samples as OpenJPEG holds
    // them, our picture and the file's bytes.
    quint64 samples = 0;
    for (OPJ_UINT32 c = 0; c < r.image->numcomps; ++c) {
        const opj_image_comp_t& comp = r.image->comps[c];
        const quint64 dx = std::max<OPJ_UINT32>(comp.dx, 1);
        const quint64 dy = std::max<OPJ_UINT32>(comp.dy, 1);
        // Subsampled sides round up: 5 pixels at a step of 2 hold 3 samples.
        samples += (quint64(width) + dx - 1) / dx * ((quint64(height) + dy - 1) / dy);
    }
    // For 100 x 100 pixels with two components halved both ways, samples are 10000 + 2500 + 2500 =
    // 15000, so this is 135000 + 40000 plus the file's bytes.
    const quint64 working = samples * kOpenJpegBytesPerSample +
                            quint64(width) * quint64(height) * 4 + quint64(bytes.size());
    if (const auto problem = decodeMemoryProblem(working, name)) {
        logMessage(operation + QStringLiteral(": ") + *problem);
        return {};
    }
    if (!opj_decode(r.codec, r.stream, r.image) || !opj_end_decompress(r.codec, r.stream))
        return fail(error.isEmpty() ? QStringLiteral("damaged data") : error);

    const OPJ_UINT32 count = r.image->numcomps;
    const opj_image_comp_t* comps = r.image->comps;
    // The result takes its size from the first component, which can be smaller than the header's
    // area when that component is subsampled, so the size is tested again.
    const int w = int(comps[0].w);
    const int h = int(comps[0].h);
    if (w < 1 || h < 1 || !pictureSizeWithinLimit(w, h))
        return fail(QStringLiteral("empty picture"));
    for (OPJ_UINT32 c = 0; c < count; ++c)
        if (!comps[c].data || comps[c].w < 1 || comps[c].h < 1)
            return fail(QStringLiteral("missing samples"));

    // Grey, grey + alpha, colour, colour + alpha; extra components are ignored.
    const bool colour = count >= 3;
    const int alphaIndex = colour ? (count >= 4 ? 3 : -1) : (count >= 2 ? 1 : -1);
    // Only a declared sYCC picture is converted; with any other colour space the first three
    // components are taken as red, green and blue.
    const bool ycc = colour && r.image->color_space == OPJ_CLRSPC_SYCC;
    QImage out(w, h, alphaIndex >= 0 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull()) return fail(QStringLiteral("out of memory"));

    // Components may be subsampled against the first one; each is sampled at the
    // nearest position.
    const auto at = [&](int c, int x, int y) {
        const opj_image_comp_t& comp = comps[c];
        // Scales the position in 64 bits: with w = 100 and a component 50 wide, x = 3 reads column
        // 1.
        const qint64 cx = std::min<qint64>(qint64(x) * comp.w / w, comp.w - 1);
        const qint64 cy = std::min<qint64>(qint64(y) * comp.h / h, comp.h - 1);
        return sample8(comp, comp.data[cy * comp.w + cx]);
    };
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            int red, green, blue;
            if (!colour) {
                red = green = blue = at(0, x, y);
            } else if (ycc) {
                const double luma = at(0, x, y);
                // Neutral chroma is 128, for signed components too, since sample8 has already
                // shifted them. Luma 100 with cb 128 and cr 228 gives red 240, green 29 and blue
                // 100.
                const double cb = at(1, x, y) - 128.0;
                const double cr = at(2, x, y) - 128.0;
                red = clampByte(luma + 1.402 * cr);
                green = clampByte(luma - 0.344136 * cb - 0.714136 * cr);
                blue = clampByte(luma + 1.772 * cb);
            } else {
                red = at(0, x, y);
                green = at(1, x, y);
                blue = at(2, x, y);
            }
            const int alpha = alphaIndex >= 0 ? at(alphaIndex, x, y) : 255;
            row[x] = qRgba(red, green, blue, alpha);
        }
    }
    return out;
}

} // namespace

// Turns a failed allocation anywhere in decode into a logged null image; other exceptions pass
// through to the caller.
QImage decodeJpeg2000Data(const QByteArray& bytes, const QString& operation, const QString& name,
                          QSize largest) {
    try {
        return decode(bytes, operation, name, largest);
    } catch (const std::bad_alloc&) {
        logMessage(operation + QStringLiteral(": out of memory decoding %1").arg(name));
        return {};
    }
}

} // namespace tessora
