/*
 * Fills tiles with the pictures of a folder in sorted order, on a worker thread. The command
 * collects the options from a panel, stores them in members and starts the worker, which copies
 * the canvas state it needs on the main thread, lists the pictures and plans which tile gets which
 * one. Several threads then carry out the plan, sharing a step counter and a memory budget. The
 * main queue must be served while a fill runs, because the worker waits on it; waitUntilFinished
 * therefore does so while joining.
 */
#include "matching/FillFromFolder.h"

#include "library/ImageFileListing.h"
#include "library/LibraryIndexer.h"
#include "platform/Alerts.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Panels.h"
#include "platform/Paths.h"

#include <QCollator>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace tessora {

namespace {

// The options of the folder panel, in the order they are shown.
enum FolderPanelOption { SelectedOnly, EmptyOnly, WithSubfolders, CyclingReuse };

} // namespace

QStringList picturesForFolderFill(const QString& folder, bool withSubdirs) {
    QStringList pictures;
    walkRegularFiles(folder, withSubdirs, [&](const QString& path, const QString& fileName) {
        if (fileName.startsWith(QStringLiteral("._"))) return;
        if (pictureFileExtensions().contains(lowerCasePathExtension(fileName))) pictures << path;
    });
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Numeric mode is not set on the collator, so pic10.jpg comes before pic2.jpg. Paths that
    // differ only in case are settled by the exact comparison, which puts A.jpg before a.jpg.
    std::stable_sort(pictures.begin(), pictures.end(), [&](const QString& a, const QString& b) {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : a < b;
    });
    return pictures;
}

std::vector<FolderFillStep> planFolderFill(const std::vector<bool>& targetShowsPicture,
                                           std::size_t pictureCount, bool fillEmptyOnly,
                                           bool cyclingReuse) {
    std::vector<FolderFillStep> plan;
    // Without this return the loop would plan picture 0, which does not exist.
    if (pictureCount == 0) return plan;
    std::size_t picture = 0;
    for (std::size_t target = 0; target < targetShowsPicture.size(); ++target) {
        // Skipped before a picture is taken: with targets empty, filled, empty and two pictures,
        // the plan is target 0 with picture 0 and target 2 with picture 1.
        if (fillEmptyOnly && targetShowsPicture[target]) continue;
        plan.push_back({target, picture});
        // The index wraps here, so it stays below pictureCount at each push. With two pictures and
        // five empty targets, reuse gives 0, 1, 0, 1, 0; without it the plan ends after two steps.
        if (++picture == pictureCount) {
            if (!cyclingReuse) break;
            picture = 0;
        }
    }
    return plan;
}

// alive_ has to stay declared before aliveWeak_, since members are initialised in declaration
// order and the weak pointer is made from it.
FolderFill::FolderFill(TSView& view, TSProgressController* progressController, QObject* mainWindow,
                       int threads)
    : view_(view), progressController_(progressController), mainWindow_(mainWindow),
      threads_(threads), alive_(std::make_shared<TSView*>(&view)), aliveWeak_(alive_) {}

FolderFill::~FolderFill() {
    // Dropped before the wait, so that a redraw the worker queues from now on finds the pointer
    // expired. The worker itself reads only aliveWeak_, which never changes.
    alive_.reset();
    waitUntilFinished();
}

void FolderFill::waitUntilFinished() {
    // A plain join on the main thread would deadlock: the worker's runOnMainSync calls need that
    // thread to run them.
    joinServingMainQueue(worker_, [this] { return !isFilling(); });
}

void FolderFill::loadLayersFromFolderAction() {
    if (isFilling()) {
        logMessage(QStringLiteral("loadLayersFromFolderAction: a fill is running already"));
        return;
    }
    if (view_.layers().empty()) {
        runAlert(QStringLiteral("There are no layers to fill"),
                 QStringLiteral("Please add some layers to project first.\n\nWhen filling layers "
                                "from folder the program inserts images into layers. Currently "
                                "there are no layers to insert pictures. Please use Add Layers "
                                "button or the same option at Layers menu."));
        return;
    }
    const std::size_t selected = view_.selectedLayers().size();
    PanelRequest request;
    request.kind = PanelRequest::Kind::Folder;
    // The order must match FolderPanelOption, whose values index this list. With one tile selected
    // the first box is shown but not ticked; with several it is ticked; with none it is hidden.
    request.checkboxes = {
        PanelCheckbox{QStringLiteral("Fill selected layers only"), selected > 1, selected > 0},
        PanelCheckbox{QStringLiteral("Fill empty layers only"), view_.fillEmptyOnly(), true},
        PanelCheckbox{QStringLiteral("Take pictures from subfolders"), false, true},
        PanelCheckbox{QStringLiteral("Start again with the first picture when all are used"), false,
                      true}};
    const PanelResult chosen = runPanel(request);
    if (!chosen.accepted || chosen.path().isEmpty()) return;
    // A hidden box counts as off whatever its state, so the selected-only option can not apply
    // without a selection.
    const auto option = [&](FolderPanelOption which) {
        return chosen.checkboxes.value(which, request.checkboxes[which].checked) &&
               request.checkboxes[which].visible;
    };
    // The empty-only box shows and sets the canvas's setting, which rendering uses too.
    view_.setFillEmptyOnly(option(EmptyOnly));
    const QString folder = resolveAliasPath(chosen.path());
    // Tested after the alias is resolved, since an alias may lead to something other than a
    // folder. The empty-only setting is already stored by then and stays changed.
    if (!QFileInfo(folder).isDir()) return;

    // The worker reads these members without a lock, so they are written before it starts; the
    // isFilling() check above keeps a second command from changing them during a run.
    folder_ = folder;
    withSubdirs_ = option(WithSubfolders);
    selectedOnly_ = option(SelectedOnly);
    cyclingReuse_ = option(CyclingReuse);
    startWorkerThread(
        worker_, running_, [this] { createListAndFillLayers_thread(); },
        QStringLiteral("loadLayersFromFolderAction"));
}

