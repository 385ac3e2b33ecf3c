#include "pictures/Jpeg2000.h"

#include "pictures/PictureFiles.h"
#include "pictures/PictureIO.h"
#include "platform/Log.h"

#include <QFile>

#include <openjpeg.h>

#include <algorithm>
#include <cstring>

namespace tessora {

namespace {

enum class Container { None, Jp2, Codestream };

Container containerOf(const QString& path) {
    std::FILE* file = openRegularFileForReading(path);
    if (!file) return Container::None;
    unsigned char head[12] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    static constexpr unsigned char kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                                        0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    static constexpr unsigned char kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};
    if (got == sizeof head && std::memcmp(head, kJp2Signature, sizeof head) == 0)
        return Container::Jp2;
    if (got >= 4 && std::memcmp(head, kCodestreamStart, 4) == 0) return Container::Codestream;
    return Container::None;
}

void quiet(const char*, void*) {}

void keepError(const char* message, void* context) {
    auto* text = static_cast<QString*>(context);
    if (text->isEmpty()) *text = QString::fromUtf8(message).trimmed();
}

// One component sample brought to 8 bits.
quint8 sample8(const opj_image_comp_t& component, OPJ_INT32 value) {
    const int precision = int(std::clamp<OPJ_UINT32>(component.prec, 1, 31));
    qint64 v = value;
    if (component.sgnd) v += qint64(1) << (precision - 1);
    const qint64 top = (qint64(1) << precision) - 1;
    v = std::clamp<qint64>(v, 0, top);
    if (precision == 8) return quint8(v);
    return quint8((v * 255 + top / 2) / top);
}

quint8 clampByte(double value) {
    return quint8(std::clamp(value + 0.5, 0.0, 255.0));
}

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

} // namespace

bool isJpeg2000File(const QString& path) {
    return containerOf(path) != Container::None;
}

QImage decodeJpeg2000File(const QString& path, const QString& operation) {
    const Container container = containerOf(path);
    const auto fail = [&](const QString& why) {
        logMessage(operation +
                   QStringLiteral(": can not decode JPEG 2000 file '%1' (%2)").arg(path, why));
        return QImage();
    };
    if (container == Container::None) return fail(QStringLiteral("not a JPEG 2000 file"));

    Resources r;
    r.stream = opj_stream_create_default_file_stream(QFile::encodeName(path).constData(), OPJ_TRUE);
    if (!r.stream) return fail(QStringLiteral("can not open the file"));
    r.codec = opj_create_decompress(container == Container::Jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (!r.codec) return fail(QStringLiteral("no decoder"));
    QString error;
    opj_set_error_handler(r.codec, keepError, &error);
    opj_set_warning_handler(r.codec, quiet, nullptr);
    opj_set_info_handler(r.codec, quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(r.codec, &parameters)) return fail(QStringLiteral("setup failed"));
    if (!opj_read_header(r.stream, r.codec, &r.image) || !r.image) return fail(error);

    const qint64 width = qint64(r.image->x1) - qint64(r.image->x0);
    const qint64 height = qint64(r.image->y1) - qint64(r.image->y0);
    if (width < 1 || height < 1 || r.image->numcomps < 1)
        return fail(QStringLiteral("empty picture"));
    if (!pictureSizeAllowed(width, height, operation,
                            QStringLiteral("the picture in '%1'").arg(path)))
        return {};
    if (!opj_decode(r.codec, r.stream, r.image) || !opj_end_decompress(r.codec, r.stream))
        return fail(error.isEmpty() ? QStringLiteral("damaged data") : error);

    const OPJ_UINT32 count = r.image->numcomps;
    const opj_image_comp_t* comps = r.image->comps;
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
    const bool ycc = colour && r.image->color_space == OPJ_CLRSPC_SYCC;
    QImage out(w, h, alphaIndex >= 0 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull()) return fail(QStringLiteral("out of memory"));

    // Components may be subsampled against the first one; each is sampled at the
    // nearest position.
    const auto at = [&](int c, int x, int y) {
        const opj_image_comp_t& comp = comps[c];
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

} // namespace tessora
