#pragma once

#include "canvas/TSProgressController.h"
#include "platform/NotificationCenter.h"
#include "project/ProjectFile.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QMenu;

namespace tessora {

class HNZoomScrollView;
class ImageObject;
class AddLayersSheet;
class FolderFill;
class KVNewLibrary;
class LayeredPsdExport;
class MainWindow;
class ExportEngine;
class MosaicRenderer;
class StoppableProgressSheet;
class TSView;
class TSViewWidget;
class UserDefaults;

// The application's controller: it builds the main window with the canvas, its menus and
// status line; it registers, reads and writes the settings; it keeps the window's title
// and edited mark in step with the project and asks before a project with unsaved
// changes is lost; and it keeps the recent-items lists. It is reached through the menus
// and named notifications; nothing else holds it.
//
// Main thread, except the handlers of the document-state and progress notifications,
// which run on the posting thread and hand window changes to the main thread.
class TSController : public QObject, private ProjectWindow {
    Q_OBJECT
public:
    // The closing modes of validateProjectClosing.
    enum ClosingMode { ClosingToQuit = 1, ClosingToReplace = 2 };
    // The menus of the menu bar, for the commands that later parts add to them.
    enum class Menu { File, Edit, View, Layers, Window, Help };

    // Registers the default settings in `defaults`; the canvas posts on `notifications`.
    explicit TSController(UserDefaults& defaults,
                          NotificationCenter& notifications = NotificationCenter::defaultCenter(),
                          QObject* parent = nullptr);
    ~TSController() override;

    // --- Start-up and shut-down ----------------------------------------------------------
    // The whole start: the interface (awakeFromNib), the window shown, the two launch
    // steps, then each of `files` opened as if handed over by the desktop.
    void launch(const QStringList& files = {});
    void defaultsRegister();
    // Builds the window, menus and canvas, applies the stored settings over the canvas's
    // starting values and registers the observers.
    void awakeFromNib();
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // The address of the software-update feed, a build setting.
    static QString softwareUpdateFeed();
    void defaultsRead();
    void defaultsWrite();
    // A project or library file by its extension; false for anything else, for a file
    // that does not exist (with an alert) and when the save question is cancelled.
    bool loadTessoraFileByName(const QString& path);
    // A file handed over by the desktop or on the command line.
    bool applicationOpenFile(const QString& path) { return loadTessoraFileByName(path); }

    // The quit command: asks applicationShouldTerminate, then stops the workers, writes
    // the settings and emits applicationTerminated. Answers whether it terminated.
    bool terminate();
    bool isTerminated() const { return terminated_; }

    // --- Document state ------------------------------------------------------------------
    void markAsChanged();
    void markAsSaved();
    void markModificationState();
    void displayProjectName();
    // Asks the save question when the project has unsaved changes: true means go ahead.
    bool validateProjectClosing(int mode);
    bool applicationShouldTerminate();
    bool windowShouldClose();
    void windowWillClose();

    // --- Recent items and the status line -------------------------------------------------
    const QStringList& recentProjects() const { return recentProjects_; }
    const QStringList& recentLibraries() const { return recentLibraries_; }
    const QStringList& recentSources() const { return recentSources_; }
    void validateRecentMenus();
    // Rebuilds one of the three recent-items menus; any other menu is left alone.
    void menuNeedsUpdate(QMenu* menu);
    void hnOpenRecentProject(int index);
    void hnOpenRecentLibrary(int index);
    void hnOpenRecentSource(int index);
    void clearRecentProjMenu();
    void clearRecentLibMenu();
    void clearRecentImgMenu();
    QString resolveAlias(const QString& path) const;
    void afterLibraryLoading();

    // --- Commands ------------------------------------------------------------------------
    // Saves to the project's file, or asks for one; true when the project was written.
    bool saveProj();
    void saveProjectAs();
    void openProject();
    // Opens the project file at `path` (the reading goes on in the background).
    bool openProjFromPath(const QString& path);
    void closeProject();
    void openLibrary();
    void saveStatistic();
    void saveToPSDAction();
    void renderMosaic();
    void stopRendering();
    // A new project on a plain picture, after the save question.
    void newProject();
    // The open panel for a main image, then openMainImage.
    void openMainImageAction();
    // A new project whose main image is the picture at `path`, after the save question.
    void openMainImage(const QString& path);
    void showAddLayersPanel();
    void loadLayersFromFolderAction();

    // --- Settings the interface shows, forwarded to the canvas ----------------------------
    void setUseRotationSteps(bool value);
    void setLockTiles(bool value);
    void setEnableCandidatesMenu(bool value);
    void setUseBlending(bool value);
    void setBlendingPercent(double value);
    void setUseCorrection(bool value);
    void setCorrectionPercent(double value);
    void setKoravelDistance(double value);
    void setKoravelRepeat(qint32 value);
    void setDrawBackground(bool value);
    void setDrawShadow(bool value);
    void setDrawBorders(bool value);

