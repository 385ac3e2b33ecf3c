/*
 * Owns the canvas model, the main window and the workers, and ties them together. Menu commands
 * call the controller, which acts on the canvas or starts a worker; results and state changes come
 * back as notifications, and those that touch the interface are moved to the main thread. The
 * constructor builds the parts, launch() then reads the settings, registers the observers and
 * opens the files. Ending runs through terminate(), which asks about unsaved changes, stops the
 * workers and posts the notification that writes the settings.
 */
#include "app/TSController.h"

#include "app/AppDefaults.h"
#include "app/MainWindow.h"
#include "app/RecentItems.h"
#include "app/StoppableProgressSheet.h"
#include "app/WindowFrame.h"
#include "canvas/TSView.h"
#include "canvas/ui/HNZoomScrollView.h"
#include "canvas/ui/TSViewWidget.h"
#include "export/ExportEngine.h"
#include "export/LayeredPsdExport.h"
#include "export/StatisticsText.h"
#include "library/KVNewLibrary.h"
#include "matching/CanvasMatching.h"
#include "matching/FillFromFolder.h"
#include "matching/MosaicRenderer.h"
#include "pictures/BitmapConversions.h"
#include "pictures/PictureLoading.h"
#include "platform/Alerts.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Panels.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "tools/ui/AddLayersSheet.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include <utility>

