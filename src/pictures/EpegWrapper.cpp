#include "pictures/EpegWrapper.h"

#include "pictures/JpegErrors.h"
#include "pictures/PictureIO.h"
#include "pictures/PictureScaling.h"
#include "platform/Log.h"
#include "platform/RegularFiles.h"

#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace tessora {

namespace {

// Decoding straight into our words: B, G, R, A bytes are 0xAARRGGBB on a
// little-endian machine. libjpeg-turbo fills the alpha byte with 255.
constexpr J_COLOR_SPACE kNativeArgbSpace =
    QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// No box side is larger than this: more would be over the picture limit anyway, and the
// bound keeps the cover arithmetic within float.
constexpr double kLargestBoxSide = double(1 << 30);

// Each phase below runs libjpeg under its own setjmp and holds no C++ object, so an
// error jumping back never skips a destructor.

// libjpeg's own memory manager and the data source are set up here and may fail. The
// source is the bytes in memory, or `file` when it is given.
bool createDecompressor(jpeg_decompress_struct* info, jpeg::ErrorManager* errors,
                        const unsigned char* bytes, unsigned long size, std::FILE* file) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_decompress(info);
    if (file)
        jpeg_stdio_src(info, file);
    else
        jpeg_mem_src(info, bytes, size);
    return true;
}

bool readHeader(jpeg_decompress_struct* info, jpeg::ErrorManager* errors) {
    if (setjmp(errors->jump)) return false;
    jpeg_read_header(info, TRUE);
    return true;
}

bool calculateOutputSize(jpeg_decompress_struct* info, jpeg::ErrorManager* errors) {
    if (setjmp(errors->jump)) return false;
    jpeg_calc_output_dimensions(info);
    return true;
}

// A progressive file is read whole here, every scan of it.
bool startDecoding(jpeg_decompress_struct* info, jpeg::ErrorManager* errors) {
    if (setjmp(errors->jump)) return false;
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

bool isCmyk(const jpeg_decompress_struct& info) {
    return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

// C, M, Y, K bytes as Adobe's encoders store them (inverted: 255 is no ink) turned into
// opaque words, in place.
void cmykToWords(uchar* bits, qsizetype pixels) {
    for (qsizetype i = 0; i < pixels; ++i) {
        uchar* p = bits + 4 * i;
        const quint32 k = p[3];
        const quint32 red = (p[0] * k + 127) / 255;
        const quint32 green = (p[1] * k + 127) / 255;
        const quint32 blue = (p[2] * k + 127) / 255;
        const quint32 word = 0xFF000000u | (red << 16) | (green << 8) | blue;
        std::memcpy(p, &word, 4);
    }
}

// What libjpeg holds for the whole picture while it reads a file of several scans
// (progressive, or components in scans of their own): every coefficient block of every
// component, whatever the output scale.
quint64 coefficientBytes(const jpeg_decompress_struct& info) {
    if (!info.progressive_mode && info.comps_in_scan >= info.num_components) return 0;
    quint64 bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const auto roundedUp = [](quint64 blocks, int factor) {
            const quint64 f = quint64(std::max(factor, 1));
            return (blocks + f - 1) / f * f;
        };
        bytes += roundedUp(component.width_in_blocks, component.h_samp_factor) *
                 roundedUp(component.height_in_blocks, component.v_samp_factor) * sizeof(JBLOCK);
    }
    return bytes;
}

enum class Outcome { Decoded, Damaged, OverLimit };

// One decode of JPEG bytes held by the caller.
class JpegDecode {
public:
    explicit JpegDecode(const QByteArray& bytes) {
        jpeg::installErrorManager(info_, errors_);
        if (!createDecompressor(&info_, &errors_,
                                reinterpret_cast<const unsigned char*>(bytes.constData()),
                                static_cast<unsigned long>(bytes.size()), nullptr))
            return;
        created_ = true;
        jpeg::limitScans(info_, errors_);
        // A second guard behind our own count: libjpeg refuses buffers beyond it.
        info_.mem->max_memory_to_use = long(kPictureDecodeLimitMiB) << 20;
    }
    ~JpegDecode() { jpeg_destroy_decompress(&info_); } // also after a failed creation
    JpegDecode(const JpegDecode&) = delete;
    JpegDecode& operator=(const JpegDecode&) = delete;

    // False for data that is no JPEG.
    bool readHeader() { return created_ && tessora::readHeader(&info_, &errors_); }
    qint32 storedWidth() const { return qint32(info_.image_width); }
    qint32 storedHeight() const { return qint32(info_.image_height); }

    // Huffman-coded data holds at least one bit for every 8 x 8 block of a component,
    // and no component has fewer blocks than 1 in 16 of the picture's 8 x 8 cells. A file
    // too short for that can only be truncated: it is refused as such before anything of
    // the size its header claims is made. (Arithmetic coding has no such floor.)
    bool tooShortForItsSize(qint64 fileBytes) const {
        return !info_.arith_code &&
               fileBytes < qint64(storedWidth()) * qint64(storedHeight()) / 8192;
    }

    // Decodes the whole picture at 1/denominator (libjpeg takes the nearest M/8 scale at
    // or above it) into our words. `alsoHeld` is what the caller holds besides while it
    // decodes (the file's bytes, the picture it scales into), counted against the limit.
    // `why` receives the reason of a failure; a picture over the size limit is refused
    // with the one message of the limit, logged here with `operation`, `why` left empty.
    Outcome decode(int denominator, quint64 alsoHeld, const QString& operation, const QString& name,
                   ArgbBitmap& out, QString& why) {
        info_.out_color_space = isCmyk(info_) ? JCS_CMYK : kNativeArgbSpace;
        info_.scale_num = 1;
        info_.scale_denom = unsigned(std::clamp(denominator, 1, 8));
        if (!calculateOutputSize(&info_, &errors_)) return damaged(why);
        const qint64 width = info_.output_width;
        const qint64 height = info_.output_height;
        if (info_.output_components != 4) {
            why = QStringLiteral("unexpected output");
            return Outcome::Damaged;
        }
        if (!pictureSizeAllowed(width, height, operation,
                                denominator > 1
                                    ? QStringLiteral("the reduced picture of %1").arg(name)
                                    : QStringLiteral("the picture in %1").arg(name)))
            return Outcome::OverLimit;
        const quint64 working = coefficientBytes(info_) + quint64(width) * quint64(height) * 4;
        if (const auto problem = decodeMemoryProblem(working + alsoHeld, name)) {
            why = *problem;
            return Outcome::OverLimit;
        }
        if (!startDecoding(&info_, &errors_)) return damaged(why);
        // Not cleared: libjpeg writes every row before the picture is used.
        QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) {
            why = QStringLiteral("out of memory");
            return Outcome::OverLimit;
        }
        if (!readRows(&info_, &errors_, image.bits(), image.bytesPerLine())) return damaged(why);
        if (info_.out_color_space == JCS_CMYK) cmykToWords(image.bits(), qsizetype(width) * height);
        out = ArgbBitmap::adopt(image);
        return Outcome::Decoded;
    }

private:
    Outcome damaged(QString& why) {
        if (errors_.tooManyScans) {
            why = QStringLiteral("more than %1 scans").arg(jpeg::kMaxScans);
        } else if (errors_.truncated) {
            why = QStringLiteral("the data is damaged or ends early");
        } else {
            char text[JMSG_LENGTH_MAX];
            jpeg::lastErrorText(info_, text);
            why = QString::fromLatin1(text);
        }
        return Outcome::Damaged;
    }

    jpeg_decompress_struct info_{};
    jpeg::ErrorManager errors_{};
    bool created_ = false;
};

