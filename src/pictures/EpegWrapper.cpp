#include "pictures/EpegWrapper.h"

#include "pictures/JpegErrors.h"
#include "pictures/PictureFiles.h"
#include "pictures/PictureIO.h"
#include "pictures/PictureScaling.h"
#include "platform/Log.h"

#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <sys/stat.h>

namespace tessora {

namespace {

// Decoding straight into our words: B, G, R, A bytes are 0xAARRGGBB on a
// little-endian machine. libjpeg-turbo fills the alpha byte with 255.
constexpr J_COLOR_SPACE kNativeArgbSpace =
    QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// Each phase below runs libjpeg under its own setjmp and holds no C++ object, so an
// error jumping back never skips a destructor. Every libjpeg call runs inside one.

// Creates the decompressor reading from `bytes`. `*created` is set first: a failed
// creation leaves a struct that jpeg_destroy_decompress still accepts.
bool createDecoder(jpeg_decompress_struct* info, jpeg::ErrorManager* errors, bool* created,
                   const unsigned char* bytes, unsigned long length) {
    if (setjmp(errors->jump)) return false;
    *created = true;
    jpeg_create_decompress(info);
    // A hostile progressive file could otherwise have libjpeg reserve coefficient
    // buffers for any size it claims.
    info->mem->max_memory_to_use = long(kPictureDecodeLimitMiB) << 20;
    jpeg_mem_src(info, bytes, length);
    return true;
}

bool readHeader(jpeg_decompress_struct* info, jpeg::ErrorManager* errors) {
    if (setjmp(errors->jump)) return false;
    jpeg_read_header(info, TRUE);
    return true;
}

// False with `*conversionMissing` set when libjpeg can not give RGB for this colour
// space (CMYK, YCCK): a general decoder may still read the file.
// Works out the size libjpeg decodes to at 1/denominator, without decoding.
bool setOutputScale(jpeg_decompress_struct* info, jpeg::ErrorManager* errors, int denominator) {
    if (setjmp(errors->jump)) return false;
    info->out_color_space = kNativeArgbSpace;
    info->scale_num = 1;
    info->scale_denom = unsigned(denominator);
    jpeg_calc_output_dimensions(info);
    return true;
}

bool startDecoding(jpeg_decompress_struct* info, jpeg::ErrorManager* errors,
                   bool* conversionMissing) {
    *conversionMissing = false;
    if (setjmp(errors->jump)) {
        *conversionMissing = errors->pub.msg_code == JERR_CONVERSION_NOTIMPL;
        return false;
    }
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

// One side of the size to decode to: the cover-scaled side, at least the box's. Held to
// the int range in double first: a thin picture in a wide box asks for more than an int.
int decodeSide(qint32 stored, float scale, double boxSide) {
    const float scaled = std::trunc(float(stored) * scale);
    const double side = std::trunc(std::max(double(scaled), boxSide));
    return int(std::min(side, double(std::numeric_limits<int>::max())));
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
        // Only a missing path or a folder is an invalid path; anything else that does not
        // open (a file without read permission, a device) is no JPEG for us.
        const QFileInfo info(path);
        if (!info.exists() || info.isDir())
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
    if (!createDecoder(&decoder.info, &decoder.errors, &decoder.created, bytes.data(),
                       static_cast<unsigned long>(bytes.size())) ||
        !readHeader(&decoder.info, &decoder.errors))
        return {};

    // The stored size is not limited: only the reduced picture is ever held, and its
    // size is checked below (a 16,500 x 16,500 panorama decodes at 1/8 for a thumbnail).
    const qint32 storedWidth = qint32(decoder.info.image_width);
    const qint32 storedHeight = qint32(decoder.info.image_height);
    if (storedWidth < 1 || storedHeight < 1) return {};

    const auto damaged = [&](const char* reason) {
        // Reported as the picture's size, so callers know the file is a JPEG and do not
        // hand a damaged one to a decoder that would pad it with grey.
        realWidth = storedWidth;
        realHeight = storedHeight;
        logMessage(QStringLiteral("EpegWrapper: epeg_pixels_get() returned NULL for '%1' (%2)")
                       .arg(path, QString::fromLatin1(reason)));
        return ArgbBitmap();
    };
    // Huffman-coded data holds at least one bit for every 8 x 8 block of a component,
    // and no component has fewer blocks than 1 in 16 of the picture's 8 x 8 cells. A file
    // too short for that can only be truncated: it is refused as such before anything of
    // the size its header claims is made. (Arithmetic coding has no such floor.)
    if (!decoder.info.arith_code &&
        qint64(bytes.size()) < qint64(storedWidth) * qint64(storedHeight) / 8192)
        return damaged("the file is too short for its picture size");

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
    if (decodeWidth < 1 || decodeHeight < 1 ||
        !pictureSizeAllowed(decodeWidth, decodeHeight, QStringLiteral("EpegWrapper"),
                            QStringLiteral("the decode of '%1'").arg(path)))
        return {};

    // The DCT reduction: 1/d with d the smaller whole ratio of stored to wanted side,
    // 1 to 8. libjpeg turns it into its nearest M/8 scale at or above 1/d and reports
    // the size it really decodes to, which is what we use.
    const int denominator =
        std::clamp(std::min(storedWidth / decodeWidth, storedHeight / decodeHeight), 1, 8);


    const auto libraryError = [&] {
        char text[JMSG_LENGTH_MAX];
        jpeg::lastErrorText(decoder.info, text);
        return damaged(text);
    };
    if (!setOutputScale(&decoder.info, &decoder.errors, denominator)) {
        if (decoder.errors.pub.msg_code == JERR_CONVERSION_NOTIMPL) return {};
        return libraryError();
    }
    // What libjpeg will hand over, checked before it starts.
    const int decodedWidth = int(decoder.info.output_width);
    const int decodedHeight = int(decoder.info.output_height);
    if (!pictureSizeAllowed(decodedWidth, decodedHeight, QStringLiteral("EpegWrapper"),
                            QStringLiteral("the reduced picture of '%1'").arg(path)))
        return damaged("the reduced picture is too large");
    bool conversionMissing = false;
    if (!startDecoding(&decoder.info, &decoder.errors, &conversionMissing)) {
        if (conversionMissing) return {};
        return libraryError();
    }
    if (decoder.info.output_components != 4 || int(decoder.info.output_width) != decodedWidth ||
        int(decoder.info.output_height) != decodedHeight)
        return damaged("unexpected output");
    ArgbBitmap decoded = ArgbBitmap::create(decodedWidth, decodedHeight);
    if (decoded.isNull()) return damaged("out of memory");
    if (!readRows(&decoder.info, &decoder.errors, decoded.bits(), decoded.bytesPerRow())) {
        if (decoder.errors.truncated) return damaged("the file ends early");
        return libraryError();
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
