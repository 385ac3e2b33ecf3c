#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <optional>
#include <thread>

namespace tessora {

class TSProgressController;
class TSView;

// What saving and opening a project ask of the window around the canvas. Main thread
// only; the defaults do nothing, so a canvas without a window (tests, tools) just works.
class ProjectWindow {
public:
    virtual ~ProjectWindow() = default;
    // The window the progress sheet covers.
    virtual QObject* window() { return nullptr; }
    virtual void setWindowTitle(const QString& title) {}
    virtual void setCanvasHidden(bool hidden) {}
    // Zooms the canvas's scroll view so that the whole canvas shows.
    virtual void zoomToFit() {}
    // An opening found its file damaged and left the open project as it was.
    virtual void openingRefused() {}
};

// The project file ("tsproj") of a canvas: the version 1000, the settings record, the
// main image as a TIFF data record (an archive of nil when there is none), then, only when
// there are tiles, their count and one record per tile, the top tile first.
//
// Saving runs on the main thread and writes a temporary file that replaces the old one
// only when every byte was written; a failure says so and leaves the old file, the
// project's name and its modified mark as they were.
//
// Opening runs on a worker of its own. It reads the whole file into objects of its own
// first, checking every record (class, count, lengths), and only then hands the settings,
// main image and tiles to the canvas in one step on the main thread. A damaged or short
// file shows an alert and leaves the open project as it was; a stopped opening discards
// the project (an empty canvas without a name). Progress goes to the progress sheet, at
// most about a hundred updates whatever the number of tiles.
class ProjectFile {
public:
    ProjectFile(TSView& canvas, TSProgressController* progress = nullptr,
                ProjectWindow* window = nullptr);
    // Stops an opening under way and waits for it.
    ~ProjectFile();
    ProjectFile(const ProjectFile&) = delete;
    ProjectFile& operator=(const ProjectFile&) = delete;

    // The save panel ("Save Tessora Project"), then saveProjToPath. False when cancelled
    // or the save failed.
    bool saveProject();
    // Saves to the project's own file, or asks for one when it has none.
    bool saveChanges();
    // Writes the project file; on success the path becomes the project's name and the
    // project is marked saved. False, after an alert, when the file could not be written.
    bool saveProjToPath(const QString& path);

    // The open panel ("Open Tessora Project"): the chosen file with its links resolved, or
    // nothing when cancelled.
    static std::optional<QString> chooseProjectToOpen();
    // chooseProjectToOpen, then openProjFromPath. False when cancelled or refused.
    bool openProject();
    // Starts the opening worker for the file at the path. A missing path or a folder is
    // refused with an alert, and so is a second opening while one runs; false then.
    bool openProjFromPath(const QString& path);

    // True from openProjFromPath until the worker has finished its last step.
    bool isOpening() const { return opening_.load(); }
    // Waits until the opening under way (if any) has finished; on the main thread it
    // serves the worker's hand-overs meanwhile.
    void waitForOpening();

private:
    // The worker's body: reads projectFileToOpenInString of the canvas.
    void openProjFromPathInThread();

    TSView& canvas_;
    TSProgressController* progress_;
    ProjectWindow defaultWindow_;
    ProjectWindow* window_;
    std::thread worker_;
    std::atomic<bool> opening_{false};
};

} // namespace tessora
