// The menu bar of the main window and the commands that work on the canvas directly.

#include "app/MainWindow.h"
#include "app/TSController.h"
#include "canvas/TSView.h"
#include "canvas/ui/HNZoomScrollView.h"
#include "canvas/ui/TSViewWidget.h"
#include "export/LayeredPsdExport.h"
#include "matching/CanvasMatching.h"
#include "matching/MosaicRenderer.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace tessora {

namespace {

// A command whose sheet or tool is not part of the application yet: shown in its place,
// disabled.
QAction* addPlaceholder(QMenu* menu, const QString& title,
                        const QKeySequence& shortcut = QKeySequence()) {
    // Nothing is connected and the action is not recorded in `actions_`, so validateMenus() never
    // switches it on. The shortcut is still set, which keeps the key combination visible in the
    // menu.
    QAction* action = menu->addAction(title);
    action->setShortcut(shortcut);
    action->setEnabled(false);
    action->setProperty("tessoraPlaceholder", true);
    return action;
}

} // namespace

// Creates one menu entry whose trigger calls a controller method without arguments. The action
// belongs to the menu; callers keep the returned pointer only when validateMenus() has to switch
// the entry on and off.
QAction* TSController::addCommand(QMenu* menu, const QString& title, const QKeySequence& shortcut,
                                  void (TSController::*handler)()) {
    QAction* action = menu->addAction(title);
    action->setShortcut(shortcut);
    // The handler is captured by value because the connection outlives this call. Passing `this`
    // as context ends the connection when the controller is destroyed.
    connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    return action;
}

// Used by the commands below that change tiles or their order directly. The flag must be set
// before the notification goes out, because markModificationState() copies the flag to the window
// title and does not set it. The notification's spelling has to stay equal to kSavedState in
// TSController.cpp.
void TSController::markCanvasEdited() {
    tessoraView_->setIsModifyed(true);
    notifications_.postNotification(QStringLiteral("SinchronizeProjectSavedState"), {}, this);
}

