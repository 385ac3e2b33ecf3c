#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace tessora::test {

void keepTestOutput(const QString& name, const QByteArray& bytes) {
    const QString folder = qEnvironmentVariable("TESSORA_TEST_OUTPUT");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

void keepTestOutputFile(const QString& name, const QString& path) {
    if (qEnvironmentVariable("TESSORA_TEST_OUTPUT").isEmpty()) return;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) keepTestOutput(name, file.readAll());
}

QString sharedFixturesDir() {
    return QStringLiteral(TESSORA_SHARED_FIXTURES_DIR);
}

ProcessResult runPython(const QString& script, const QStringList& arguments) {
    ProcessResult result;
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) return result;
    QProcess process;
    process.start(python, QStringList{QStringLiteral("-c"), script} + arguments);
    if (!process.waitForStarted()) return result;
    result.started = true;
    process.waitForFinished(60000);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

} // namespace tessora::test
