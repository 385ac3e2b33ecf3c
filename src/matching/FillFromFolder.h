#pragma once

#include "canvas/TSProgressController.h"
#include "canvas/TSView.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tessora {

// The pictures of `folder` a fill takes: regular files whose extension in lower case is
// jpg, jpeg, tif, tiff, gif, jp2 or png, from its subfolders too when `withSubdirs`
// (links to folders are not followed), leaving out "._" resource-fork companions, which
// no decoder reads. Sorted by a locale-aware, case-insensitive comparison of the full
// paths (ties in exact order, so the order never depends on the walk).
QStringList picturesForFolderFill(const QString& folder, bool withSubdirs);

// One tile filled: target index and picture index.
struct FolderFillStep {
    std::size_t target = 0;
    std::size_t picture = 0;
    bool operator==(const FolderFillStep&) const = default;
};

// Which target gets which picture: the targets in order, each taking the next picture,
// except that with `fillEmptyOnly` a target that shows a picture is left and uses up
// none. The walk ends when the pictures run out, unless `cyclingReuse` starts them again
// at the first.
std::vector<FolderFillStep> planFolderFill(const std::vector<bool>& targetShowsPicture,
                                           std::size_t pictureCount, bool fillEmptyOnly,
                                           bool cyclingReuse);

// The Fill from Folder command of the application controller and its worker: the tiles
// receive a folder's pictures one after another, in name order, without matching. The
// canvas must outlive it. Main thread, except the worker body.
class FolderFill {
public:
    // The worker shows its progress on `progressController` (none: no progress) over
    // `mainWindow`; `threads`: pictures decoded at the same time (0: one per hardware
    // thread).
    explicit FolderFill(TSView& view, TSProgressController* progressController = nullptr,
                        QObject* mainWindow = nullptr, int threads = 0);
    // Waits for a running fill (serving the main queue meanwhile).
    ~FolderFill();
    FolderFill(const FolderFill&) = delete;
    FolderFill& operator=(const FolderFill&) = delete;

    // The command: without tiles an alert says so; otherwise the folder panel with its
    // four options (selected tiles only, empty tiles only, with subfolders, start again
    // when the pictures run out) and, on OK with a folder, the worker. Empty-only is the
    // canvas's fillEmptyOnly, which the panel shows and sets. Ignored (logged) while a
    // fill runs.
    void loadLayersFromFolderAction();

    // The worker body, on the calling thread: lists and sorts the pictures, fills the
    // targets (each tile's picture decoded on a worker, put into the tile on the main
    // thread), then redraws the canvas and posts "ProjectWasCanged", also when the folder
    // held no picture.
    void createListAndFillLayers_thread();

    const QString& createListAndFillLayers_folder() const { return folder_; }
    void setCreateListAndFillLayers_folder(const QString& folder) { folder_ = folder; }
    bool createListAndFillLayers_withSubdirs() const { return withSubdirs_; }
    void setCreateListAndFillLayers_withSubdirs(bool value) { withSubdirs_ = value; }
    bool createListAndFillLayers_selectedOnly() const { return selectedOnly_; }
    void setCreateListAndFillLayers_selectedOnly(bool value) { selectedOnly_ = value; }
    bool createListAndFillLayers_cyclingReuse() const { return cyclingReuse_; }
    void setCreateListAndFillLayers_cyclingReuse(bool value) { cyclingReuse_ = value; }
    // The pictures the last run found, sorted.
    const QStringList& picsFromFolder() const { return picsFromFolder_; }

    // The canvas's empty-only setting, forwarded for the interface.
    bool fillEmptyOnly() const { return view_.fillEmptyOnly(); }
    void setFillEmptyOnly(bool value) { view_.setFillEmptyOnly(value); }

    bool isFilling() const { return running_.load(); }
    void waitUntilFinished();

private:
    TSView& view_;
    TSProgressController* progressController_;
    QObject* mainWindow_;
    int threads_;
    QString folder_;
    bool withSubdirs_ = false;
    bool selectedOnly_ = false;
    bool cyclingReuse_ = false;
    QStringList picsFromFolder_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    // Dropped with the command, so that a queued redraw never reaches a dead canvas.
    std::shared_ptr<TSView*> alive_;
    const std::weak_ptr<TSView*> aliveWeak_;
};

} // namespace tessora