// Fills the menu bar once and sorts the state-dependent actions into `actions_`. The main window
// must already exist, and so must the renderer and the layered export by the time a menu opens,
// since validateMenus() asks both of them.
void TSController::buildMenus() {
    QMenuBar* bar = mainWindow_->menuBar();
    // Top-level menus are stored under their enum value for menu() and are validated each time
    // they are about to open.
    const auto addMenu = [&](Menu which, const QString& title) {
        QMenu* menu = bar->addMenu(title);
        menus_[int(which)] = menu;
        connect(menu, &QMenu::aboutToShow, this, &TSController::validateMenus);
        return menu;
    };
    // A recent-items submenu is filled at the moment it opens. The inner lambda takes `menu` by
    // value, since it runs long after this function has returned. The pointer returned here is how
    // listOfMenu() later tells the three submenus apart.
    const auto addRecentMenu = [&](QMenu* parent, const QString& title) {
        QMenu* menu = parent->addMenu(title);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuNeedsUpdate(menu); });
        return menu;
    };
    // A reference, so that the assignments and push_back calls below land in the member which
    // validateMenus() reads.
    CommandActions& a = actions_;

    QMenu* file = addMenu(Menu::File, QStringLiteral("&File"));
    addCommand(file, QStringLiteral("&New Project..."), QKeySequence(Qt::CTRL | Qt::Key_N),
               &TSController::newProject);
    addCommand(file, QStringLiteral("&Open Project..."), QKeySequence(Qt::CTRL | Qt::Key_O),
               &TSController::openProject);
    recentProjMenu_ = addRecentMenu(file, QStringLiteral("Open &Recent Project"));
    addCommand(file, QStringLiteral("Open &Main Image..."), {}, &TSController::openMainImageAction);
    recentImgMenu_ = addRecentMenu(file, QStringLiteral("Open Recent Main &Image"));
    file->addSeparator();
    addCommand(file, QStringLiteral("Open &Library..."), QKeySequence(Qt::CTRL | Qt::Key_L),
               &TSController::openLibrary);
    recentLibMenu_ = addRecentMenu(file, QStringLiteral("Open Recent Li&brary"));
    addPlaceholder(file, QStringLiteral("New Li&brary..."));
    file->addSeparator();
    addCommand(file, QStringLiteral("&Close Project"), QKeySequence(Qt::CTRL | Qt::Key_W),
               &TSController::closeProject);
    addCommand(file, QStringLiteral("&Save Project"), QKeySequence(Qt::CTRL | Qt::Key_S),
               &TSController::saveProjectCommand);
    addCommand(file, QStringLiteral("Save Project &As..."),
               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), &TSController::saveProjectAs);
    file->addSeparator();
    addPlaceholder(file, QStringLiteral("&Export..."), QKeySequence(Qt::CTRL | Qt::Key_E));
    // Kept by pointer because it is disabled while a layered export is already running.
    a.layeredExport = addCommand(file, QStringLiteral("Export Layered &PSD..."), {},
                                 &TSController::saveToPSDAction);
    addCommand(file, QStringLiteral("Save S&tatistics..."), {}, &TSController::saveStatistic);
    file->addSeparator();
    addCommand(file, QStringLiteral("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q),
               &TSController::quitCommand);

    QMenu* edit = addMenu(Menu::Edit, QStringLiteral("&Edit"));
    // Actions put in `needLayers` are enabled while the canvas holds at least one layer.
    a.needLayers.push_back(addCommand(edit, QStringLiteral("Select &All"),
                                      QKeySequence(Qt::CTRL | Qt::Key_A),
                                      &TSController::selectAllLayers));
    a.needLayers.push_back(addCommand(edit, QStringLiteral("&Deselect All"),
                                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A),
                                      &TSController::deselectAll));
    // Actions put in `needSelection` are enabled only when there are layers and some of them are
    // selected.
    a.needSelection.push_back(addCommand(edit, QStringLiteral("D&elete"), QKeySequence::Delete,
                                         &TSController::deleteLayers));
    edit->addSeparator();
    addPlaceholder(edit, QStringLiteral("&Preferences..."), QKeySequence::Preferences);

    QMenu* view = addMenu(Menu::View, QStringLiteral("&View"));
    QAction* zoomIn = addCommand(view, QStringLiteral("Zoom &In"),
                                 QKeySequence(Qt::CTRL | Qt::Key_Plus), &TSController::zoomIn);
    // Ctrl++ needs Shift on most keyboards; Ctrl+= is the same key without it.
    zoomIn->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    addCommand(view, QStringLiteral("Zoom &Out"), QKeySequence(Qt::CTRL | Qt::Key_Minus),
               &TSController::zoomOut);
    addCommand(view, QStringLiteral("&Actual Size"), QKeySequence(Qt::CTRL | Qt::Key_1),
               &TSController::zoom100);
    addCommand(view, QStringLiteral("Zoom to &Fit"), QKeySequence(Qt::CTRL | Qt::Key_0),
               &TSController::zoomToFit);

    QMenu* layers = addMenu(Menu::Layers, QStringLiteral("&Layers"));
    addCommand(layers, QStringLiteral("&Render Mosaic"), QKeySequence(Qt::CTRL | Qt::Key_R),
               &TSController::renderMosaic);
    // validateMenus() dereferences this pointer unchecked, so the assignment must stay even if the
    // entry moves to another menu.
    a.stopRendering =
        addCommand(layers, QStringLiteral("&Stop Rendering"),
                   QKeySequence(Qt::CTRL | Qt::Key_Period), &TSController::stopRendering);
    addCommand(layers, QStringLiteral("&Fill Layers from Folder..."), {},
               &TSController::loadLayersFromFolderAction);
    layers->addSeparator();
    addCommand(layers, QStringLiteral("Add &Layers..."),
               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), &TSController::showAddLayersPanel);
    addPlaceholder(layers, QStringLiteral("Add Fr&actal Layers..."));
    layers->addSeparator();
    a.needLayers.push_back(
        addCommand(layers, QStringLiteral("Rotate All Layers"), {}, &TSController::rotateLayers));
    a.needLayers.push_back(
        addCommand(layers, QStringLiteral("Unrotate All Layers"), {}, &TSController::unRotateAll));
    a.needLayers.push_back(
        addCommand(layers, QStringLiteral("Scale Layers Up"), {}, &TSController::scaleUp));
    a.needLayers.push_back(
        addCommand(layers, QStringLiteral("Scale Layers Down"), {}, &TSController::scaleDn));
    a.needLayers.push_back(
        addCommand(layers, QStringLiteral("Shuffle Layers"), {}, &TSController::shaffleLayers));
    a.needSelection.push_back(addCommand(layers, QStringLiteral("Bring Selected to Front"), {},
                                         &TSController::bringLayersToFront));
    a.needSelection.push_back(addCommand(layers, QStringLiteral("Send Selected to Back"), {},
                                         &TSController::sendLayersToBack));
    layers->addSeparator();
    // Needs both layers to fill and a main image to fill them with, hence its own group.
    a.needMainImage.push_back(addCommand(layers, QStringLiteral("Fill Layers with Main Image"), {},
                                         &TSController::loadLayersWithBackground));
    a.needSelection.push_back(addCommand(layers, QStringLiteral("Remove Pictures from Selected"),
                                         {}, &TSController::removeImageFromLayers));
    a.needLayers.push_back(addCommand(layers, QStringLiteral("Remove Pictures from All"), {},
                                      &TSController::removeImageFromAllLayers));
    layers->addSeparator();
    QMenu* sort = layers->addMenu(QStringLiteral("S&ort Layers"));
    a.needLayers.push_back(
        addCommand(sort, QStringLiteral("Best Matches on Top"), {}, &TSController::sortAscending));
    a.needLayers.push_back(addCommand(sort, QStringLiteral("Best Matches at the Bottom"), {},
                                      &TSController::sortDescending));
    a.needLayers.push_back(
        addCommand(sort, QStringLiteral("Reading Order"), {}, &TSController::sortReadingOrder));

    QMenu* window = addMenu(Menu::Window, QStringLiteral("&Window"));
    addCommand(window, QStringLiteral("&Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M),
               &TSController::minimizeWindow);
    addCommand(window, QStringLiteral("&Full Screen"), QKeySequence::FullScreen,
               &TSController::toggleFullScreen);

    QMenu* help = addMenu(Menu::Help, QStringLiteral("&Help"));
    addPlaceholder(help, QStringLiteral("Tessora &Help"), QKeySequence::HelpContents);
}