void FolderFill::createListAndFillLayers_thread() {
    // Set here too, because this body can also be called directly on the calling thread.
    running_.store(true);
    std::optional<ImageObject> mainImage;
    bool emptyOnly = false;
    // If the main thread did not run this, the picture list below stays empty and the filling is
    // skipped.
    const bool taken = runOnMainSync([&] {
        mainImage = view_.image();
        emptyOnly = view_.fillEmptyOnly();
    });

    const QStringList pictures =
        taken ? picturesForFolderFill(folder_, withSubdirs_) : QStringList();
    runOnMainSync([&] { picsFromFolder_ = pictures; });

    if (!pictures.isEmpty()) {
        // The tiles are taken once and kept by identity: the progress sheet covers the
        // window, and a tile that left the list meanwhile is still a valid tile.
        LayerList targets;
        std::vector<bool> showsPicture;
        std::vector<RectD> targetBounds; // taken here, not read off the worker while tiles change
        // The three lists grow together, so one target index from the plan serves them all.
        runOnMainSync([&] {
            for (const LayerPtr& layer : view_.layers())
                if (!selectedOnly_ || view_.isLayerSelected(layer.get())) {
                    targets.push_back(layer);
                    showsPicture.push_back(layer->isNotEmpty());
                    targetBounds.push_back(layer->bounds());
                }
        });
        if (progressController_) progressController_->startProgressForWindow(mainWindow_);
        const std::vector<FolderFillStep> plan =
            planFolderFill(showsPicture, std::size_t(pictures.size()), emptyOnly, cyclingReuse_);
        const double count = double(std::max<std::size_t>(targets.size(), 1));

        // Each tile decodes its picture on a thread of its own and puts it in on the main
        // thread; which tile gets which picture is settled by the plan, so the result is
        // that of one thread filling the tiles in order.
        MemoryBudget budget(kIndexingMemoryBudget);
        // Each step goes to exactly one thread, and the plan names a target at most once, so no
        // two threads fill the same tile.
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            for (;;) {
                const std::size_t s = next.fetch_add(1);
                if (s >= plan.size()) return;
                TSLayer& tile = *targets[plan[s].target];
                const QString& path = pictures[qsizetype(plan[s].picture)];
                const RectD& bounds = targetBounds[plan[s].target];
                // Sides are made positive and at least 1, so an empty tile still reserves
                // something. A 300 x 200 tile adds 480,000 bytes to the estimate for the file.
                const std::uint64_t boxBytes =
                    std::uint64_t(std::max(1.0, std::abs(bounds.width))) *
                    std::uint64_t(std::max(1.0, std::abs(bounds.height))) * 8;
                // Waits for room in the shared budget before decoding; the amount returned, not
                // the one asked for, is what must be released.
                const std::uint64_t reserved =
                    budget.acquire(estimatedDecodeBytes(path) + boxBytes);
                // A picture that can not be read leaves the tile as it was (logged); it
                // still counts as used.
                tile.loadImageFromFile(path, mainImage);
                budget.release(reserved);
                if (progressController_)
                    progressController_->setProgressPercent(double(plan[s].target) / count);
            }
        };
        // The work refers to local variables, so its threads must have ended before this scope is
        // left.
        runWorkOnThreads(threads_, plan.size(), work);

        if (progressController_) progressController_->stopProgress();
        runOnMainAsync([alive = aliveWeak_] {
            if (const std::shared_ptr<TSView*> view = alive.lock())
                (*view)->listener().setNeedsDisplay();
        });
    }
    view_.notificationCenter().postNotification(QStringLiteral("ProjectWasCanged"), {}, &view_);
    // Comes last: once it is false a new command is accepted, and waitUntilFinished no longer
    // needs to serve the main queue.
    running_.store(false);
}

} // namespace tessora
