#pragma once

// What the fuzz drivers share: silence (the readers log every refusal, and a fuzzer feeds
// them millions) and a file for the readers that take a path. Each driver includes it
// once, which gives it libFuzzer's start-up hook.

#include "platform/Log.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

#include <unistd.h>

namespace tessora::fuzz {

inline void quiet() {
    setLogSink([](const QString&) {});
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

inline QByteArray bytesOf(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input written to a file of this process's own, for readers that open a path.
inline QString asFile(const QByteArray& bytes) {
    static const QString path = QStringLiteral("/tmp/tessora-fuzz-%1.bin").arg(qint64(::getpid()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    file.write(bytes);
    return path;
}

} // namespace tessora::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tessora::fuzz::quiet();
    return 0;
}
