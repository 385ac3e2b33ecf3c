#pragma once

// The libjpeg error handling of our decoders. libjpeg's standard handler ends the
// process on any error; ours jumps back to the caller instead and stays silent, so a
// damaged or foreign file is simply reported as not decoded.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <jerror.h> // after jpeglib.h, whose types it names

namespace tessora::jpeg {

// The scans a progressive file may have. Encoders write about ten; libjpeg would read
// any number, each one a pass over the whole picture, so a small hostile file of empty
// scans could keep a decoder busy for minutes.
inline constexpr int kMaxScans = 100;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    // Set when the data is damaged: it ended before the picture did, or a corrupt-data
    // warning (a marker inside a scan, a bad code, a broken progression) was given.
    // libjpeg would only warn and fill what is missing with grey; we treat it as an error.
    bool truncated = false;
    // Set when a file had more than kMaxScans scans.
    bool tooManyScans = false;
    jpeg_progress_mgr progress{};
};

// Installs the manager on a decompressor; call before jpeg_create_decompress. Every
// libjpeg call after it must be made inside a function that first did
// `if (setjmp(manager.jump)) ...` and holds no C++ object with a destructor.
void installErrorManager(jpeg_decompress_struct& info, ErrorManager& manager);
// The same for a compressor (the export's encoder).
void installErrorManager(jpeg_compress_struct& info, ErrorManager& manager);

// Stops decoding (as an error) once the file passes kMaxScans scans. Call after
// jpeg_create_decompress, which clears what was set before it.
void limitScans(jpeg_decompress_struct& info, ErrorManager& manager);

// libjpeg's text for the last error.
void lastErrorText(jpeg_decompress_struct& info, char* buffer /* JMSG_LENGTH_MAX */);
void lastErrorText(jpeg_compress_struct& info, char* buffer /* JMSG_LENGTH_MAX */);

} // namespace tessora::jpeg