// Brings the enabled state of the commands in line with the canvas and the running jobs. A
// disabled QAction does not react to its shortcut either, so opening a menu is not the only
// occasion for this: it also runs after canvas commands, after canvas changes and when a long
// procedure stops. Otherwise a shortcut could stay dead after the first layer is added.
void TSController::validateMenus() {
    const TSView& view = *tessoraView_;
    const bool haveLayers = !view.layers().empty();
    // The canvas reports a selection in two ways, a list of selected layers and one single
    // selected layer; either is enough.
    const bool haveSelection = !view.selectedLayers().empty() || view.oneSelectedLayer();
    const bool haveImage = view.image().has_value();
    const CommandActions& a = actions_;
    for (QAction* action : a.needLayers)
        action->setEnabled(haveLayers);
    // `haveLayers` is tested as well, so a selection alone does not enable these actions on a
    // canvas without layers.
    for (QAction* action : a.needSelection)
        action->setEnabled(haveLayers && haveSelection);
    for (QAction* action : a.needMainImage)
        action->setEnabled(haveLayers && haveImage);
    // Reflects the moment of the call. A change in the renderer's state shows up only at the next
    // validation, which is why renderMosaic() asks for one straight after starting.
    a.stopRendering->setEnabled(renderer_->isRendering());
    a.layeredExport->setEnabled(!psdExport_->isExporting());
}