    // --- Parts ---------------------------------------------------------------------------
    MainWindow* mainWindow() const { return mainWindow_.get(); }
    TSView& tessoraView() const { return *tessoraView_; }
    // The export of the canvas to a picture file (the output sheet starts it).
    ExportEngine& exportEngine() const { return *exportEngine_; }
    TSViewWidget* canvasWidget() const { return canvasWidget_; }
    TSProgressController& progressController() { return progressController_; }
    StoppableProgressSheet* progressSheet() const { return progressSheet_; }
    AddLayersSheet* addLayersSheet() const { return addLayersSheet_; }
    ProjectFile& projectFile() const { return *projectFile_; }
    LayeredPsdExport& layeredPsdExport() const { return *psdExport_; }
    HNZoomScrollView* myScrollView() const;
    QLabel* statusRight() const;
    QMenu* menu(Menu which) const;
    QMenu* recentProjMenu() const { return recentProjMenu_; }
    QMenu* recentLibMenu() const { return recentLibMenu_; }
    QMenu* recentImgMenu() const { return recentImgMenu_; }
    // The library builder, for the process.
    KVNewLibrary& newLibraryController() const { return *newLibraryController_; }
    FolderFill& folderFill() const { return *folderFill_; }
    qint32 numberOfLayersToAdd() const { return numberOfLayersToAdd_; }
    float layerSpacing() const { return layerSpacing_; }

    // Enables the commands that have something to work on.
    void validateMenus();

Q_SIGNALS:
    // A project replaced the canvas's settings: controls showing them must reread them.
    void settingsReplaced();
    // Termination agreed and done: the event loop may end.
    void applicationTerminated();

private:
    void buildMenus();
    QAction* addCommand(QMenu* menu, const QString& title, const QKeySequence& shortcut,
                        void (TSController::*handler)());
    void registerObservers();
    void observe(const QString& name, NotificationCenter::Handler handler,
                 const void* sender = nullptr);
    // Stops the workers and lets every part know, once, before the application ends.
    void applicationWillTerminate();
    void onQuit();
    void updateProgress(double fraction);
    void longProcedureStarted();
    void longProcedureStopped();
    void stopWorkersAndWait();
    void runOnCanvas(void (TSView::*operation)());
    void markCanvasEdited();
    // The canvas emptied for a new project: no tiles, no main image, no name, saved.
    void clearProject();
    void startNewProject(const std::optional<ImageObject>& mainImage, const QString& name);
    void queueMenuValidation();
    void saveProjectCommand() { saveProj(); }
    void quitCommand() { terminate(); }
    void scaleLayersBy(float factor);
    void selectAllLayers();
    void deselectAll();
    void deleteLayers();
    void zoomIn();
    void zoomOut();
    void zoom100();
    // ProjectWindow: what saving and opening a project do to the window.
    QObject* window() override;
    void setWindowTitle(const QString& title) override;
    void setCanvasHidden(bool hidden) override;
    void zoomToFit() override;
    void openingRefused() override;
    void rotateLayers();
    void unRotateAll();
    void scaleUp();
    void scaleDn();
    void loadLayersWithBackground();
    void removeImageFromLayers();
    void removeImageFromAllLayers();
    void shaffleLayers();
    void bringLayersToFront();
    void sendLayersToBack();
    void sortAscending();
    void sortDescending();
    void sortReadingOrder();
    void minimizeWindow();
    void toggleFullScreen();
    // Runs `work` now on the main thread, or hands it there from any other.
    void onMainThread(std::function<void()> work);
    // Hands `work` to the main queue, to run at its next turn (from any thread).
    void onMainQueue(std::function<void()> work);
    QStringList* listOfMenu(QMenu* menu);
    // The path of entry `index`; a file that is gone is told and dropped (false).
    bool takeRecentEntry(int index, QStringList& list, QString& path);

    UserDefaults& defaults_;
    NotificationCenter& notifications_;
    // The canvas model outlives the window that shows it and the renderer that fills it.
    std::unique_ptr<TSView> tessoraView_;
    std::unique_ptr<MosaicRenderer> renderer_;
    std::unique_ptr<ExportEngine> exportEngine_;
    std::unique_ptr<ProjectFile> projectFile_;
    std::unique_ptr<FolderFill> folderFill_;
    std::unique_ptr<LayeredPsdExport> psdExport_;
    std::unique_ptr<KVNewLibrary> newLibraryController_;
    std::unique_ptr<MainWindow> mainWindow_;
    // Checked by hand-overs queued from workers: null once the window is gone.
    QPointer<MainWindow> windowGuard_;
    TSViewWidget* canvasWidget_ = nullptr;
    StoppableProgressSheet* progressSheet_ = nullptr;
    AddLayersSheet* addLayersSheet_ = nullptr;
    TSProgressController progressController_;
    QMenu* menus_[6] = {};
    QMenu* recentProjMenu_ = nullptr;
    QMenu* recentLibMenu_ = nullptr;
    QMenu* recentImgMenu_ = nullptr;

    // The commands whose enabled state follows the canvas.
    struct CommandActions {
        QAction* stopRendering = nullptr;
        QAction* layeredExport = nullptr;
        std::vector<QAction*> needLayers;    // something to work on in the tile list
        std::vector<QAction*> needSelection; // a selection (or the active tile)
        std::vector<QAction*> needMainImage; // tiles and a main image under them
    };
    CommandActions actions_;

    QStringList recentProjects_;
    QStringList recentLibraries_;
    QStringList recentSources_;
    qint32 numberOfLayersToAdd_ = 0;
    float layerSpacing_ = 0;
    bool menusValidationQueued_ = false;
    bool terminated_ = false;
    // "Don't Save" was the answer before the project was to be replaced.
    bool changesDiscarded_ = false;
    // The opening under way replaces a project whose changes were discarded for it: a
    // refused one gives them back.
    bool openingDiscardedChanges_ = false;

    // Last, so that the observers go first when the controller is destroyed.
    std::vector<ObserverToken> observers_;
};

} // namespace tessora
