#pragma once

#include "library/ImageFileListing.h"
#include "library/KVIPhotoFileRec.h"
#include "library/KVLibSourceRec.h"
#include "library/LibraryFile.h"
#include "library/LibraryIndexer.h"
#include "pictures/ImageObject.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tessora {

// The progress indicator of the builder sheet as the build leaves it.
struct BuilderProgress {
    bool visible = false;
    bool indeterminate = false;
    bool animating = false;
    double value = 0; // 0 to 100
    bool operator==(const BuilderProgress&) const = default;
};

// What the builder asks of the sheet that shows it. Every call comes on the main thread,
// after the model changed; the defaults do nothing.
class KVNewLibraryListener {
public:
    virtual ~KVNewLibraryListener() = default;
    virtual void statusHintChanged() {}
    virtual void progressChanged() {}
    // The thumbnail preview changed: redraw it at once.
    virtual void previewChanged() {}
    virtual void fileCounterTextChanged() {}
    // A new file list: reload the files table.
    virtual void filesTableChanged() {}
    // The Make, Stop and disable flags changed.
    virtual void flagsChanged() {}
    // End the sheet and order its window out.
    virtual void endSheet() {}
    // Open the library just built on the canvas.
    virtual void openLibrary(const QString& path) {}
};

// The library builder: its sources, settings and the build that turns the checked
// sources into a library file. The sheet that shows it reads and edits this model; the
// build runs on a worker thread of its own and hands every change of the model to the
// main thread. Main thread only, except the worker body and stopMakingProcess's flag.
class KVNewLibrary {
public:
    enum class StatusColour { ControlText, Red };

    KVNewLibrary();
    // Stops a running build and waits for it (serving the main queue meanwhile).
    ~KVNewLibrary();
    KVNewLibrary(const KVNewLibrary&) = delete;
    KVNewLibrary& operator=(const KVNewLibrary&) = delete;

    void setListener(KVNewLibraryListener* listener) {
        listener_ = listener ? listener : &noListener_;
    }

    // --- Sources (the sheet's lists) ---------------------------------------------------
    // Image folders, newest first.
    std::vector<std::shared_ptr<KVLibSourceRec>>& imageFoldersArray() { return imageFolders_; }
    // Paths of single photo files, in the order added.
    QStringList& separateImagesArray() { return separateImages_; }
    // The album sources the album outline shows now, in row order; the sheet keeps this
    // up to date as groups are loaded, expanded and collapsed.
    std::vector<std::shared_ptr<KVLibSourceRec>>& shownAlbumRows() { return shownAlbumRows_; }

    // --- Settings ----------------------------------------------------------------------
    qint32 newRatioX() const { return settings_.newRatioX; }
    void setNewRatioX(qint32 value) { settings_.newRatioX = value; }
    qint32 newRatioY() const { return settings_.newRatioY; }
    void setNewRatioY(qint32 value) { settings_.newRatioY = value; }
    qint32 newSamplingX() const { return settings_.newSamplingX; }
    void setNewSamplingX(qint32 value) { settings_.newSamplingX = value; }
    qint32 newSamplingY() const { return settings_.newSamplingY; }
    void setNewSamplingY(qint32 value) { settings_.newSamplingY = value; }
    qint32 newThumbSize() const { return settings_.newThumbSize; }
    void setNewThumbSize(qint32 value) { settings_.newThumbSize = value; }
    qint32 newThumbLayout() const { return settings_.newThumbLayout; }
    void setNewThumbLayout(qint32 value) { settings_.newThumbLayout = value; }
    float marginPcnt() const { return settings_.marginPcnt; }
    void setMarginPcnt(float value) { settings_.marginPcnt = value; }
    const LibraryIndexSettings& settings() const { return settings_; }

    // Path of the library file to write, and the folder the save panel opens in.
    const QString& newLibName() const { return newLibName_; }
    void setNewLibName(const QString& value) { newLibName_ = value; }
    const QString& lastFolderForSaving() const { return lastFolderForSaving_; }
    void setLastFolderForSaving(const QString& value) { lastFolderForSaving_ = value; }
    // Threads that index (0: one per hardware thread).
    int indexingThreads() const { return indexingThreads_; }
    void setIndexingThreads(int value) { indexingThreads_ = value; }

