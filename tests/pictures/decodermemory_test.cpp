// Decoders that run out of memory: no allocation failure may end the process. Run in a
// child process whose address space is held just above what it uses, so every large
// allocation fails (not under the sanitizers, which reserve far more address space).
#include "pictures/BitmapConversions.h"
#include "pictures/PictureLoading.h"
#include "platform/Log.h"

#include "support/KeptInputs.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

using namespace tessora;
using namespace tessora::test;

namespace {

// The address space the process holds now, in bytes.
rlim_t addressSpaceInUse() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = 0;
    while (status && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmSize:", 7) == 0) kib = std::atol(line + 7);
    if (status) std::fclose(status);
    return rlim_t(kib) * 1024;
}

// Decodes each input with only 256 MiB of address space to spare, and exits with 0 when
// every one came back without a picture (and without ending the process).
[[noreturn]] void decodeEachWithLittleMemory(const QList<QByteArray>& inputs) {
    ScopedLogCapture log;
    const rlimit limit{addressSpaceInUse() + (rlim_t(256) << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    int pictures = 0;
    for (const QByteArray& input : inputs)
        if (imageFromData(input)) ++pictures;
    std::_Exit(pictures);
}

} // namespace

TEST(DecoderMemory, RunningOutOfMemoryRefusesThePictureWithoutEndingTheProcess) {
    // A GIF of 16,000 x 16,000 (1 GB decoded, within the decode limit) and a PNG header
    // of 15,000 x 15,000: both are tried, and the memory is not there.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(15000, ihdr.data());
    qToBigEndian<quint32>(15000, ihdr.data() + 4);
    ihdr[8] = 8;
    ihdr[9] = 6;
    const auto chunk = [](const char* type, const QByteArray& data) {
        QByteArray out(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), out.data());
        const QByteArray body = QByteArray(type, 4) + data;
        quint32 crc = 0xFFFFFFFFu;
        for (const char c : body) {
            crc ^= quint8(c);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        QByteArray tail(4, '\0');
        qToBigEndian<quint32>(~crc, tail.data());
        return out + body + tail;
    };
    png += chunk("IHDR", ihdr) + chunk("IDAT", qCompress(QByteArray(60001, '\0')).mid(4)) +
           chunk("IEND", {});
    const QList<QByteArray> inputs{keptInput("gif-16000-no-pixels.gif"), png};
    for (const QByteArray& input : inputs)
        ASSERT_FALSE(input.isEmpty());
    EXPECT_EXIT(decodeEachWithLittleMemory(inputs), ::testing::ExitedWithCode(0), "");
}
