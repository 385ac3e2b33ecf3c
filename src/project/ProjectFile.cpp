/*
 * Writes a canvas to a project file and reads one back into it. Saving runs from start to end on
 * the calling thread. Opening is split: openProjFromPath checks the file, leaves its path in the
 * canvas and starts the worker, which reads the file on its own thread and passes the result to
 * the canvas through runOnMainSync. opening_ keeps a second opening out meanwhile, and the
 * canvas's stop flag ends a reading early. Both directions finish by posting notifications about
 * the project's name and saved state.
 */
#include "project/ProjectFile.h"

#include "canvas/TSProgressController.h"
#include "canvas/TSView.h"
#include "platform/Alerts.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Panels.h"
#include "platform/Paths.h"
#include "platform/RecordContainer.h"
#include "project/ProjectReading.h"
#include "project/TSProjectSettings.h"

#include <QFileInfo>
#include <QSaveFile>

#include <limits>

namespace tessora {

namespace {

const QString kProjectExtension = QStringLiteral("tsproj");
constexpr qint32 kProjectVersion = 1000;

QString quoted(const QString& text) {
    return QStringLiteral("\u201C%1\u201D").arg(text);
}

} // namespace

ProjectFile::ProjectFile(TSView& canvas, TSProgressController* progress, ProjectWindow* window)
    : canvas_(canvas), progress_(progress), window_(window ? window : &defaultWindow_) {}

// The worker uses this object's members and the canvas, so it has to be finished before they go.
// The stop flag, which the reading polls, keeps that wait short.
ProjectFile::~ProjectFile() {
    if (worker_.joinable()) canvas_.setStopRendering(true);
    waitForOpening();
}

// The worker waits for the main thread in its hand-overs, so a plain join from there could leave
// the two threads waiting for each other.
void ProjectFile::waitForOpening() {
    joinServingMainQueue(worker_, [this] { return !isOpening(); });
}

// --- Saving ------------------------------------------------------------------------------

bool ProjectFile::saveProject() {
    PanelRequest request;
    request.kind = PanelRequest::Kind::Save;
    request.title = QStringLiteral("Save Tessora Project");
    request.allowedExtensions = {kProjectExtension};
    request.canCreateDirectories = true;
    const QString name = canvas_.projectName();
    // Only the last suffix is dropped: "plan.v2.tsproj" suggests "plan.v2".
    request.suggestedName =
        name.isEmpty() ? QStringLiteral("New Project") : QFileInfo(name).completeBaseName();
    const PanelResult chosen = runPanel(request);
    if (!chosen.accepted) return false;
    return saveProjToPath(chosen.path());
}

bool ProjectFile::saveChanges() {
    if (!canvas_.projectName().isEmpty()) return saveProjToPath(canvas_.projectName());
    return saveProject();
}

bool ProjectFile::saveProjToPath(const QString& path) {
    const TSProjectSettings settings = TSProjectSettings::of(
        canvas_.drawingSettings(), canvas_.defaultSize(), canvas_.libraryName());

    // The old file is replaced only once the new one is complete.
    QSaveFile file(path);
    // From here on written carries the result along: each step runs only while it is true, so the
    // first failure skips all later writes and the commit.
    bool written = !QFileInfo(path).isDir() && file.open(QIODevice::WriteOnly);
    written =
        written && writeInt32ToHandle(kProjectVersion, file) && writeArchivedRecord(settings, file);
    const LayerList& tiles = canvas_.layers();
    if (written) {
        if (const std::optional<QByteArray>& image = canvas_.backUpImageData()) {
            written = writeArchivedDataRecord(*image, file);
        } else {
            // The nil archive goes out behind its length, which keeps the image's place in the
            // file filled ahead of the tile count.
            const QByteArray nil = KeyedArchiver::archivedDataWithNilRoot();
            written = writeInt32ToHandle(qint32(nil.size()), file) && file.write(nil) == nil.size();
        }
    }
    if (written && !tiles.empty()) {
        // The count is stored as a signed 32-bit number, so a longer list fails the save instead
        // of wrapping to a wrong count.
        written = tiles.size() <= size_t(std::numeric_limits<qint32>::max()) &&
                  writeInt32ToHandle(qint32(tiles.size()), file);
        for (size_t i = 0; written && i < tiles.size(); ++i)
            written = writeArchivedRecord(*tiles[i], file);
    }
    written = written && file.commit();
    if (!written) {
        // The text is taken before cancelWriting(), which sets an error message of its own. A
        // folder needs its own wording because the file was never opened and has no error to give.
        const QString reason =
            QFileInfo(path).isDir() ? QStringLiteral("it is a folder") : file.errorString();
        file.cancelWriting();
        logMessage(QStringLiteral("saveProjToPath: can not write %1: %2").arg(path, reason));
        runAlert(QStringLiteral("Can not save the project"),
                 QStringLiteral("The file %1 could not be written (%2). Any file that was there "
                                "before is left as it was.")
                     .arg(quoted(path), reason));
        return false;
    }

    // The name is set before the notifications, and the modified mark is cleared before
    // SinchronizeProjectSavedState, so an observer asking the canvas finds the new state. Opening
    // posts the same names; their spelling must stay identical wherever they are used.
    canvas_.setProjectName(path);
    NotificationCenter& centre = canvas_.notificationCenter();
    centre.postNotification(QStringLiteral("TSProjectLoading"), path, &canvas_);
    centre.postNotification(QStringLiteral("needToDisplayProjectName"), {}, &canvas_);
    centre.postNotification(QStringLiteral("ProjectWasSaved"), {}, &canvas_);
    canvas_.setIsModifyed(false);
    centre.postNotification(QStringLiteral("SinchronizeProjectSavedState"), {}, &canvas_);
    return true;
}

// --- Opening -----------------------------------------------------------------------------

std::optional<QString> ProjectFile::chooseProjectToOpen() {
    PanelRequest request;
    request.kind = PanelRequest::Kind::Open;
    request.title = QStringLiteral("Open Tessora Project");
    request.allowedExtensions = {kProjectExtension};
    const PanelResult chosen = runPanel(request);
    if (!chosen.accepted) return std::nullopt;
    return resolveAliasPath(chosen.path());
}

bool ProjectFile::openProject() {
    const std::optional<QString> path = chooseProjectToOpen();
    return path && openProjFromPath(*path);
}

bool ProjectFile::openProjFromPath(const QString& path) {
    const QFileInfo info(path);
    QString refusal;
    // The running opening is tested first and the first reason found is the one reported. Past
    // this point the path stored in the canvas is overwritten, which the running worker may not
    // have fetched yet.
    if (opening_.load())
        refusal = QStringLiteral("Another project is being opened.");
    else if (path.isEmpty() || !info.exists())
        refusal = QStringLiteral("There is no file at %1.").arg(quoted(path));
    else if (info.isDir())
        refusal = QStringLiteral("%1 is a folder, not a project file.").arg(quoted(path));
    if (!refusal.isEmpty()) {
        logMessage(QStringLiteral("openProjFromPath: %1").arg(refusal));
        runAlert(QStringLiteral("Can not open the project"), refusal);
        return false;
    }
    // Must come before the worker starts, since its first hand-over reads the path from here.
    canvas_.setProjectFileToOpenInString(path);
    return startWorkerThread(
        worker_, opening_, [this] { openProjFromPathInThread(); },
        QStringLiteral("openProjFromPath"));
}

// Works in three stages: fetch the path and window, read the file into contents away from the main
// thread, then apply the outcome there. The lambdas can capture this method's locals by reference
// because the worker waits for each hand-over to end.
void ProjectFile::openProjFromPathInThread() {
    // Ends the opening whatever path the worker leaves by.
    struct Finished {
        // Refers to opening_. As the first local it is destroyed last, so isOpening() stays true
        // until the final repaint is over and contents has been freed.
        std::atomic<bool>& flag;
        ~Finished() { flag.store(false); }
    } finished{opening_};

    // Clears a stop left from earlier work, which would otherwise end this reading through its
    // callback.
    canvas_.setStopRendering(false);
    QObject* window = nullptr;
    QString path;
    if (!runOnMainSync([&] {
            window = window_->window();
            path = canvas_.projectFileToOpenInString();
        }))
        return; // the application is quitting
    if (progress_) progress_->startProgressForWindow(window);
    const auto stopProgress = [&] {
        if (progress_) progress_->stopProgress();
    };

    NotificationCenter& centre = canvas_.notificationCenter();
    // Called only inside the main-thread lambdas below, so the worker posts nothing from its own
    // thread.
    const auto post = [&](const char* name, const QVariant& object = {}) {
        centre.postNotification(QString::fromLatin1(name), object, &canvas_);
    };

    // The file may have vanished since openProjFromPath checked it; the open project then stays
    // and only the repaint at the end follows.
    if (QFileInfo::exists(path)) {
        const QString title =
            QStringLiteral("Opening %1 project...").arg(QFileInfo(path).completeBaseName());
        if (!runOnMainSync([&] { window_->setWindowTitle(title); })) return;

        ProjectContents contents;
        QString error;
        const ProjectReadOutcome outcome = readProjectFile(
            path, contents, error, [&] { return canvas_.stopRendering(); },
            [&](double p) {
                if (progress_) progress_->setProgressPercent(p);
            });

        if (outcome == ProjectReadOutcome::Failed) {
            logMessage(QStringLiteral("openProjFromPathInThread: %1: %2").arg(path, error));
            // Progress ends before the alert, because the alert holds this worker until the user
            // answers it.
            stopProgress();
            runOnMainSync([&] {
                runAlert(QStringLiteral("Can not open the project"),
                         QStringLiteral("The file %1 is damaged: %2. The open project was left "
                                        "as it was.")
                             .arg(quoted(QFileInfo(path).fileName()), error));
                post("needToDisplayProjectName"); // the title names the open project again
                window_->openingRefused();
            });
            return;
        }

        if (outcome == ProjectReadOutcome::Stopped) {
            // A stopped opening discards the project, as the user asked to replace it.
            runOnMainSync([&] {
                canvas_.removeAllLayers();
                canvas_.removeMainImage();
                // With the name empty, the next saveChanges() asks for a file instead of writing
                // over the one whose opening was stopped.
                canvas_.setProjectName(QString());
                window_->setCanvasHidden(false);
                post("ProjectWasSaved");
                canvas_.setIsModifyed(false);
                post("needToDisplayProjectName");
                post("SinchronizeProjectSavedState");
            });
        } else {
            runOnMainSync([&] {
                // The canvas stays hidden until the contents are exchanged and the zoom is set, so
                // no half-filled state shows.
                window_->setCanvasHidden(true);
                canvas_.removeAllLayers();
                // Dereferenced without a test: this relies on readProjectFile filling in the
                // settings whenever its outcome is neither Failed nor Stopped.
                const TSProjectSettings& s = *contents.settings;
                canvas_.setDefaultSize(s.defaultSize);
                canvas_.listener().frameSizeChanged(s.defaultSize);
                canvas_.setDrawingSettings(s.drawingSettings(canvas_.drawingSettings()));
                if (s.libraryName)
                    canvas_.openLibFromPath(*s.libraryName, false);
                else
                    canvas_.closeLibrary();
                canvas_.setProjectName(path);
                if (contents.mainImage) {
                    canvas_.setImage(contents.mainImage);
                    // The file's own bytes, so that saving again writes them unchanged.
                    canvas_.setBackUpImageData(contents.mainImageTiff);
                }
                LayerList& layers = canvas_.layers();
                layers.reserve(layers.size() + contents.tiles.size());
                // Each tile moves out of contents, leaving a null pointer there, and gets its
                // owner before it joins the list. Appending in turn keeps the file's order.
                for (std::unique_ptr<TSLayer>& tile : contents.tiles) {
                    tile->setOwnerView(&canvas_);
                    layers.push_back(LayerPtr(std::move(tile)));
                }
                post("TSProjectLoading", path);
                post("SyncronizeTSControls");
                post("needToDisplayProjectName");
                post("ProjectWasSaved");
                // Cleared after the contents are in and the notifications above are posted, so a
                // modified mark set on the way does not survive.
                canvas_.setIsModifyed(false);
                post("SinchronizeProjectSavedState");
                window_->zoomToFit();
                window_->setCanvasHidden(false);
                // Renews the preview stamp: every tile rebuilds its preview with the
                // canvas's own switches when it is next drawn.
                canvas_.setUseCorrection(s.useCorrection);
            });
        }
    }

    // A stopped, a completed and a skipped opening all come through here, while a failed one has
    // already returned. Progress ends only after this repaint.
    runOnMainSync([&] {
        canvas_.listener().setNeedsDisplay();
        canvas_.listener().displayIfNeeded();
    });
    stopProgress();
}

} // namespace tessora