    // --- What the sheet shows ----------------------------------------------------------
    const QString& statusHint() const { return statusHint_; }
    StatusColour statusHintColour() const { return statusHintColour_; }
    const BuilderProgress& libraryCreationProgress() const { return progress_; }
    const std::optional<ImageObject>& onePic() const { return onePic_; }
    const QString& fileCounterText() const { return fileCounterText_; }
    void setFileCounterText(const QString& text);
    // The last file list, and the records of the last build.
    const std::vector<KVIPhotoFileRec>& neededFilesArray() const { return neededFilesArray_; }
    const LibraryData& newLibraryArray() const { return newLibraryArray_; }

    bool disableFolderTable() const { return disableFolderTable_; }
    bool disableIPhotoTable() const { return disableIPhotoTable_; }
    bool disableFolderButtons() const { return disableFolderButtons_; }
    bool disableMakeButton() const { return disableMakeButton_; }
    bool disableCloseButton() const { return disableCloseButton_; }
    bool disableMainControls() const { return disableMainControls_; }
    bool disableAdvancedControls() const { return disableAdvancedControls_; }
    bool enableStopButton() const { return enableStopButton_; }
    bool stopMakingFlag() const { return stopMakingFlag_.load(); }

    // --- Commands ----------------------------------------------------------------------
    // Checked sources: single photos, plus checked album rows shown, plus checked folders.
    int countCheckedFolders() const;
    // The Make button: refuses with an alert when nothing is checked, asks for the file
    // name in a save panel and starts the build. Ignored (logged) while a build runs.
    void makeNewLibrary();
    // The Stop button: the build ends before its next file and writes nothing.
    void stopMakingProcess() { stopMakingFlag_.store(true); }
    bool isBuilding() const { return building_.load(); }
    // Waits for the running build; on the main thread it serves the main queue meanwhile.
    void waitUntilFinished();

    // --- The build's steps -------------------------------------------------------------
    // The worker body: lists the files, indexes them and saves the library, then offers
    // to open it. Runs on the calling thread.
    void makeLibararyFromArrayAndSave();
    // Writes newLibraryArray to newLibName through a temporary file, or reports the stop.
    // True when the library was saved. Worker.
    bool saveLibraryToNewName();
    // The closing question: open the new library (and close the sheet) or make another.
    void afterLibrarySaved();
    // The sheet's controls off while a build runs, and on again.
    void uiOnProcessStart();
    void uiOnProcessStop();

private:
    void setStatus(const QString& text, StatusColour colour);
    void setProgress(const BuilderProgress& progress);
    void onMainAsync(std::function<void(KVNewLibrary&)> fn);
    bool onMainSync(const std::function<void(KVNewLibrary&)>& fn);
    ImageFileSources snapshotSources() const;
    QString libraryFileName() const;

    KVNewLibraryListener noListener_;
    KVNewLibraryListener* listener_ = &noListener_;

    std::vector<std::shared_ptr<KVLibSourceRec>> imageFolders_;
    QStringList separateImages_;
    std::vector<std::shared_ptr<KVLibSourceRec>> shownAlbumRows_;
    LibraryIndexSettings settings_;
    QString newLibName_;
    QString lastFolderForSaving_;
    int indexingThreads_ = 0;

    QString statusHint_;
    StatusColour statusHintColour_ = StatusColour::ControlText;
    BuilderProgress progress_;
    std::optional<ImageObject> onePic_;
    QString fileCounterText_ = QStringLiteral("No Images");
    std::vector<KVIPhotoFileRec> neededFilesArray_;
    LibraryData newLibraryArray_;

    bool disableFolderTable_ = false;
    bool disableIPhotoTable_ = false;
    bool disableFolderButtons_ = false;
    bool disableMakeButton_ = false;
    bool disableCloseButton_ = false;
    bool disableMainControls_ = false;
    bool disableAdvancedControls_ = false;
    bool enableStopButton_ = false;
    std::atomic<bool> stopMakingFlag_{false};

    std::thread worker_;
    std::atomic<bool> building_{false};
    // Dropped with the builder, so that a hand-over still queued never reaches it. The
    // weak half never changes after construction, so workers may copy it at any time.
    std::shared_ptr<KVNewLibrary*> alive_;
    const std::weak_ptr<KVNewLibrary*> aliveWeak_;
};

} // namespace tessora
