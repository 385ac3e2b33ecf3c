#pragma once

// tessora-mainroad: a user's session without a window. `index` builds a library from a
// folder through the library builder and its worker; `mosaic` opens a main image and a
// library on a canvas, lays a grid of tiles with the add-layers generator, renders,
// exports and saves the project, through the same workers the application runs. Each
// phase prints one line:
//
//     PHASE: <name> items=<n> seconds=<s> peak_rss_mb=<m>
//
// and any failure ends the program with a message on standard error and exit status 1
// (2 for a command line it cannot use).

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tessora::mainroad {

struct IndexOptions {
    QString pictures;
    bool subfolders = false;
    QString library;
    int threads = 0; // 0: every hardware thread
    int thumbnail = 42;
    int ratioX = 1, ratioY = 1;
    int layout = 4;
    float margin = 0;
    int gridW = 6, gridH = 6;
};

struct ExportOption {
    qint64 type = 0; // the canvas's export type
    QString typeName;
    int width = 0;
    QString path;
};

struct MosaicOptions {
    QString library;
    QString main;
    int columns = 0;
    std::optional<int> repeat;
    std::optional<double> distance;
    bool rotation = false;
    double rotationStart = 0, rotationStep = 0;
    int rotationCount = 0;
    std::vector<ExportOption> exports;
    QString project;
    int threads = 0;
};

struct Command {
    enum class Kind { Index, Mosaic, Help } kind = Kind::Help;
    IndexOptions index;
    MosaicOptions mosaic;
};

// The command line after the program's name; a usage problem in `error`.
std::optional<Command> parseCommand(const QStringList& arguments, QString* error);
QString usageText();

// A failure the user must see: printed on standard error, and the run counts as failed.
void reportFailure(const QString& message);
bool anyFailure();

// One line per phase: time from start() and the most memory the process held meanwhile.
class PhaseClock {
public:
    void start();
    void finish(const QString& name, qint64 items);

private:
    QElapsedTimer timer_;
};

// Serves the main thread's queue (the workers' hand-overs) until `done` holds, sleeping
// between events rather than spinning, then once more for what is still queued.
void serveMainQueueUntil(const std::function<bool()>& done);

// Caps the process's shared thread pools at `threads` (0 leaves them as they are).
void limitSharedThreads(int threads);

int runIndex(const IndexOptions& options);
int runMosaic(const MosaicOptions& options);

} // namespace tessora::mainroad