// One side of the size to decode to: the cover-scaled side, at least the box's; beyond
// the int range it is returned as the largest int, which no limit accepts.
int decodeSide(qint32 stored, float scale, double boxSide) {
    const double side = std::trunc(std::max(double(std::trunc(float(stored) * scale)), boxSide));
    return side >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                           : int(side);
}

// The whole file, when it is a regular file that begins like a JPEG; empty otherwise.
std::optional<QByteArray> jpegFileBytes(const QString& path, bool& isFile) {
    std::FILE* file = openRegularFileForReading(path);
    isFile = file != nullptr;
    if (!file) return std::nullopt;
    // A quick look at the first two bytes spares reading every file that is no JPEG.
    unsigned char soi[2] = {0, 0};
    std::optional<QByteArray> bytes;
    if (std::fread(soi, 1, 2, file) == 2 && soi[0] == 0xFF && soi[1] == 0xD8)
        bytes = readWholeFile(file, qint64(kPictureDecodeLimitMiB) << 20);
    std::fclose(file);
    return bytes;
}

} // namespace

ArgbBitmap EpegWrapper::imageRepWithPathBG(const QString& path, QSizeF boundingBox,
                                           qint32& realWidth, qint32& realHeight) {
    bool isFile = false;
    const std::optional<QByteArray> bytes = jpegFileBytes(path, isFile);
    if (!isFile) {
        // Only a missing path or a folder is an invalid path; anything else that does not
        // open (a file without read permission, a device, a FIFO) is no JPEG for us.
        const QFileInfo info(path);
        if (!info.exists() || info.isDir())
            logMessage(QStringLiteral("EpegWrapper: invalid path '%1' passed").arg(path));
        return {};
    }
    if (!bytes || bytes->size() < 4) return {};

    try {
        JpegDecode decoder(*bytes);
        if (!decoder.readHeader()) return {};

        // The stored size is not limited: only the reduced picture is ever held, and its
        // size is checked below (a 16,500 x 16,500 panorama decodes at 1/8 for a thumbnail).
        const qint32 storedWidth = decoder.storedWidth();
        const qint32 storedHeight = decoder.storedHeight();
        if (storedWidth < 1 || storedHeight < 1) return {};
        // From here on the file is a JPEG: its size is reported whatever happens, so a
        // caller never hands it to another decoder, which would pad a damaged one with grey.
        const auto report = [&] {
            realWidth = storedWidth;
            realHeight = storedHeight;
            return ArgbBitmap();
        };
        const auto refuse = [&](const QString& message) {
            logMessage(QStringLiteral("EpegWrapper: ") + message);
            return report();
        };
        const auto damaged = [&](const QString& why) {
            return refuse(
                QStringLiteral("epeg_pixels_get() returned NULL for '%1' (%2)").arg(path, why));
        };
        if (decoder.tooShortForItsSize(bytes->size()))
            return damaged(QStringLiteral("the file is too short for its picture size"));

        const auto usable = [](double side) {
            return std::isfinite(side) ? std::clamp(side, 1.0, kLargestBoxSide) : 1.0;
        };
        const double boxWidth = usable(boundingBox.width());
        const double boxHeight = usable(boundingBox.height());

        // Cover scale: the box ratio is formed in double and then taken to float, the
        // picture ratio in float; equal ratios scale by height.
        const float boxRatio = float(boxWidth / boxHeight);
        const float pictureRatio = float(storedWidth) / float(storedHeight);
        const float scale = boxRatio > pictureRatio ? float(boxWidth / storedWidth)
                                                    : float(boxHeight / storedHeight);
        const int decodeWidth = decodeSide(storedWidth, scale, boxWidth);
        const int decodeHeight = decodeSide(storedHeight, scale, boxHeight);
        if (decodeWidth < 1 || decodeHeight < 1 ||
            !pictureSizeAllowed(decodeWidth, decodeHeight, QStringLiteral("EpegWrapper"),
                                QStringLiteral("the decode of '%1'").arg(path)))
            return report();

        // The DCT reduction: 1/d with d the smaller whole ratio of stored to wanted side,
        // 1 to 8. libjpeg turns it into its nearest M/8 scale at or above 1/d and reports
        // the size it really decodes to, which is what we use.
        const int denominator =
            std::clamp(std::min(storedWidth / decodeWidth, storedHeight / decodeHeight), 1, 8);
        // Besides the decode: the file's bytes, the result and the pre-shrink picture.
        const quint64 alsoHeld = quint64(bytes->size()) + quint64(decodeWidth) * decodeHeight * 4 +
                                 quint64(kPreShrinkSide) * kPreShrinkSide * 4;

        ArgbBitmap decoded;
        QString why;
        switch (decoder.decode(denominator, alsoHeld, QStringLiteral("EpegWrapper"),
                               QStringLiteral("'%1'").arg(path), decoded, why)) {
        case Outcome::Damaged:
            return damaged(why);
        case Outcome::OverLimit:
            return why.isEmpty() ? report() : refuse(why);
        case Outcome::Decoded:
            break;
        }
        ArgbBitmap result = scaleBitmapWithPreShrink(decoded, decodeWidth, decodeHeight);
        if (result.isNull()) return damaged(QStringLiteral("the scale failed"));
        realWidth = storedWidth;
        realHeight = storedHeight;
        return result;
    } catch (const std::bad_alloc&) {
        logMessage(QStringLiteral("EpegWrapper: out of memory decoding '%1'").arg(path));
        return {};
    }
}

