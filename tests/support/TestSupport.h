#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tessora::test {

// Keeps a file a test produced: when TESSORA_TEST_OUTPUT names a folder, the bytes
// are copied there under `name` (give it the file's usual extension) so that outside
// tools can inspect them. Does nothing otherwise.
void keepTestOutput(const QString& name, const QByteArray& bytes);
void keepTestOutputFile(const QString& name, const QString& path);

// The folder of files made outside this project (may be missing on odd checkouts).
QString sharedFixturesDir();

struct ProcessResult {
    bool started = false;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs python3 with a script given as text; `started` is false when no python3 exists.
ProcessResult runPython(const QString& script, const QStringList& arguments = {});

} // namespace tessora::test
