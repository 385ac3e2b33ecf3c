#include "pictures/EpegWrapper.h"

#include "pictures/JpegErrors.h"
#include "pictures/PictureFiles.h"
#include "pictures/PictureIO.h"
#include "pictures/PictureScaling.h"
#include "platform/Log.h"

#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace tessora {

namespace {

// Decoding straight into our words: B, G, R, A bytes are 0xAARRGGBB on a
// little-endian machine. libjpeg-turbo fills the alpha byte with 255.
constexpr J_COLOR_SPACE kNativeArgbSpace =
    QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// Each phase below runs libjpeg under its own setjmp and holds no C++ object, so an
// error jumping back never skips a destructor.

bool readHeader(jpeg_decompress_struct* info, jpeg::ErrorManager* errors) {
    if (setjmp(errors->jump)) return false;
    jpeg_read_header(info, TRUE);
    return true;
}

// False with `*conversionMissing` set when libjpeg can not give RGB for this colour
// space (CMYK, YCCK): a general decoder may still read the file.
bool startDecoding(jpeg_decompress_struct* info, jpeg::ErrorManager* errors, int denominator,
                   bool* conversionMissing) {
    *conversionMissing = false;
    if (setjmp(errors->jump)) {
        *conversionMissing = errors->pub.msg_code == JERR_CONVERSION_NOTIMPL;
        return false;
    }
    info->out_color_space = kNativeArgbSpace;
    info->scale_num = 1;
    info->scale_denom = unsigned(denominator);
    jpeg_start_decompress(info);
    return true;
}

bool readRows(jpeg_decompress_struct* info, jpeg::ErrorManager* errors, uchar* bits,
              qsizetype bytesPerRow) {
    if (setjmp(errors->jump)) return false;
    constexpr int kBatch = 16;
    JSAMPROW rows[kBatch];
    while (info->output_scanline < info->output_height) {
        const int wanted =
            int(std::min<JDIMENSION>(kBatch, info->output_height - info->output_scanline));
        for (int i = 0; i < wanted; ++i)
            rows[i] = bits + qsizetype(info->output_scanline + JDIMENSION(i)) * bytesPerRow;
        if (jpeg_read_scanlines(info, rows, JDIMENSION(wanted)) == 0) return false;
    }
    return true;
}

// One side of the size to decode to: the cover-scaled side, at least the box's.
int decodeSide(qint32 stored, float scale, double boxSide) {
    const float scaled = std::trunc(float(stored) * scale);
    return int(std::trunc(std::max(double(scaled), boxSide)));
}

enum class Outcome { Decoded, NotForUs, Damaged };

struct Decoder {
    jpeg_decompress_struct info{};
    jpeg::ErrorManager errors{};
    bool created = false;

    ~Decoder() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

// The whole file in memory: libjpeg-turbo's fast Huffman decoder runs only while
// several kilobytes of data are buffered, which a 4 KB stdio buffer often is not.
// Empty when the file can not be read or is larger than any picture we accept.
std::vector<unsigned char> readWholeFile(std::FILE* file) {
    std::vector<unsigned char> bytes;
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0 || info.st_size < 4 ||
        info.st_size > (qint64(kPictureDecodeLimitMiB) << 20))
        return bytes;
    bytes.resize(size_t(info.st_size));
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    bytes.resize(got); // a file shortened meanwhile reads as the truncated file it is
    return bytes;
}

} // namespace