// Common path of the commands that are a single argument-free TSView method: run it, request a
// redraw, then refresh the menus, because the operation may have changed the layers or the
// selection. It does not touch the modified flag itself, unlike the commands that end in
// markCanvasEdited().
void TSController::runOnCanvas(void (TSView::*operation)()) {
    TSView& view = *tessoraView_;
    (view.*operation)();
    view.listener().setNeedsDisplay();
    validateMenus();
}

void TSController::selectAllLayers() {
    runOnCanvas(&TSView::selectAllLayers);
}
void TSController::deselectAll() {
    runOnCanvas(&TSView::deselectAll);
}
void TSController::deleteLayers() {
    runOnCanvas(&TSView::delete_);
}
void TSController::rotateLayers() {
    runOnCanvas(&TSView::rotateAllLayers);
}
void TSController::unRotateAll() {
    runOnCanvas(&TSView::unRotateAll);
}
void TSController::shaffleLayers() {
    runOnCanvas(&TSView::shaffleLayers);
}
void TSController::bringLayersToFront() {
    runOnCanvas(&TSView::bringLayersToFront);
}
void TSController::sendLayersToBack() {
    runOnCanvas(&TSView::sendLayersToBack);
}
void TSController::removeImageFromLayers() {
    runOnCanvas(&TSView::removeImageFromLayers);
}
void TSController::removeImageFromAllLayers() {
    runOnCanvas(&TSView::removeImageFromAllLayers);
}

// These change every tile, or the order the project keeps them in: quitting after them
// must ask before the work is lost.
void TSController::scaleLayersBy(float factor) {
    // Every layer is scaled, selected or not. With no layers the loop does nothing, yet the
    // project is still marked as edited; the menu entries avoid that by being disabled on an empty
    // canvas.
    for (const LayerPtr& layer : tessoraView_->layers())
        layer->scaleInPlaceBy(factor);
    tessoraView_->listener().setNeedsDisplay();
    markCanvasEdited();
}

void TSController::scaleUp() {
    // Up and down are not inverses: 1.1 x 0.9 = 0.99, so one step up followed by one step down
    // ends about one percent below the starting size.
    scaleLayersBy(1.1f);
}

void TSController::scaleDn() {
    scaleLayersBy(0.9f);
}

// Goes through all layers, not just the selected ones, and requests a single redraw after the last
// of them.
void TSController::loadLayersWithBackground() {
    for (const LayerPtr& layer : tessoraView_->layers())
        layer->loadBackgroundAsImageRound(false);
    tessoraView_->listener().setNeedsDisplay();
    markCanvasEdited();
}

// The three sorting commands call free functions on the canvas and not TSView methods, so they
// cannot go through runOnCanvas(). They mark the project as edited because the order of the layers
// is part of what it stores.
void TSController::sortAscending() {
    sortAsc(*tessoraView_);
    markCanvasEdited();
}
void TSController::sortDescending() {
    sortDesc(*tessoraView_);
    markCanvasEdited();
}
void TSController::sortReadingOrder() {
    sortLeftRightTopBottom(*tessoraView_);
    markCanvasEdited();
}

// Zooming changes only how the canvas is shown, so these commands leave the modified flag alone.
void TSController::zoomIn() {
    myScrollView()->zoomIn();
}
void TSController::zoomOut() {
    myScrollView()->zoomOut();
}
void TSController::zoom100() {
    myScrollView()->zoom100();
}

void TSController::minimizeWindow() {
    mainWindow_->showMinimized();
}

void TSController::toggleFullScreen() {
    if (mainWindow_->isFullScreen())
        mainWindow_->showNormal();
    else
        mainWindow_->showFullScreen();
}

} // namespace tessora
