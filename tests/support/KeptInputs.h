#pragma once

// The hostile inputs kept in tests/data/hostile, each an input that once broke a reader
// (its make_inputs.py says how each was made). Header-only, so that the sanitized tests
// use it too.

#include "platform/Log.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <initializer_list>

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

// A kept input its reader must refuse: the file, a fragment of the reason logged, and
// what the input once did (shown when the row fails).
struct RefusedInput {
    const char* input;
    const char* reason;
    const char* onceDid;
};

// For each row: `read(row)` under a log capture must give nothing (return false) and log
// the row's reason.
template <class Read> void expectEachRefused(std::initializer_list<RefusedInput> rows, Read read) {
    for (const RefusedInput& row : rows) {
        SCOPED_TRACE(row.input);
        SCOPED_TRACE(row.onceDid);
        ScopedLogCapture log;
        EXPECT_FALSE(read(row));
        EXPECT_TRUE(log.contains(QString::fromLatin1(row.reason)))
            << log.messages().join(u'\n').toStdString();
    }
}

// A FIFO at `path` and a symbolic link to it at `path` + "-link": reading either would
// wait for a writer that never comes.
inline bool makeFifoAndLink(const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 &&
           QFile::link(path, path + QStringLiteral("-link"));
}

} // namespace tessora::test