ArgbBitmap EpegWrapper::imageRepWithPathBG(const QString& path, QSizeF boundingBox,
                                           qint32& realWidth, qint32& realHeight) {
    std::FILE* file = openRegularFileForReading(path);
    if (!file) {
        logMessage(QStringLiteral("EpegWrapper: invalid path '%1' passed").arg(path));
        return {};
    }
    // A quick look at the first two bytes spares reading every file that is no JPEG.
    unsigned char soi[2] = {0, 0};
    const bool startsLikeJpeg =
        std::fread(soi, 1, 2, file) == 2 && soi[0] == 0xFF && soi[1] == 0xD8;
    std::vector<unsigned char> bytes;
    if (startsLikeJpeg) {
        std::rewind(file);
        bytes = readWholeFile(file);
    }
    std::fclose(file);
    if (bytes.empty()) return {};

    Decoder decoder;

    jpeg::installErrorManager(decoder.info, decoder.errors);
    jpeg_create_decompress(&decoder.info);
    decoder.created = true;
    // A hostile progressive file could otherwise have libjpeg reserve coefficient
    // buffers for any size it claims.
    decoder.info.mem->max_memory_to_use = long(kPictureDecodeLimitMiB) << 20;
    jpeg_mem_src(&decoder.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (!readHeader(&decoder.info, &decoder.errors)) return {};

    const qint32 storedWidth = qint32(decoder.info.image_width);
    const qint32 storedHeight = qint32(decoder.info.image_height);
    if (!pictureSizeWithinLimit(storedWidth, storedHeight)) {
        logMessage(QStringLiteral("EpegWrapper: picture of %1 x %2 pixels in '%3' is larger "
                                  "than the limit of %4 MiB")
                       .arg(storedWidth)
                       .arg(storedHeight)
                       .arg(path)
                       .arg(kPictureDecodeLimitMiB));
        return {};
    }

    const auto usable = [](double side) { return std::isfinite(side) ? std::max(side, 1.0) : 1.0; };
    const double boxWidth = usable(boundingBox.width());
    const double boxHeight = usable(boundingBox.height());

    // Cover scale: the box ratio is formed in double and then taken to float, the
    // picture ratio in float; equal ratios scale by height.
    const float boxRatio = float(boxWidth / boxHeight);
    const float pictureRatio = float(storedWidth) / float(storedHeight);
    const float scale =
        boxRatio > pictureRatio ? float(boxWidth / storedWidth) : float(boxHeight / storedHeight);
    const int decodeWidth = decodeSide(storedWidth, scale, boxWidth);
    const int decodeHeight = decodeSide(storedHeight, scale, boxHeight);
    if (decodeWidth < 1 || decodeHeight < 1 || !pictureSizeWithinLimit(decodeWidth, decodeHeight)) {
        logMessage(QStringLiteral("EpegWrapper: can not decode '%1' for a box of %2 x %3 pixels")
                       .arg(path)
                       .arg(boxWidth)
                       .arg(boxHeight));
        return {};
    }

    // The DCT reduction: 1/d with d the smaller whole ratio of stored to wanted side,
    // 1 to 8. libjpeg turns it into its nearest M/8 scale at or above 1/d and reports
    // the size it really decodes to, which is what we use.
    const int denominator =
        std::clamp(std::min(storedWidth / decodeWidth, storedHeight / decodeHeight), 1, 8);

    const auto damaged = [&](const char* reason) {
        // Reported as the picture's size, so callers know the file is a JPEG and do not
        // hand a damaged one to a decoder that would pad it with grey.
        realWidth = storedWidth;
        realHeight = storedHeight;
        logMessage(QStringLiteral("EpegWrapper: epeg_pixels_get() returned NULL for '%1' (%2)")
                       .arg(path, QString::fromLatin1(reason)));
        return ArgbBitmap();
    };

    bool conversionMissing = false;
    if (!startDecoding(&decoder.info, &decoder.errors, denominator, &conversionMissing)) {
        if (conversionMissing) return {};
        char text[JMSG_LENGTH_MAX];
        jpeg::lastErrorText(decoder.info, text);
        return damaged(text);
    }

    const int decodedWidth = int(decoder.info.output_width);
    const int decodedHeight = int(decoder.info.output_height);
    if (decoder.info.output_components != 4 || !pictureSizeWithinLimit(decodedWidth, decodedHeight))
        return damaged("unexpected output");
    ArgbBitmap decoded = ArgbBitmap::create(decodedWidth, decodedHeight);
    if (decoded.isNull()) return damaged("out of memory");
    if (!readRows(&decoder.info, &decoder.errors, decoded.bits(), decoded.bytesPerRow())) {
        if (decoder.errors.truncated) return damaged("the file ends early");
        char text[JMSG_LENGTH_MAX];
        jpeg::lastErrorText(decoder.info, text);
        return damaged(text);
    }

    ArgbBitmap result = scaleBitmapWithPreShrink(decoded, decodeWidth, decodeHeight);
    if (result.isNull()) return damaged("the scale failed");
    realWidth = storedWidth;
    realHeight = storedHeight;
    return result;
}

std::optional<ImageObject> EpegWrapper::imageWithPath(const QString& path, QSizeF boundingBox,
                                                      qint32& realWidth, qint32& realHeight) {
    ArgbBitmap bitmap = imageRepWithPathBG(path, boundingBox, realWidth, realHeight);
    if (bitmap.isNull()) return std::nullopt;
    return ImageObject(std::move(bitmap));
}

} // namespace tessora