namespace tessora {

namespace {

// The notification every part may observe just before the application ends; the
// application object is its sender.
const QString kApplicationWillTerminate = QStringLiteral("ApplicationWillTerminate");

// These spellings tie posters and observers together, so they may change only along with every
// place that uses the same text. markCanvasEdited() in AppMenus.cpp writes out the one behind
// kSavedState itself.
const QString kProjectWasSaved = QStringLiteral("ProjectWasSaved");
const QString kProjectWasChanged = QStringLiteral("ProjectWasCanged");
const QString kSavedState = QStringLiteral("SinchronizeProjectSavedState");
const QString kDisplayProjectName = QStringLiteral("needToDisplayProjectName");

// The picture a new canvas starts with.
const QString kStartingPicture = QStringLiteral(":/white.png");

// Menu titles show '&' as a mnemonic marker unless it is doubled.
QString menuText(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

void alertMissingFile(const QString& path) {
    runAlert(QStringLiteral("The file can not be found"),
             QStringLiteral("\"%1\" does not exist any more at %2.")
                 .arg(fileName(path), QFileInfo(path).absolutePath()));
}

} // namespace

// Builds the parts in order of dependence: the canvas first, since the widget, the workers and the
// add-layers sheet all take it by reference, then the window, the progress sheet and whatever
// reports to it, and the menus last. Default values are registered before anything is handed
// `defaults_`. Stored settings are not applied here; awakeFromNib() does that.
TSController::TSController(UserDefaults& defaults, NotificationCenter& notifications,
                           QObject* parent)
    : QObject(parent), defaults_(defaults), notifications_(notifications) {
    defaultsRegister();

    // The interface: the canvas model, the window with the canvas in its zoom view, the
    // menus, and the canvas's render command.
    tessoraView_ = std::make_unique<TSView>(&notifications_);
    mainWindow_ = std::make_unique<MainWindow>();
    // Work queued for the main thread checks this guard to learn whether the window still exists.
    windowGuard_ = mainWindow_.get();
    canvasWidget_ = new TSViewWidget(*tessoraView_);
    canvasWidget_->setEditable(true);
    mainWindow_->zoomView()->setSubView(canvasWidget_);
    renderer_ = std::make_unique<MosaicRenderer>(*tessoraView_);
    exportEngine_ = std::make_unique<ExportEngine>(*tessoraView_);
    // The render, the opening of a project and the layered export stop at the canvas's one
    // stop flag; a fill from a folder runs to its end.
    progressSheet_ = new StoppableProgressSheet(
        mainWindow_.get(), [this] { stopRenderingAction(*tessoraView_); },
        [this] {
            // Evaluated when the sheet is shown, not here. `projectFile_` and `psdExport_` are
            // created only further down, so the sheet must not be shown before the constructor has
            // finished.
            return renderer_->isRendering() || projectFile_->isOpening() ||
                   psdExport_->isExporting();
        });
    progressController_.setSheet(progressSheet_);
    projectFile_ = std::make_unique<ProjectFile>(*tessoraView_, &progressController_,
                                                 static_cast<ProjectWindow*>(this));
    folderFill_ =
        std::make_unique<FolderFill>(*tessoraView_, &progressController_, mainWindow_.get());
    newLibraryController_ = std::make_unique<KVNewLibrary>();
    psdExport_ = std::make_unique<LayeredPsdExport>(*tessoraView_);
    // The sheets hang on the main window, which owns them.
    addLayersSheet_ =
        new AddLayersSheet(*tessoraView_, mainWindow_.get(), &notifications_, &defaults_);
    buildMenus();

    connect(canvasWidget_, &TSViewWidget::layerDescriptionTextChanged, mainWindow_->statusLeft(),
            &QLabel::setText);
    // The canvas can report changes very often, so this goes to the queued validation and not
    // straight to validateMenus().
    connect(canvasWidget_, &TSViewWidget::canvasChanged, this, &TSController::queueMenuValidation);
    mainWindow_->setShouldClose([this] { return windowShouldClose(); });
    connect(mainWindow_.get(), &MainWindow::windowWillClose, this, &TSController::windowWillClose);
    // Quitting by any other road (the session ending) still stops the workers and keeps
    // the settings.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &TSController::applicationWillTerminate);
}

// Takes the parts down in a fixed order: workers, observers, queued hand-overs, progress sheet,
// then the window and the rest. `tessoraView_` is not reset here and so outlives the parts built
// on a reference to it.
TSController::~TSController() {
    // The workers hand their results to the canvas and post to the observers below:
    // they end before any of it goes.
    stopWorkersAndWait();
    observers_.clear();
    // Hand-overs the workers queued for the progress sheet run while it still exists.
    if (QCoreApplication::instance() && isMainThread())
        QCoreApplication::sendPostedEvents(QCoreApplication::instance());
    // The progress controller must let go of the sheet before the window, its owner, deletes it.
    // The raw pointers are cleared for the same reason.
    progressController_.setSheet(nullptr);
    progressSheet_ = nullptr;
    addLayersSheet_ = nullptr;
    projectFile_.reset();
    folderFill_.reset();
    psdExport_.reset();
    newLibraryController_.reset();
    mainWindow_.reset();
    renderer_.reset();
    exportEngine_.reset();
}

// --- Start-up and shut-down ------------------------------------------------------------

void TSController::launch(const QStringList& files) {
    // Settings and observers come first, so the window appears with its restored frame and no
    // notification from opening a picture is missed. The starting picture is placed without a save
    // question, which is why the files given at start must come after it.
    awakeFromNib();
    mainWindow_->show();
    applicationWillFinishLaunching();
    applicationDidFinishLaunching();
    // One after the other, as given: a project read in the background finishes before
    // the next file, so a library named after it stays open.
    for (const QString& path : files) {
        applicationOpenFile(path);
        projectFile_->waitForOpening();
    }
}

void TSController::defaultsRegister() {
    defaults_.registerDefaults(defaults::registeredValues());
}

// Applies the stored settings to a canvas marked as still loading. The observers are registered
// only after defaultsRead(), so nothing posted while the settings are applied reaches this
// controller. The title and menus are brought up to date at the end, when the canvas has its final
// start-up state.
void TSController::awakeFromNib() {
    tessoraView_->awakeFromNib(defaults_);
    tessoraView_->setAppIsStillLoading(true);
    recentLibraries_.clear();
    recentProjects_.clear();
    recentSources_.clear();
    layerSpacing_ = 1.0f;
    numberOfLayersToAdd_ = 12;
    statusRight()->clear();
    defaultsRead();
    registerObservers();
    tessoraView_->setAppIsStillLoading(false);
    displayProjectName();
    validateMenus();
}

void TSController::applicationWillFinishLaunching() {
    QImage white(kStartingPicture);
    if (white.isNull()) {
        // A build without its resources still starts, on a plain white canvas.
        logMessage(QStringLiteral("applicationWillFinishLaunching: no starting picture %1")
                       .arg(kStartingPicture));
        white = QImage(400, 300, QImage::Format_ARGB32_Premultiplied);
        white.fill(Qt::white);
    }
    // The empty name tells that this picture has no file behind it.
    tessoraView_->openMainImage(ImageObject(argbBitmapRep(white)), QString());
    myScrollView()->zoomToFit();
    // Placing the starting picture is no user edit. Marking the project saved afterwards lets an
    // untouched canvas be closed without a question about saving changes.
    markAsSaved();
}

void TSController::applicationDidFinishLaunching() {
    setUseRotationSteps(defaults_.boolForKey(defaults::kRotationUse));
    // No software-update service exists to hand softwareUpdateFeed() to.
}

QString TSController::softwareUpdateFeed() {
    return QStringLiteral(TESSORA_UPDATE_FEED);
}

// Copies the stored settings into the recent lists, the library builder, the canvas and the window
// frame. Keys that were never stored yield their registered values where one exists. It needs the
// window and the builder, and it is meant to run once: the folder loop appends to the builder's
// list without clearing it, so a second call would list each folder twice.
void TSController::defaultsRead() {
    recentProjects_ = defaults_.stringArrayForKey(defaults::kRecentProjects);
    recentLibraries_ = defaults_.stringArrayForKey(defaults::kRecentLibraries);
    recentSources_ = defaults_.stringArrayForKey(defaults::kRecentSources);
    // Entries whose file or folder has disappeared since the last session are dropped here; those
    // that vanish later are caught by takeRecentEntry().
    validateRecentMenus();
    for (const QString& folder :
         defaults_.stringArrayForKey(defaults::kRecentLibraryImageFolders)) {
        auto source = std::make_shared<KVLibSourceRec>();
        source->setAlbumName(folder);
        source->setLibraryPath(folder);
        source->setSourceType(KVLibSourceRec::ImageFolder);
        // Remembered folders are offered in the builder but start unselected.
        source->setSelected(false);
        newLibraryController_->imageFoldersArray().push_back(source);
    }
    // The builder starts from the thumbnail layout last used, which quitting writes back.
    newLibraryController_->setNewThumbLayout(
        defaults_.integerForKey(defaults::kLibraryThumbLayout));

    setUseRotationSteps(defaults_.boolForKey(defaults::kRotationUse));
    setLockTiles(defaults_.boolForKey(defaults::kLockLayers));
    setEnableCandidatesMenu(defaults_.boolForKey(defaults::kShowCandidatesPopUp));
    setUseBlending(defaults_.boolForKey(defaults::kUseBlending));
    setBlendingPercent(defaults_.floatForKey(defaults::kBlendingValue));
    setUseCorrection(defaults_.boolForKey(defaults::kUseCorrection));
    setCorrectionPercent(defaults_.floatForKey(defaults::kCorrectionValue));
    setKoravelDistance(defaults_.floatForKey(defaults::kKoravelDistance));
    setKoravelRepeat(defaults_.integerForKey(defaults::kKoravelRepeat));
    setDrawBackground(defaults_.boolForKey(defaults::kDrawBackground));
    setDrawShadow(defaults_.boolForKey(defaults::kDrawShadow));
    setDrawBorders(defaults_.boolForKey(defaults::kDrawBorders));

    // A stored value that is no colour gives way to the registered one.
    std::optional<Colour> border = defaults_.colourForKey(defaults::kDefaultBorderColor);
    if (!border)
        border = KeyedUnarchiver::unarchiveRootColour(
            defaults::registeredValues().value(defaults::kDefaultBorderColor).toByteArray());
    if (border) tessoraView_->setBorderColor(*border);

    // The frame keys have no registered values, so on a first start there is no stored frame to
    // read. Without a result from restoredWindowFrame() the window keeps the geometry it was built
    // with.
    const StoredWindowFrame stored{defaults_.doubleForKey(defaults::kFrameWidth),
                                   defaults_.doubleForKey(defaults::kFrameHeight),
                                   defaults_.doubleForKey(defaults::kFrameOriginX),
                                   defaults_.doubleForKey(defaults::kFrameOriginY)};
    if (const std::optional<QRect> frame = restoredWindowFrame(stored, mainWindow_->geometry())) {
        QList<QRect> screens;
        if (QScreen* primary = QGuiApplication::primaryScreen())
            screens.append(primary->availableGeometry());
        // The primary screen has already been put at the head of the list, so the loop skips it to
        // avoid listing it twice.
        for (QScreen* screen : QGuiApplication::screens())
            if (screen != QGuiApplication::primaryScreen())
                screens.append(screen->availableGeometry());
        mainWindow_->setGeometry(keptOnScreen(*frame, screens));
    }
}

// The counterpart of defaultsRead(): takes the current values from the canvas, the builder and the
// window and stores them. It runs from onQuit(), while all these parts still exist. A failure to
// write the file is only logged, so it cannot hold up quitting.
void TSController::defaultsWrite() {
    const KVNewLibrary& builder = *newLibraryController_;
    if (!newLibraryController_->imageFoldersArray().empty()) {
        QStringList folders;
        for (const auto& source : newLibraryController_->imageFoldersArray())
            folders.append(source->libraryPath().value_or(QString()));
        defaults_.setObject(defaults::kRecentLibraryImageFolders, folders);
    }
    defaults_.setObject(defaults::kRecentProjects, recentProjects_);
    defaults_.setObject(defaults::kRecentLibraries, recentLibraries_);
    defaults_.setObject(defaults::kRecentSources, recentSources_);

    const TSView& view = *tessoraView_;
    defaults_.setBool(defaults::kRotationUse, view.useRotationSteps());
    defaults_.setInteger(defaults::kRotationNumOfSteps, view.rotationStepCount());
    defaults_.setFloat(defaults::kRotationStartAngle, float(view.rotationStartAngle()));
    defaults_.setFloat(defaults::kRotationStep, float(view.rotationStepAngle()));

    defaults_.setBool(defaults::kLockLayers, view.lockTiles());
    defaults_.setBool(defaults::kShowCandidatesPopUp, view.enableCandidatesMenu());
    defaults_.setBool(defaults::kUseBlending, view.useBlending());
    defaults_.setFloat(defaults::kBlendingValue, float(view.blendingPercent()));
    defaults_.setBool(defaults::kUseCorrection, view.useCorrection());
    defaults_.setFloat(defaults::kCorrectionValue, float(view.correctionPercent()));
    defaults_.setFloat(defaults::kKoravelDistance, float(view.koravelDistance()));
    defaults_.setInteger(defaults::kKoravelRepeat, view.koravelRepeat());
    defaults_.setBool(defaults::kDrawBackground, view.drawBackground());
    defaults_.setBool(defaults::kDrawShadow, view.drawShadow());
    defaults_.setBool(defaults::kDrawBorders, view.drawBorders());

    defaults_.setInteger(defaults::kLibraryThumbLayout, builder.newThumbLayout());
    defaults_.setInteger(defaults::kLibraryRatioX, builder.newRatioX());
    defaults_.setInteger(defaults::kLibraryRatioY, builder.newRatioY());
    defaults_.setInteger(defaults::kLibrarySamplingX, builder.newSamplingX());
    defaults_.setInteger(defaults::kLibrarySamplingY, builder.newSamplingY());
    defaults_.setInteger(defaults::kLibraryThumbSize, builder.newThumbSize());
    defaults_.setFloat(defaults::kLibraryMarginPcnt, builder.marginPcnt());

    defaults_.setColour(defaults::kDefaultBorderColor, view.borderColor());

    // For a maximized or full-screen window the normal geometry is stored; otherwise the next
    // start would open an ordinary window of screen size. Without a window the null rectangle
    // stores 0 for all four values.
    QRect frame;
    if (mainWindow_)
        frame = mainWindow_->isMaximized() || mainWindow_->isFullScreen()
                    ? mainWindow_->normalGeometry()
                    : mainWindow_->geometry();
    defaults_.setFloat(defaults::kFrameWidth, float(frame.width()));
    defaults_.setFloat(defaults::kFrameHeight, float(frame.height()));
    defaults_.setFloat(defaults::kFrameOriginX, float(frame.x()));
    defaults_.setFloat(defaults::kFrameOriginY, float(frame.y()));
    if (!defaults_.synchronize())
        logMessage(QStringLiteral("defaultsWrite: the settings could not be written to %1")
                       .arg(defaults_.fileName()));
}

// Entry point for files named at start or dropped on the canvas. The kind and the existence of the
// file are checked before the save question, so a bad path never makes the user decide about
// unsaved changes. A library replaces no project and needs no question. True for a library means
// only that its loading was requested.
bool TSController::loadTessoraFileByName(const QString& path) {
    const TessoraFileKind kind = tessoraFileKind(path);
    if (kind == TessoraFileKind::Other) {
        logMessage(QStringLiteral("loadTessoraFileByName: %1 is no project or library").arg(path));
        return false;
    }
    if (!QFileInfo(path).isFile()) {
        alertMissingFile(path);
        return false;
    }
    if (kind == TessoraFileKind::Project) {
        if (!validateProjectClosing(ClosingToReplace)) return false;
        return openProjFromPath(path);
    }
    tessoraView_->openLibFromPath(path, false);
    return true;
}

// The orderly way to end: returns false when the user cancels, and true when the application has
// ended now or earlier. applicationTerminated() is emitted only on the first successful pass.
bool TSController::terminate() {
    if (terminated_) return true;
    if (!applicationShouldTerminate()) return false;
    applicationWillTerminate();
    Q_EMIT applicationTerminated();
    return true;
}

void TSController::applicationWillTerminate() {
    if (terminated_) return;
    // Set before the waiting starts, because closing the window and aboutToQuit can both lead
    // here. The second arrival returns at once, so the settings are written a single time.
    terminated_ = true;
    stopWorkersAndWait();
    // The sender has to be the application object, since registerObservers() filters on it. Our
    // own observer answers by calling onQuit(). The workers have ended by now, so the settings are
    // taken from a canvas they no longer change.
    notifications_.postNotification(kApplicationWillTerminate, {}, QCoreApplication::instance());
}

void TSController::onQuit() {
    defaultsWrite();
}

// Asks each running job to stop and then blocks until it has ended; waiting without the request
// would let a long render run to completion. It is called at termination and again from the
// destructor, so each step checks that its part exists and, where the part can be stopped, that it
// is busy. A repeated call finds nothing left to do.
void TSController::stopWorkersAndWait() {
    // The render and the opening of a project both stop at the canvas's stop flag.
    if (renderer_ && renderer_->isRendering()) {
        stopRenderingAction(*tessoraView_);
        renderer_->waitUntilFinished();
    }
    if (projectFile_ && projectFile_->isOpening()) {
        stopRenderingAction(*tessoraView_);
        projectFile_->waitForOpening();
    }
    if (psdExport_ && psdExport_->isExporting()) {
        stopRenderingAction(*tessoraView_);
        psdExport_->waitUntilFinished();
    }
    if (newLibraryController_ && newLibraryController_->isBuilding()) {
        newLibraryController_->stopMakingProcess();
        newLibraryController_->waitUntilFinished();
    }
    // A pattern run and a fill from a folder have no stop; both are short.
    if (addLayersSheet_) addLayersSheet_->controller().waitUntilFinished();
    if (folderFill_) folderFill_->waitUntilFinished();
    if (exportEngine_ && exportEngine_->isExporting()) {
        stopRenderingAction(*tessoraView_);
        exportEngine_->waitUntilFinished();
    }
}

// --- Observers -------------------------------------------------------------------------

void TSController::observe(const QString& name, NotificationCenter::Handler handler,
                           const void* sender) {
    // The handle is kept in `observers_`, which the destructor empties before the parts that the
    // handlers use are gone.
    observers_.push_back(observeNotification(notifications_, name, std::move(handler), sender));
}

// Connects notifications to controller methods. Starting with an empty list keeps a repeated call
// from handling each event twice. Handlers may run on a worker's thread, so those that touch lists
// or widgets go through onMainThread() or call methods that queue their own work.
void TSController::registerObservers() {
    observers_.clear();
    observe(
        kApplicationWillTerminate, [this](const Notification&) { onQuit(); },
        QCoreApplication::instance());
    observe(QStringLiteral("ProcedureProgressPercent"),
            [this](const Notification& n) { updateProgress(n.object.toDouble()); });
    observe(QStringLiteral("ProcedureProgressStarted"),
            [this](const Notification&) { longProcedureStarted(); });
    observe(QStringLiteral("ProcedureProgressStopped"),
            [this](const Notification&) { longProcedureStopped(); });
    observe(QStringLiteral("SyncronizeTSControls"),
            [this](const Notification&) { onMainThread([this] { Q_EMIT settingsReplaced(); }); });
    observe(QStringLiteral("SourceImageLoading"), [this](const Notification& n) {
        // Posted without a path too (a project's own picture): nothing to list then.
        const QString path = n.object.toString();
        if (!path.isEmpty()) onMainThread([this, path] { addMyRecentItem(path, recentSources_); });
    });
    observe(QStringLiteral("loadDroppedSourceImage"), [this](const Notification& n) {
        // The path is copied out of the notification because the lambda may run after the
        // notification itself is gone.
        const QString path = n.object.toString();
        onMainThread([this, path] { openMainImage(path); });
    });
    observe(QStringLiteral("loadDroppedTessoraFile"), [this](const Notification& n) {
        const QString path = n.object.toString();
        onMainThread([this, path] { loadTessoraFileByName(path); });
    });
    observe(QStringLiteral("TSProjectLoading"), [this](const Notification& n) {
        const QString path = n.object.toString();
        if (!path.isEmpty()) onMainThread([this, path] { addMyRecentItem(path, recentProjects_); });
    });
    // The tool sheets close themselves when their runs end.
    observe(QStringLiteral("TSAddLayersEnded"), [](const Notification&) {});
    observe(QStringLiteral("TSAddFractalLayersEnded"), [](const Notification&) {});
    observe(QStringLiteral("WeLoadedLibrary"), [this](const Notification&) {
        onMainThread([this] {
            afterLibraryLoading();
            validateMenus();
        });
    });
    // The next three look alike but differ: this one shows the canvas's modified flag as it
    // stands, while the other two first clear or set it.
    observe(kSavedState, [this](const Notification&) { markModificationState(); });
    observe(kProjectWasSaved, [this](const Notification&) { markAsSaved(); });
    observe(kProjectWasChanged, [this](const Notification&) { markAsChanged(); });
    observe(kDisplayProjectName,
            [this](const Notification&) { onMainThread([this] { displayProjectName(); }); });
}

// Runs the work immediately when already on the main thread, so the caller sees its effect on
// return; from other threads it is queued. Use onMainQueue() where the work must be deferred in
// either case.
void TSController::onMainThread(std::function<void()> work) {
    if (isMainThread())
        work();
    else
        onMainQueue(std::move(work));
}

void TSController::onMainQueue(std::function<void()> work) {
    // The controller goes with its window, so a turn that finds the window gone skips.
    QPointer<MainWindow> window = windowGuard_;
    runOnMainAsync([window, work = std::move(work)] {
        // The destructor resets the window, so work still queued at that point is dropped and does
        // not reach a destroyed controller through its captured `this`.
        if (window) work();
    });
}

// --- Document state --------------------------------------------------------------------

void TSController::markAsChanged() {
    // The flag changes at once on the calling thread, so code that follows can rely on
    // isModifyed(). Only the window's mark and the menus wait for the main queue.
    tessoraView_->setIsModifyed(true);
    onMainQueue([this] {
        mainWindow_->setWindowModified(true);
        validateMenus();
    });
}

void TSController::markAsSaved() {
    // Set immediately for the same reason: validateProjectClosing() reads the flag directly after
    // a save.
    tessoraView_->setIsModifyed(false);
    onMainQueue([this] { mainWindow_->setWindowModified(false); });
}

void TSController::markModificationState() {
    onMainQueue([this] {
        // The flag as it is now, not as it was when the edit was posted.
        mainWindow_->setWindowModified(tessoraView_->isModifyed());
        validateMenus();
    });
}

// "[*]" is Qt's placeholder for the modified mark: it shows as an asterisk while
// setWindowModified(true) holds and as nothing otherwise. For "/a/cats.tsproj" the title reads
// "cats.tsproj", followed by the mark if modified, then the dash and "Tessora".
void TSController::displayProjectName() {
    const QString& path = tessoraView_->projectName();
    const QString name = path.isEmpty() ? QStringLiteral("New Project") : fileName(path);
    mainWindow_->setWindowTitle(QStringLiteral("%1[*] \u2014 Tessora").arg(name));
}

// Asks what to do with unsaved changes and returns true when the project may be replaced or
// closed. `mode` affects only the text of the first button. The answer is the index in the button
// list, 0 save, 1 cancel, 2 don't save, so reordering the buttons means changing the cases too.
bool TSController::validateProjectClosing(int mode) {
    // Reset on each call, so that a "Don't Save" from an earlier question cannot count for the
    // present one.
    changesDiscarded_ = false;
    if (!tessoraView_->isModifyed()) return true;
    const QString save =
        mode == ClosingToQuit ? QStringLiteral("Save and Quit...") : QStringLiteral("Save...");
    const int answer =
        runAlert(QStringLiteral("Do you want to save the changes in the document"),
                 QStringLiteral("Your changes will be lost if you don\u2019t save them."),
                 {save, QStringLiteral("Cancel"), QStringLiteral("Don't Save")});
    switch (answer) {
    case 0:
        // Only a save that the writer reports as done lets the project go.
        return saveProj() && !tessoraView_->isModifyed();
    case 2:
        // Our own observer reacts with markAsSaved(), which clears the modified flag; the later
        // checks on the way to quitting then do not ask a second time.
        notifications_.postNotification(kProjectWasSaved, {}, this);
        // Remembered for openProjFromPath(), which has to restore the modified state if the new
        // project is refused.
        changesDiscarded_ = true;
        return true;
    default:
        // Cancel, or the question closed without an answer.
        return false;
    }
}

bool TSController::applicationShouldTerminate() {
    if (!tessoraView_->isModifyed()) return true;
    return validateProjectClosing(ClosingToQuit);
}

// Decides whether the user's close request goes through. Unsaved changes bring the save question,
// an unmodified project a plain confirmation, and never both. Once the application has terminated
// there is nothing left to ask.
bool TSController::windowShouldClose() {
    if (terminated_) return true;
    if (tessoraView_->isModifyed()) return validateProjectClosing(ClosingToQuit);
    const int answer =
        runAlert(QStringLiteral("Close and Quit Tessora"), QStringLiteral("Are you Sure?"),
                 {QStringLiteral("Close and Quit"), QStringLiteral("Cancel")});
    return answer == 0;
}

void TSController::windowWillClose() {
    // The window has already agreed to close, and the modified flag was cleared by the save or by
    // "Don't Save", so terminate() normally passes its own check without asking again.
    terminate();
}

// --- Recent items and the status line ----------------------------------------------------

void TSController::validateRecentMenus() {
    dropMissingItems(recentLibraries_);
    dropMissingItems(recentProjects_);
    dropMissingItems(recentSources_);
}

// Returns the list itself, not a copy, so callers can change it in place; null means the menu is
// none of the three.
QStringList* TSController::listOfMenu(QMenu* menu) {
    if (!menu) return nullptr;
    if (menu == recentLibMenu_) return &recentLibraries_;
    if (menu == recentProjMenu_) return &recentProjects_;
    if (menu == recentImgMenu_) return &recentSources_;
    return nullptr;
}

// Rebuilds a recent-items submenu from its list. It runs each time the submenu is about to open,
// which keeps the captured indexes matching the list even though opening a file reorders it. An
// empty list shows just a disabled "Clear Menu".
void TSController::menuNeedsUpdate(QMenu* menu) {
    QStringList* list = listOfMenu(menu);
    if (!list) return;
    menu->clear();
    void (TSController::*open)(int) = menu == recentLibMenu_    ? &TSController::hnOpenRecentLibrary
                                      : menu == recentProjMenu_ ? &TSController::hnOpenRecentProject
                                                                : &TSController::hnOpenRecentSource;
    // Chosen by the same menu comparison as `open`; a further recent menu would need a branch in
    // both and in listOfMenu().
    void (TSController::*clear)() = menu == recentLibMenu_    ? &TSController::clearRecentLibMenu
                                    : menu == recentProjMenu_ ? &TSController::clearRecentProjMenu
                                                              : &TSController::clearRecentImgMenu;
    for (int i = 0; i < list->size(); ++i) {
        // The text passes through menuText(), so a file named "Cats & Dogs" shows its ampersand
        // and does not turn it into a mnemonic.
        QAction* item = menu->addAction(menuText(nameAndFolderText(list->at(i))));
        item->setData(i);
        connect(item, &QAction::triggered, this, [this, open, i] { (this->*open)(i); });
    }
    if (list->isEmpty()) {
        menu->addAction(QStringLiteral("Clear Menu"))->setEnabled(false);
        return;
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Clear Menu")), &QAction::triggered, this, clear);
}

// Copies the entry out to `path`, so the caller can go on using it after the list has been
// reordered. Returns false for an index outside the list, where value() gives an empty string, and
// for a file that no longer exists.
bool TSController::takeRecentEntry(int index, QStringList& list, QString& path) {
    path = list.value(index);
    if (path.isEmpty()) return false;
    // A file gone since the start leaves its list before anything else is asked.
    if (!QFileInfo(path).isFile()) {
        alertMissingFile(path);
        list.removeAll(path);
        return false;
    }
    return true;
}

void TSController::hnOpenRecentProject(int index) {
    QString path;
    // The file is checked first, so the save question appears only for a project that is still
    // there.
    if (takeRecentEntry(index, recentProjects_, path) && validateProjectClosing(ClosingToReplace))
        openProjFromPath(path);
}

void TSController::hnOpenRecentLibrary(int index) {
    QString path;
    // Opening a library leaves the project in place, so there is no save question here.
    if (takeRecentEntry(index, recentLibraries_, path)) tessoraView_->openLibFromPath(path, false);
}

void TSController::hnOpenRecentSource(int index) {
    QString path;
    if (takeRecentEntry(index, recentSources_, path)) openMainImage(path);
}

void TSController::clearRecentProjMenu() {
    recentProjects_.clear();
    // The submenu is rebuilt at once, so it no longer offers indexes into the emptied list.
    menuNeedsUpdate(recentProjMenu_);
}

void TSController::clearRecentLibMenu() {
    recentLibraries_.clear();
    menuNeedsUpdate(recentLibMenu_);
}

void TSController::clearRecentImgMenu() {
    recentSources_.clear();
    menuNeedsUpdate(recentImgMenu_);
}

QString TSController::resolveAlias(const QString& path) const {
    return resolveAliasPath(path);
}

// Updates the right half of the status line after a library load has been reported. Missing
// records mean that no library is open, and the message then appears in red. Only a library that
// has records enters the recent list.
void TSController::afterLibraryLoading() {
    QLabel* status = statusRight();
    const TSView& view = *tessoraView_;
    if (const std::shared_ptr<LibraryData>& records = view.libraryData()) {
        const QString text =
            libraryStatusText(qsizetype(records->size()), view.aspectRatioX(), view.aspectRatioY(),
                              view.scanSampleW(), view.scanSampleH(), view.libraryName());
        addMyRecentItem(view.libraryName(), recentLibraries_);
        // A default palette removes the red that an earlier failure may have left on the label.
        status->setPalette(QPalette());
        status->setText(text);
        return;
    }
    QPalette red = status->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    status->setPalette(red);
    status->setText(libraryNotOpenedText());
}

// --- Commands --------------------------------------------------------------------------

bool TSController::saveProj() {
    return projectFile_->saveChanges();
}

void TSController::saveProjectAs() {
    projectFile_->saveProject();
}

void TSController::openProject() {
    // The panel comes before the save question, so cancelling the panel costs the user no further
    // dialog.
    const std::optional<QString> path = ProjectFile::chooseProjectToOpen();
    if (path && validateProjectClosing(ClosingToReplace)) openProjFromPath(*path);
}

// "Don't Save" marks the project saved before it is replaced; an opening that is refused
// leaves it in place, and its changes must not then pass for saved.
bool TSController::openProjFromPath(const QString& path) {
    // Moves the "Don't Save" decision from the last question to this opening and clears the
    // original, so it cannot be applied to a later one. Callers are expected to have run
    // validateProjectClosing() just before.
    openingDiscardedChanges_ = std::exchange(changesDiscarded_, false);
    if (projectFile_->openProjFromPath(path)) return true;
    openingRefused();
    return false;
}

void TSController::openingRefused() {
    // Reading and clearing in one step makes a second refusal of the same opening harmless. If no
    // changes were discarded, the project's state was already right and stays as it is.
    if (!std::exchange(openingDiscardedChanges_, false)) return;
    markAsChanged();
    notifications_.postNotification(kSavedState, {}, this);
}

// The progress notifications come from the render worker too; the progress controller
// hands its work to the main thread itself.
void TSController::updateProgress(double fraction) {
    progressController_.setProgressPercent(fraction);
}

void TSController::longProcedureStarted() {
    progressController_.startProgressForWindow(mainWindow_.get());
}

void TSController::longProcedureStopped() {
    progressController_.stopProgress();
    // Commands such as Stop Rendering depend on whether a job is running, so the menus are checked
    // again once it has stopped.
    onMainQueue([this] { validateMenus(); });
}

void TSController::closeProject() {
    if (validateProjectClosing(ClosingToReplace)) clearProject();
}

// Empties the canvas without asking; callers run validateProjectClosing() first. The notifications
// follow the removals, so the emptied project ends up counted as saved and the title falls back to
// "New Project".
void TSController::clearProject() {
    tessoraView_->removeAllLayers();
    tessoraView_->removeMainImage();
    tessoraView_->setProjectName(QString());
    notifications_.postNotification(kProjectWasSaved, {}, this);
    notifications_.postNotification(kDisplayProjectName, {}, this);
    notifications_.postNotification(kSavedState, {}, this);
}

void TSController::openLibrary() {
    PanelRequest request;
    request.kind = PanelRequest::Kind::Open;
    request.title = QStringLiteral("Open Koravel Library");
    request.allowedExtensions = {QStringLiteral("tslib"), QStringLiteral("kvlib")};
    const PanelResult result = runPanel(request);
    // The outcome is not reported here: the "WeLoadedLibrary" notification leads to
    // afterLibraryLoading(), which updates the status line and the recent list.
    if (result.accepted) tessoraView_->openLibFromPath(result.path(), false);
}

void TSController::saveStatistic() {
    // Checked before the panel opens, so nobody picks a file name for an empty statistic.
    if (tessoraView_->layers().empty()) {
        runAlert(QStringLiteral("There are no layers in project"),
                 QStringLiteral("Please add some layers to project first."));
        return;
    }
    const QString project = tessoraView_->projectName();
    PanelRequest request;
    request.kind = PanelRequest::Kind::Save;
    request.title = QStringLiteral("Save project statistic into text file");
    request.allowedExtensions = {QStringLiteral("txt")};
    // A project "/a/cats.v2.tsproj" suggests "cats.v2-statistic.txt", because completeBaseName()
    // drops only the last extension.
    request.suggestedName = QStringLiteral("%1-%2").arg(
        project.isEmpty() ? QStringLiteral("new-project") : QFileInfo(project).completeBaseName(),
        QStringLiteral("statistic.txt"));
    const PanelResult result = runPanel(request);
    if (result.accepted) exportStatisticToFile(*tessoraView_, resolveAlias(result.path()));
}

void TSController::showAddLayersPanel() {
    addLayersSheet_->showAddLayersPanel();
}

void TSController::loadLayersFromFolderAction() {
    folderFill_->loadLayersFromFolderAction();
}

void TSController::saveToPSDAction() {
    PanelRequest request;
    request.kind = PanelRequest::Kind::Save;
    request.title = QStringLiteral("Export Mosaic to Photoshop Document PSD/PSB Image File");
    request.allowedExtensions = {QStringLiteral("psd"), QStringLiteral("psb")};
    request.canCreateDirectories = true;
    const PanelResult result = runPanel(request);
    if (result.accepted) psdExport_->exportToPSD(result.path(), false);
}

void TSController::renderMosaic() {
    renderer_->renderAllLayersWithRotation();
    // Validated at once so that Stop Rendering and its shortcut become available without a menu
    // having to be opened first.
    validateMenus();
}

void TSController::stopRendering() {
    stopRenderingAction(*tessoraView_);
}

void TSController::openMainImageAction() {
    PanelRequest request;
    request.kind = PanelRequest::Kind::Open;
    request.title = QStringLiteral("Open Main Image for Tessora");
    request.allowedExtensions = {QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                 QStringLiteral("tif"), QStringLiteral("tiff"),
                                 QStringLiteral("png"), QStringLiteral("gif"),
                                 QStringLiteral("bmp")};
    const PanelResult result = runPanel(request);
    if (result.accepted) openMainImage(resolveAlias(result.path()));
}

// Until the main-image setup sheet exists, its OK is taken at once with what the sheet
// starts from: the whole picture, or the plain picture of a new project.
void TSController::openMainImage(const QString& path) {
    // The picture is loaded before startNewProject() asks about unsaved changes, so an unreadable
    // file leaves the current project untouched.
    const std::optional<ImageObject> picture = loadImageViaBitmapRep(path);
    if (!picture || !picture->hasBitmap()) {
        runAlert(QStringLiteral("Can not open the main image"),
                 QStringLiteral("The file \"%1\" is no picture that can be read.").arg(path));
        return;
    }
    startNewProject(normalizedImageCopy(picture), path);
}

void TSController::newProject() {
    // The main-image setup sheet starts from a plain picture of the colour last chosen
    // there, 1000 x 1000.
    std::optional<Colour> colour = defaults_.colourForKey(defaults::kMainImageBackGroundColor);
    // White is used when no colour can be read for the key.
    const Colour plain = colour.value_or(Colour::white());
    QImage pixels(1000, 1000, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(QColor::fromRgbF(float(plain.red), float(plain.green), float(plain.blue),
                                 float(plain.alpha)));
    startNewProject(ImageObject(argbBitmapRep(pixels)), QString());
}

// Replaces the current project with one that has only a main image. If the user cancels the
// question nothing changes. An empty `name` stands for a picture that comes from no file.
void TSController::startNewProject(const std::optional<ImageObject>& mainImage,
                                   const QString& name) {
    if (!validateProjectClosing(ClosingToReplace)) return;
    clearProject();
    tessoraView_->openMainImage(mainImage, name);
    myScrollView()->zoomToFit();
    // Must come last: clearProject() reports the project as saved, while a newly started project
    // counts as having unsaved work.
    markAsChanged();
}

// --- Forwarded settings ----------------------------------------------------------------

void TSController::setUseRotationSteps(bool value) {
    // The setters below keep no copy of their own. The canvas holds the values, and
    // defaultsWrite() reads them back from there.
    tessoraView_->setUseRotationSteps(value);
}
void TSController::setLockTiles(bool value) {
    tessoraView_->setLockTiles(value);
}
void TSController::setEnableCandidatesMenu(bool value) {
    tessoraView_->setEnableCandidatesMenu(value);
}
void TSController::setUseBlending(bool value) {
    tessoraView_->setUseBlending(value);
}
void TSController::setBlendingPercent(double value) {
    tessoraView_->setBlendingPercent(value);
}
void TSController::setUseCorrection(bool value) {
    tessoraView_->setUseCorrection(value);
}
void TSController::setCorrectionPercent(double value) {
    tessoraView_->setCorrectionPercent(value);
}
void TSController::setKoravelDistance(double value) {
    tessoraView_->setKoravelDistance(value);
    // The square shows the new distance for a moment (not while starting up).
    if (canvasWidget_) canvasWidget_->updateDistanceCALayer();
}
void TSController::setKoravelRepeat(qint32 value) {
    tessoraView_->setKoravelRepeat(value);
}
void TSController::setDrawBackground(bool value) {
    tessoraView_->setDrawBackground(value);
}
void TSController::setDrawShadow(bool value) {
    tessoraView_->setDrawShadow(value);
}
void TSController::setDrawBorders(bool value) {
    tessoraView_->setDrawBorders(value);
}

// --- Parts -----------------------------------------------------------------------------

void TSController::queueMenuValidation() {
    // Redraw requests come in bursts (a drag, a render); one validation serves them all.
    if (menusValidationQueued_) return;
    menusValidationQueued_ = true;
    // A zero timer fires once control returns to the event loop, after the current burst. With
    // `this` as context it is dropped if the controller goes first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before validating, so a request that arrives during the validation is queued
        // again and not lost.
        menusValidationQueued_ = false;
        validateMenus();
    });
}

HNZoomScrollView* TSController::myScrollView() const {
    return mainWindow_->zoomView();
}

QLabel* TSController::statusRight() const {
    return mainWindow_->statusRight();
}

QObject* TSController::window() {
    return mainWindow_.get();
}

void TSController::setWindowTitle(const QString& title) {
    mainWindow_->setWindowTitle(title);
}

void TSController::setCanvasHidden(bool hidden) {
    canvasWidget_->setHidden(hidden);
}

void TSController::zoomToFit() {
    myScrollView()->zoomToFit();
}

QMenu* TSController::menu(Menu which) const {
    return menus_[int(which)];
}

} // namespace tessora
