/*
 * Builds a picture library from the checked sources on a worker thread while the model stays with
 * the main thread. makeNewLibrary checks the preconditions, asks for the file and starts the
 * worker, which copies the sources and settings, lists the files, indexes them, hands the records
 * to the model and saves them from there. Changes travel as closures: asynchronous where the
 * worker need not wait, synchronous where it needs the result or lends its own locals. The model
 * is changed before the listener is told.
 */
#include "library/KVNewLibrary.h"

#include "platform/Alerts.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Panels.h"

#include <QFileInfo>

namespace tessora {

KVNewLibrary::KVNewLibrary() : alive_(std::make_shared<KVNewLibrary*>(this)), aliveWeak_(alive_) {}

KVNewLibrary::~KVNewLibrary() {
    stopMakingFlag_.store(true);
    // Hand-overs still queued are dropped from here on; the worker's synchronous ones
    // are served while it is waited for.
    alive_.reset();
    // The worker uses this object directly in its synchronous hand-overs, so the members must
    // outlive it. A std::thread that is still joinable when destroyed would also end the program.
    waitUntilFinished();
}

void KVNewLibrary::waitUntilFinished() {
    // A plain join on the main thread would deadlock: the worker may be blocked in onMainSync,
    // waiting for this very thread to run its closure.
    joinServingMainQueue(worker_, [this] { return !isBuilding(); });
}

void KVNewLibrary::onMainAsync(std::function<void(KVNewLibrary&)> fn) {
    // The weak pointer is locked when the closure runs, not when it is queued. It keeps the
    // pointer's holder alive, not the builder, which is enough because the builder is used and
    // destroyed on the main thread.
    runOnMainAsync([alive = aliveWeak_, fn = std::move(fn)] {
        if (const std::shared_ptr<KVNewLibrary*> builder = alive.lock()) fn(**builder);
    });
}

// Because the caller waits, closures may capture its locals by reference. False means that the
// closure could not be run, so those locals were not filled.
bool KVNewLibrary::onMainSync(const std::function<void(KVNewLibrary&)>& fn) {
    return runOnMainSync([&] { fn(*this); });
}

void KVNewLibrary::setStatus(const QString& text, StatusColour colour) {
    statusHint_ = text;
    statusHintColour_ = colour;
    listener_->statusHintChanged();
}

void KVNewLibrary::setProgress(const BuilderProgress& progress) {
    progress_ = progress;
    listener_->progressChanged();
}

void KVNewLibrary::setFileCounterText(const QString& text) {
    fileCounterText_ = text;
    listener_->fileCounterTextChanged();
}

QString KVNewLibrary::libraryFileName() const {
    return QFileInfo(newLibName_).fileName();
}

int KVNewLibrary::countCheckedFolders() const {
    // Three single photos, two checked album rows and one checked folder give 6. Single photos
    // have no check box and count as they are; null rows are skipped.
    int count = int(separateImages_.size());
    for (const auto& row : shownAlbumRows_)
        if (row && row->selected()) ++count;
    for (const auto& folder : imageFolders_)
        if (folder && folder->selected()) ++count;
    return count;
}

// Copies the records themselves, not the shared pointers, so later edits in the sheet do not reach
// the worker. Unchecked sources are copied too; the listing leaves them out.
ImageFileSources KVNewLibrary::snapshotSources() const {
    ImageFileSources sources;
    for (const auto& row : shownAlbumRows_)
        if (row) sources.albumRows.push_back(*row);
    for (const auto& folder : imageFolders_)
        if (folder) sources.imageFolders.push_back(*folder);
    sources.separateImages = separateImages_;
    return sources;
}

// The Stop button is not among these flags: the build enables it separately, once the files are
// listed.
void KVNewLibrary::uiOnProcessStart() {
    disableFolderTable_ = disableIPhotoTable_ = disableFolderButtons_ = disableMakeButton_ =
        disableCloseButton_ = disableMainControls_ = disableAdvancedControls_ = true;
    listener_->flagsChanged();
}

void KVNewLibrary::uiOnProcessStop() {
    disableFolderTable_ = disableIPhotoTable_ = disableFolderButtons_ = disableMakeButton_ =
        disableCloseButton_ = disableMainControls_ = disableAdvancedControls_ = false;
    listener_->flagsChanged();
}

void KVNewLibrary::makeNewLibrary() {
    if (isBuilding()) {
        logMessage(QStringLiteral("makeNewLibrary: a library is being made already"));
        return;
    }
    if (countCheckedFolders() < 1) {
        runAlert(QStringLiteral("No folders or albums selected"),
                 QStringLiteral("Please mark folders and/or albums that you want to include in "
                                "the new library with checkboxes."));
        return;
    }
    PanelRequest request;
    request.kind = PanelRequest::Kind::Save;
    request.title = QStringLiteral("Save Koravel Library");
    request.allowedExtensions = {QStringLiteral("tslib")};
    request.canCreateDirectories = true;
    request.directory = lastFolderForSaving_;
    const PanelResult chosen = runPanel(request);
    // A cancelled panel returns before newLibName_ is assigned, so the earlier name stays.
    if (!chosen.accepted || chosen.path().isEmpty()) return;
    newLibName_ = chosen.path();

    startWorkerThread(
        worker_, building_, [this] { makeLibararyFromArrayAndSave(); },
        QStringLiteral("makeNewLibrary"));
}

// Runs the phases in order: prepare the sheet, snapshot, list, index, save. The records pass
// through the model between indexing and saving, because saveLibraryToNewName reads them from
// newLibraryArray_ and takes no arguments.
void KVNewLibrary::makeLibararyFromArrayAndSave() {
    building_.store(true);
    onMainAsync([](KVNewLibrary& b) {
        b.newLibraryArray_.clear();
        b.setStatus(QStringLiteral("Koravel counts images that must be indexed. Please wait..."),
                    StatusColour::ControlText);
        b.uiOnProcessStart();
    });

    // The listing.
    onMainAsync([](KVNewLibrary& b) {
        // Starting from a copy of the current progress keeps its value while the three flags
        // change.
        BuilderProgress busy = b.progress_;
        busy.visible = busy.indeterminate = busy.animating = true;
        b.setProgress(busy);
    });
    // The sources and settings are taken once, on the main thread, so that the sheet may
    // go on changing its lists while the files are listed and indexed.
    ImageFileSources sources;
    LibraryIndexSettings settings;
    const bool taken = onMainSync([&](KVNewLibrary& b) {
        sources = b.snapshotSources();
        settings = b.settings_;
    });
    if (!taken) { // the application is quitting
        building_.store(false);
        return;
    }
    std::vector<KVIPhotoFileRec> files = makeArrayOfImageFiles(sources);
    onMainAsync([](KVNewLibrary& b) { b.setProgress(BuilderProgress{}); });
    onMainSync([&](KVNewLibrary& b) {
        // A copy, since the worker still needs its own list for the indexing below.
        b.neededFilesArray_ = files;
        b.listener_->filesTableChanged();
        b.setStatus(QStringLiteral("Koravel indexes images. Please wait... If you want to stop "
                                   "indexing, pless Stop button."),
                    StatusColour::ControlText);
    });
    stopMakingFlag_.store(false);

    // The indexing.
    onMainAsync([](KVNewLibrary& b) {
        b.disableMakeButton_ = true;
        b.enableStopButton_ = true;
        b.listener_->flagsChanged();
        b.setProgress(BuilderProgress{true, false, false, 0});
    });
    LibraryIndexCallbacks callbacks;
    // Both callbacks change the model and call the listener without a hand-over of their own, so
    // they must be invoked on the main thread. They hold the weak pointer and do nothing once the
    // destructor has dropped the builder.
    callbacks.progress = [alive = aliveWeak_](double percent) {
        if (const std::shared_ptr<KVNewLibrary*> builder = alive.lock())
            (*builder)->setProgress(BuilderProgress{true, false, false, percent});
    };
    callbacks.preview = [alive = aliveWeak_](const std::optional<ImageObject>& thumbnail,
                                             const QString& counter, double percent) {
        const std::shared_ptr<KVNewLibrary*> builder = alive.lock();
        if (!builder) return;
        KVNewLibrary& b = **builder;
        b.onePic_ = thumbnail;
        b.listener_->previewChanged();
        b.setFileCounterText(counter);
        b.setProgress(BuilderProgress{true, false, false, percent});
    };
    // Blocks until the indexing ends. The stop flag goes in by reference, so a stop requested
    // meanwhile from the main thread can be seen.
    LibraryIndexResult indexed =
        scanPicsFromArray(files, settings, stopMakingFlag_, callbacks, indexingThreads_);
    onMainAsync([](KVNewLibrary& b) {
        b.enableStopButton_ = false;
        b.disableMakeButton_ = false;
        b.listener_->flagsChanged();
        b.setProgress(BuilderProgress{});
    });
    // Synchronous for two reasons: the closure moves from a local of this function, and the save
    // right below reads newLibraryArray_.
    onMainSync([&](KVNewLibrary& b) { b.newLibraryArray_ = std::move(indexed.records); });

    const bool saved = saveLibraryToNewName();
    onMainAsync([](KVNewLibrary& b) { b.uiOnProcessStop(); });
    // Queued instead of waited for, so the worker can finish while the question is still on
    // screen.
    if (saved) onMainAsync([](KVNewLibrary& b) { b.afterLibrarySaved(); });
    building_.store(false);
}

bool KVNewLibrary::saveLibraryToNewName() {
    QString libName;
    LibraryData records;
    LibraryIndexSettings settings;
    onMainSync([&](KVNewLibrary& b) {
        libName = b.newLibName_;
        records = b.newLibraryArray_;
        settings = b.settings_;
    });
    // Messages show the last path component: "/Pictures/Pets.tslib" becomes "Pets.tslib".
    const QString shownName = QFileInfo(libName).fileName();
    // The last point at which a stop counts: the write below does not get the flag, so a later
    // request does not interrupt it.
    if (stopMakingFlag_.load()) {
        onMainSync([&](KVNewLibrary& b) {
            b.setProgress(BuilderProgress{});
            b.setStatus(QStringLiteral("Procedure was stopped by user. Library \"%1\" was not "
                                       "saved.")
                            .arg(shownName),
                        StatusColour::ControlText);
        });
        return false;
    }
    // Indeterminate, because the write reports no percentage back.
    onMainSync([](KVNewLibrary& b) { b.setProgress(BuilderProgress{true, true, true, 0}); });
    QString error;
    // Through a temporary file: a failed write leaves whatever was at the path untouched.
    const bool saved =
        tessora::saveLibraryToNewName(libName, records, settings.newRatioX, settings.newRatioY,
                                      settings.newSamplingX, settings.newSamplingY, &error);
    // The failure text passes the name and the error in one arg call, so a "%2" inside a file name
    // stays plain text.
    onMainSync([&](KVNewLibrary& b) {
        b.setProgress(BuilderProgress{});
        if (saved)
            b.setStatus(QStringLiteral("Library \"%1\" was created and saved. Press Close button "
                                       "quit this window.")
                            .arg(shownName),
                        StatusColour::ControlText);
        else
            b.setStatus(QStringLiteral("Library \"%1\" was not saved. %2").arg(shownName, error),
                        StatusColour::Red);
    });
    // The alert runs after this function may have returned, so the name and error are captured by
    // value.
    if (!saved)
        onMainAsync([shownName, error](KVNewLibrary&) {
            runAlert(QStringLiteral("Library \"%1\" was not saved.").arg(shownName), error);
        });
    return saved;
}

void KVNewLibrary::afterLibrarySaved() {
    const int button =
        runAlert(QStringLiteral("Library \"%1\" was saved.").arg(libraryFileName()),
                 QStringLiteral("Close New Library screen and open the library for following "
                                "mosaic creation? Or do you like to make one more new libary?"),
                 {QStringLiteral("Open the library and close this panel"),
                  QStringLiteral("Make one more libray")});
    // 0 is the first button listed, the one that opens the library. Other answers leave the sheet
    // up for another build.
    if (button != 0) return;
    listener_->endSheet();
    listener_->openLibrary(newLibName_);
}

} // namespace tessora
