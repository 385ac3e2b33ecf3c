#pragma once

// The hostile inputs kept in tests/data/hostile, each an input that once broke a reader
// (its make_inputs.py says how each was made). Header-only, so that the sanitized tests
// use it too.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace tessora::test {

inline QString keptInputPath(const char* name) {
    return QStringLiteral(TESSORA_TEST_DATA_DIR "/hostile/") + QString::fromLatin1(name);
}

inline QByteArray keptInput(const char* name) {
    QFile file(keptInputPath(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// A FIFO at `path` and a symbolic link to it at `path` + "-link": reading either would
// wait for a writer that never comes.
inline bool makeFifoAndLink(const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 &&
           QFile::link(path, path + QStringLiteral("-link"));
}

} // namespace tessora::test
