#include "pictures/JpegErrors.h"

namespace tessora::jpeg {

namespace {

[[noreturn]] void jumpBack(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(manager->jump, 1);
}

void emitMessage(j_common_ptr info, int level) {
    // Warnings are common in camera files (extra bytes before a marker) and harmless,
    // except running out of data, which would give a grey-padded picture.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        reinterpret_cast<ErrorManager*>(info->err)->truncated = true;
        jumpBack(info);
    }
}

void outputMessage(j_common_ptr) {}

} // namespace

namespace {
jpeg_error_mgr* installed(ErrorManager& manager) {
    jpeg_error_mgr* err = jpeg_std_error(&manager.pub);
    manager.pub.error_exit = jumpBack;
    manager.pub.emit_message = emitMessage;
    manager.pub.output_message = outputMessage;
    manager.truncated = false;
    return err;
}
} // namespace

void installErrorManager(jpeg_decompress_struct& info, ErrorManager& manager) {
    info.err = installed(manager);
}

void installErrorManager(jpeg_compress_struct& info, ErrorManager& manager) {
    info.err = installed(manager);
}

void lastErrorText(jpeg_decompress_struct& info, char* buffer) {
    info.err->format_message(reinterpret_cast<j_common_ptr>(&info), buffer);
}

void lastErrorText(jpeg_compress_struct& info, char* buffer) {
    info.err->format_message(reinterpret_cast<j_common_ptr>(&info), buffer);
}

} // namespace tessora::jpeg
