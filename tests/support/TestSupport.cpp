/*
 * Helpers the tests share: one application object and a wait on the main queue, files read,
 * written or kept for inspection, a file-size limit on the process, child processes, and small
 * archives and pictures made to order. The Python runners all go through runProgram, which reports
 * a missing program through `started` so that a test can skip itself. The functions that keep
 * output do nothing unless TESSORA_TEST_OUTPUT is set.
 */
#include "support/TestSupport.h"

#include "platform/MainQueue.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

namespace tessora::test {

QStringList names(std::initializer_list<const char*> items) {
    QStringList list;
    for (const char* item : items)
        list << QString::fromUtf8(item);
    return list;
}

QCoreApplication* ensureApplication() {
    if (QCoreApplication* existing = QCoreApplication::instance()) return existing;
    // QCoreApplication holds a reference to argc and goes on using argv for as long as it lives,
    // so these are static like the application itself.
    static int argc = 1;
    static char name[] = "tessora_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return &app;
}

bool processEventsUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    // Sleeps between events; a short recheck, since tests often wait for a flag that a
    // worker sets without posting anything.
    return serveMainQueueUntil(done, std::chrono::milliseconds(5), QDeadlineTimer(limit));
}

void keepTestOutput(const QString& name, const QByteArray& bytes) {
    const QString folder = qEnvironmentVariable("TESSORA_TEST_OUTPUT");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

bool writeFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // QFile buffers what it is given, so a full disk or a size limit may show only at the flush;
    // without it a short file could pass as written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush();
}

void keepTestOutputFile(const QString& name, const QString& path) {
    if (qEnvironmentVariable("TESSORA_TEST_OUTPUT").isEmpty()) return;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) keepTestOutput(name, file.readAll());
}

ScopedFileSizeLimit::ScopedFileSizeLimit(qint64 bytes) {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    previousCurrent_ = limit.rlim_cur;
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
    // limit fails with an error instead, so this has to be in place before the limit is lowered.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, because a process without privileges can raise that again,
    // up to the hard limit.
    limit.rlim_cur = rlim_t(bytes);
    active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = rlim_t(previousCurrent_);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::signal(SIGXFSZ, previousHandler_);
}

void keepTestOutputFolder(const QString& name, const QString& path) {
    const QString output = qEnvironmentVariable("TESSORA_TEST_OUTPUT");
    if (output.isEmpty()) return;
    const QDir source(path);
    const QDir target(QDir(output).filePath(name));
    QDirIterator it(path, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The path below the source folder is kept: with the name "out", the file sub/a.png goes
        // to out/sub/a.png.
        const QString copy = target.filePath(source.relativeFilePath(file));
        QDir().mkpath(QFileInfo(copy).absolutePath());
        // QFile::copy refuses to overwrite, so a copy left by an earlier run has to go first.
        QFile::remove(copy);
        QFile::copy(file, copy);
    }
}

QString sharedFixturesDir() {
    // A checkout outside the usual place names the folder in the environment.
    const QString fromEnvironment = qEnvironmentVariable("TESSORA_SHARED_FIXTURES_DIR");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    return QStringLiteral(TESSORA_SHARED_FIXTURES_DIR);
}

ProcessResult runProgram(const QString& program, const QStringList& arguments) {
    ProcessResult result;
    // A program with a slash is taken as a path; any other name is searched for on PATH, which
    // gives an empty string when nothing is found.
    const QString executable =
        program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (executable.isEmpty() || !QFileInfo(executable).isExecutable()) return result;
    QProcess process;
    process.start(executable, arguments);
    if (!process.waitForStarted()) return result;
    result.started = true;
    process.waitForFinished(60000);
    // A crashed program has no meaningful exit code and reports -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

ProcessResult runPython(const QString& script, const QStringList& arguments) {
    return runProgram(QStringLiteral("python3"),
                      QStringList{QStringLiteral("-c"), script} + arguments);
}

ProcessResult runSystemPython(const QString& script, const QStringList& arguments) {
    return runProgram(QStringLiteral("/usr/bin/python3"),
                      QStringList{QStringLiteral("-c"), script} + arguments);
}

ProcessResult runPythonOnBytes(const QString& script, const QByteArray& bytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        ProcessResult failed;
        // Counts as started so that a caller fails on the exit code, still -1, instead of skipping
        // its test as if python3 were missing.
        failed.started = true;
        failed.standardError = "the input file could not be written";
        return failed;
    }
    // Writes out the buffered bytes before the script opens the file. The folder is deleted when
    // `dir` goes out of scope, after runPython has returned.
    file.close();
    return runPython(script, {path});
}

namespace {
// Archives under whatever class name it is given and leaves the encoding to a function. An empty
// function therefore gives a root object with a class and no values.
struct OnlyTheseValues : Archivable {
    QString className;
    std::function<void(KeyedArchiver&)> encode;
    QStringList archiveClassChain() const override {
        return {className, QStringLiteral("NSObject")};
    }
    void encodeWithCoder(KeyedArchiver& coder) const override { encode(coder); }
};
} // namespace

QByteArray archiveWithOnly(const QString& className, std::function<void(KeyedArchiver&)> encode) {
    OnlyTheseValues object;
    object.className = className;
    object.encode = std::move(encode);
    return KeyedArchiver::archivedDataWithRootObject(object);
}

QByteArray tiffOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    // A failed write gives an empty array, not the part that may already have reached the buffer.
    return writer.write(image) ? bytes : QByteArray();
}

Argb argbAt(const ArgbBitmap& bitmap, int x, int y) {
    quint8 b[4];
    argbBytesFromWord(bitmap.wordAt(x, y), b);
    return {b[0], b[1], b[2], b[3]};
}

} // namespace tessora::test
