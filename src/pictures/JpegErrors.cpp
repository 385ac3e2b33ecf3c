#include "pictures/JpegErrors.h"

namespace tessora::jpeg {

namespace {

ErrorManager* managerOf(j_common_ptr info) {
    return reinterpret_cast<ErrorManager*>(info->err);
}

[[noreturn]] void jumpBack(j_common_ptr info) {
    std::longjmp(managerOf(info)->jump, 1);
}

// The warnings that mean pixels are missing or wrong. The others are harmless: extra
// bytes before a marker (common in camera files, after complete data), an unknown JFIF
// version or colour transform, a damaged colour profile.
bool meansDamage(int code) {
    switch (code) {
    case JWRN_JPEG_EOF:          // the data ended early
    case JWRN_HIT_MARKER:        // a scan's data ended early, before the next marker
    case JWRN_HUFF_BAD_CODE:     // a code that decodes to nothing
    case JWRN_ARITH_BAD_CODE:    // the same for arithmetic coding
    case JWRN_MUST_RESYNC:       // a restart marker out of place
    case JWRN_BOGUS_PROGRESSION: // a scan that does not follow the ones before
    case JWRN_NOT_SEQUENTIAL:    // progressive scan parameters in a sequential file
        return true;
    default:
        return false;
    }
}

void emitMessage(j_common_ptr info, int level) {
    if (level < 0 && meansDamage(info->err->msg_code)) {
        managerOf(info)->truncated = true;
        jumpBack(info);
    }
}

void outputMessage(j_common_ptr) {}

void countScans(j_common_ptr info) {
    if (!info->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans) {
        managerOf(info)->tooManyScans = true;
        jumpBack(info);
    }
}

jpeg_error_mgr* installed(ErrorManager& manager) {
    jpeg_error_mgr* err = jpeg_std_error(&manager.pub);
    manager.pub.error_exit = jumpBack;
    manager.pub.emit_message = emitMessage;
    manager.pub.output_message = outputMessage;
    manager.truncated = false;
    manager.tooManyScans = false;
    return err;
}

} // namespace

void installErrorManager(jpeg_decompress_struct& info, ErrorManager& manager) {
    info.err = installed(manager);
}

void installErrorManager(jpeg_compress_struct& info, ErrorManager& manager) {
    info.err = installed(manager);
}

void limitScans(jpeg_decompress_struct& info, ErrorManager& manager) {
    manager.progress = {};
    manager.progress.progress_monitor = countScans;
    info.progress = &manager.progress;
}

void lastErrorText(jpeg_decompress_struct& info, char* buffer) {
    info.err->format_message(reinterpret_cast<j_common_ptr>(&info), buffer);
}

void lastErrorText(jpeg_compress_struct& info, char* buffer) {
    info.err->format_message(reinterpret_cast<j_common_ptr>(&info), buffer);
}

} // namespace tessora::jpeg
