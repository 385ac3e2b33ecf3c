/*
 * Turns a raw RGB file into a JPEG one band of rows at a time, so memory use does not grow with
 * the height. encodeRawRgbAsJpeg() checks the size and owns the buffers; compress() reads each
 * band with readAt() and feeds it to libjpeg, whose output comes back through the FileDestination
 * callbacks into ExportFile::write(). An error inside libjpeg or a callback jumps back to
 * compress(), which destroys the compressor and returns false.
 */
#include "export/JpegExport.h"

#include "pictures/JpegErrors.h"
#include "platform/Log.h"

#include <vector>

namespace tessora {

namespace {

constexpr int kRowsPerBand = 16;
constexpr size_t kOutputBufferBytes = size_t(1) << 20;

// libjpeg's output goes through the export file, so every write is checked.
struct FileDestination {
    // Must stay the first member: libjpeg holds a pointer to it, which the callbacks cast back to
    // the whole structure.
    jpeg_destination_mgr pub;
    ExportFile* file;
    JOCTET* buffer;
};

void initDestination(j_compress_ptr info) {
    auto* dest = reinterpret_cast<FileDestination*>(info->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kOutputBufferBytes;
}

boolean emptyOutputBuffer(j_compress_ptr info) {
    auto* dest = reinterpret_cast<FileDestination*>(info->dest);
    // libjpeg expects the whole buffer to be taken here, whatever free_in_buffer says. ERREXIT
    // does not return; it jumps to the setjmp in compress().
    if (!dest->file->write(dest->buffer, qint64(kOutputBufferBytes)))
        ERREXIT(info, JERR_FILE_WRITE);
    initDestination(info);
    return TRUE;
}

void termDestination(j_compress_ptr info) {
    auto* dest = reinterpret_cast<FileDestination*>(info->dest);
    // jpeg_finish_compress() calls this with a partly filled buffer; the part no longer free is
    // the tail still to be written.
    const qint64 used = qint64(kOutputBufferBytes - dest->pub.free_in_buffer);
    if (used > 0 && !dest->file->write(dest->buffer, used)) ERREXIT(info, JERR_FILE_WRITE);
}

struct Job {
    ExportFile* raw;
    qint64 width, height;
    int quality;
    const std::function<bool()>* stopRequested;
    JSAMPLE* band; // kRowsPerBand rows of 3 x width bytes
    FileDestination* destination;
    bool stopped = false;
    bool readFailed = false;
};

// libjpeg reports errors by a long jump back here: no object with a destructor lives in
// this frame.
bool compress(Job& job) {
    jpeg_compress_struct info;
    jpeg::ErrorManager errors;
    // The error manager and the jump target have to be in place before jpeg_create_compress(),
    // which can itself raise an error.
    jpeg::installErrorManager(info, errors);
    if (setjmp(errors.jump)) {
        char text[JMSG_LENGTH_MAX];
        info.err->format_message(reinterpret_cast<j_common_ptr>(&info), text);
        logMessage(QStringLiteral("encodeRawRgbAsJpeg: ") + QString::fromLocal8Bit(text));
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    info.dest = &job.destination->pub;
    info.image_width = JDIMENSION(job.width);
    info.image_height = JDIMENSION(job.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so it is set before this call, and the quality after
    // it, or it would be overwritten.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, job.quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // 64-bit on purpose: at 65500 x 65500 pixels the offsets reach about 12.9 billion bytes.
    const qint64 rowBytes = 3 * job.width;
    JSAMPROW rows[kRowsPerBand];
    while (info.next_scanline < info.image_height) {
        if (*job.stopRequested && (*job.stopRequested)()) {
            job.stopped = true;
            break;
        }
        const qint64 first = info.next_scanline;
        // The last band may be short: with 100 rows the bands start at 0, 16 and so on to 96, and
        // the last holds 4.
        const int count = int(std::min<qint64>(kRowsPerBand, job.height - first));
        if (!job.raw->readAt(first * rowBytes, job.band, rowBytes * count)) {
            job.readFailed = true;
            break;
        }
        for (int i = 0; i < count; ++i)
            rows[i] = job.band + i * rowBytes;
        for (int done = 0; done < count;)
            done += int(jpeg_write_scanlines(&info, rows + done, JDIMENSION(count - done)));
    }
    // An unfinished image is destroyed, not finished, as jpeg_finish_compress() raises an error
    // when rows are missing.
    if (job.stopped || job.readFailed) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

bool encodeRawRgbAsJpeg(ExportFile& raw, qint64 width, qint64 height, ExportFile& out, int quality,
                        const std::function<bool()>& stopRequested) {
    // Checked before the band is sized, which keeps it to 3 x 65500 x 16 bytes, about 3 MB.
    if (width < 1 || height < 1 || width > kJpegMaxSide || height > kJpegMaxSide) {
        logMessage(QStringLiteral("encodeRawRgbAsJpeg: a JPEG file can not hold %1 x %2 pixels")
                       .arg(width)
                       .arg(height));
        return false;
    }
    std::vector<JSAMPLE> band(size_t(3 * width) * kRowsPerBand);
    std::vector<JOCTET> buffer(kOutputBufferBytes);
    FileDestination destination{};
    destination.pub.init_destination = initDestination;
    destination.pub.empty_output_buffer = emptyOutputBuffer;
    destination.pub.term_destination = termDestination;
    destination.file = &out;
    destination.buffer = buffer.data();
    Job job{&raw, width, height, quality, &stopRequested, band.data(), &destination};
    return compress(job) && !out.failed();
}

} // namespace tessora