std::optional<ImageObject> EpegWrapper::imageWithPath(const QString& path, QSizeF boundingBox,
                                                      qint32& realWidth, qint32& realHeight) {
    ArgbBitmap bitmap = imageRepWithPathBG(path, boundingBox, realWidth, realHeight);
    if (bitmap.isNull()) return std::nullopt;
    return ImageObject(std::move(bitmap));
}

ArgbBitmap decodeJpegPicture(const QByteArray& bytes, const QString& operation, const QString& name,
                             QSize largest) {
    const auto fail = [&](const QString& why) {
        logMessage(operation +
                   QStringLiteral(": can not decode the JPEG picture %1 (%2)").arg(name, why));
        return ArgbBitmap();
    };
    try {
        JpegDecode decoder(bytes);
        if (!decoder.readHeader()) return fail(QStringLiteral("no JPEG header"));
        if (decoder.tooShortForItsSize(bytes.size()))
            return fail(QStringLiteral("the file is too short for its picture size"));
        if (const auto problem =
                largestSizeProblem(QSize(decoder.storedWidth(), decoder.storedHeight()), largest))
            return fail(*problem);
        ArgbBitmap decoded;
        QString why;
        const Outcome outcome =
            decoder.decode(1, quint64(bytes.size()), operation, name, decoded, why);
        if (outcome == Outcome::Decoded) return decoded;
        return why.isEmpty() ? ArgbBitmap() : fail(why);
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("out of memory"));
    }
}

std::optional<QSize> jpegStoredSize(std::FILE* file) {
    jpeg_decompress_struct info{};
    jpeg::ErrorManager errors{};
    jpeg::installErrorManager(info, errors);
    std::optional<QSize> size;
    if (createDecompressor(&info, &errors, nullptr, 0, file) && readHeader(&info, &errors))
        size = QSize(int(info.image_width), int(info.image_height));
    jpeg_destroy_decompress(&info);
    return size;
}

} // namespace tessora
