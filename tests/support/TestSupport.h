#pragma once

#include "pictures/ArgbBitmap.h"
#include "platform/KeyedArchive.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <initializer_list>

namespace tessora::test {

// A list of strings from plain literals: names({"a.jpg", "b.png"}).
QStringList names(std::initializer_list<const char*> items);

// One application for the whole test program, made on the main thread by the first test
// that needs it (another test file of the same program may already have made one), so
// that hand-overs to the main thread really queue.
QCoreApplication* ensureApplication();

// Serves the main thread's events until `done` holds, sleeping while none comes; false
// when that took absurdly long, so that a broken hand-over fails the test instead of
// hanging it.
bool processEventsUntil(const std::function<bool()>& done,
                        std::chrono::seconds limit = std::chrono::seconds(120));

// Keeps a file a test produced: when TESSORA_TEST_OUTPUT names a folder, the bytes
// are copied there under `name` (give it the file's usual extension) so that outside
// tools can inspect them. Does nothing otherwise.
void keepTestOutput(const QString& name, const QByteArray& bytes);
void keepTestOutputFile(const QString& name, const QString& path);
// The same for a whole folder, copied with everything in it to `name`.
void keepTestOutputFolder(const QString& name, const QString& path);

// A file's bytes (empty when it can not be read), and a file written with `bytes` (false
// when it could not be): a damaged copy of a file made by the code under test.
QByteArray fileBytes(const QString& path);
bool writeFileBytes(const QString& path, const QByteArray& bytes);

// Lets no file of this process grow past `bytes` while it exists, as a full disk would
// (writes beyond fail instead of raising SIGXFSZ); works for root too. `active()` is
// false when the limit could not be set.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(qint64 bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
    quint64 previousCurrent_ = 0;
    void (*previousHandler_)(int) = nullptr;
};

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

// Runs a program (a name looked up on PATH, or a path) to its end; `started` is false
// when it does not exist.
ProcessResult runProgram(const QString& program, const QStringList& arguments);

// Runs Debian's own python3 (/usr/bin/python3), which has the distribution's modules
// (psd-tools, Pillow) that a python3 first on PATH may lack.
ProcessResult runSystemPython(const QString& script, const QStringList& arguments = {});

// Runs python3 with the script and the path of a temporary file holding `bytes` as its
// one argument (sys.argv[1]).
ProcessResult runPythonOnBytes(const QString& script, const QByteArray& bytes);

// An archive whose root object has class `className` and holds only what `encode`
// writes: for reading archives with missing or unexpected values.
QByteArray archiveWithOnly(const QString& className, std::function<void(KeyedArchiver&)> encode);

// The picture as a complete TIFF file, through Qt's writer.
QByteArray tiffOf(const QImage& image);

// One pixel's A, R, G, B bytes, through the same conversion as the code under test.
struct Argb {
    int a, r, g, b;
};
Argb argbAt(const ArgbBitmap& bitmap, int x, int y);

} // namespace tessora::test
