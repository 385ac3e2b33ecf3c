/*
 * Runs the whole application controller, by default on Qt's offscreen platform, and checks what a
 * user would meet: the window, menus, questions, panels, settings file and progress sheet. Each
 * test builds its own App, which puts a TSController over a temporary settings file, its own
 * notification centre and scripted dialogs. Settings have to be stored before start(), and answers
 * queued before the action that asks for them. The tests then act through menu actions, controller
 * calls or posted notifications. Work that ends on another thread or in the event queue is awaited
 * with QTRY_ checks or the controller's own wait calls.
 */
#include "app/MainWindow.h"
#include "app/StoppableProgressSheet.h"
#include "app/TSController.h"
#include "canvas/TSView.h"
#include "canvas/ui/HNZoomScrollView.h"
#include "export/LayeredPsdExport.h"
#include "library/KVNewLibrary.h"
#include "library/LibraryFile.h"
#include "matching/FillFromFolder.h"
#include "platform/Alerts.h"
#include "platform/KeyedArchive.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"
#include "tools/ui/AddLayersSheet.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <thread>

using namespace tessora;

namespace {

// The tests compare this text with the whole message of an alert, so a changed wording has to be
// changed here as well.
QString saveQuestion() {
    return QStringLiteral("Do you want to save the changes in the document");
}

// A library file of `count` records with a 9 x 9 signature grid and a 1 : 1 aspect.
void writeSampleLibrary(const QString& path, int count) {
    // QVERIFY returns from this helper only. A failure is recorded for the running test, but the
    // caller goes on with its next line.
    LibraryData records;
    for (int i = 0; i < count; ++i) {
        QImage solid(12, 12, QImage::Format_ARGB32_Premultiplied);
        // The red part follows the index, so up to 256 records get different colours.
        solid.fill(QColor(i % 256, 80, 160));
        const ArgbBitmap picture = ArgbBitmap::adopt(solid);
        auto record = std::make_shared<KVPicLibRec>();
        // The source paths point to no real file; the picture is handed over in memory, and the
        // last two numbers are the 9 x 9 grid.
        QVERIFY(record->setAllFieldsPic(ImageObject(picture),
                                        QStringLiteral("/nonexistent/p%1.jpg").arg(i),
                                        QSizeF(1200, 900), QRectF(100, 0, 1000, 900), 9, 9));
        records.push_back(record);
    }
    // Callers name folders such as "Lib/Tiles" that the temporary directory does not have yet.
    // mkpath() also succeeds when the folder is already there.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    // The 1, 1, 9, 9 given here come back in the status line as "R:1x1 S:9x9". The grid has to
    // agree with the one the records were made with.
    QVERIFY(saveLibraryToNewName(path, records, 1, 1, 9, 9));
}

// The single byte makes a file that exists but holds no project or picture, which is enough where
// only its presence or its refusal matters.
void touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Searches depth first through the submenus and returns null when nothing matches. The text has to
// match in full, dots included; the '&' of a mnemonic is taken out of a copy, so the action keeps
// its own text.
QAction* findAction(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text().remove(QLatin1Char('&')) == text) return action;
        if (action->menu())
            if (QAction* inner = findAction(action->menu(), text)) return inner;
    }
    return nullptr;
}

} // namespace

class ControllerTest : public QObject {
    Q_OBJECT

public:
    // One started application over its own settings file, alerts and notification centre.
    struct App {
        // The order of the members matters. They are destroyed from the last to the first, so the
        // spy and the controller go while the dialogs, the notification centre, the settings and
        // at last the directory with the settings file still exist.
        QTemporaryDir dir;
        std::unique_ptr<UserDefaults> defaults;
        NotificationCenter centre;
        test::ScriptedAlerts alerts;
        test::ScriptedPanels panels;
        std::unique_ptr<TSController> controller;
        std::unique_ptr<QSignalSpy> terminated;

        QString settingsPath() const { return dir.filePath(QStringLiteral("settings.ini")); }
        QString path(const QString& name) const { return dir.filePath(name); }

        // Settings written before the start, as a previous run would have left them.
        void store(const QString& key, const QVariant& value) {
            // A store of its own, written out with synchronize() before it goes, so that the one
            // start() creates finds the value in the file.
            UserDefaults before(settingsPath());
            before.setObject(key, value);
            QVERIFY(before.synchronize());
        }

        void start(const QStringList& files = {}) {
            defaults = std::make_unique<UserDefaults>(settingsPath());
            controller = std::make_unique<TSController>(*defaults, centre);
            // The spy is attached before launch(), so a termination during the start would be
            // counted too.
            terminated = std::make_unique<QSignalSpy>(controller.get(),
                                                      &TSController::applicationTerminated);
            controller->launch(files);
            // Runs what the start has left in the event queue, so that the tests see a settled
            // window.
            QCoreApplication::processEvents();
        }

        TSView& view() const { return controller->tessoraView(); }
        // The messages of the alerts shown so far, in order.
        QStringList messages() const {
            QStringList list;
            for (const AlertRequest& request : alerts.shown())
                list.append(request.message);
            return list;
        }
        // The keys the settings file holds once the application has gone.
        QStringList storedKeys() const {
            // Read with plain QSettings, so that the list holds what is in the file and no
            // registered default.
            return QSettings(settingsPath(), QSettings::IniFormat).allKeys();
        }
        // A layer added as the canvas's interaction and tools add one: the canvas sets the
        // flag, the command then tells the controller once.
        void edit() {
            // Each call adds one more tile at the same place, so the number of calls is the number
            // of layers the tests expect.
            view().addLayerAtRect({100, 100, 50, 50}, 0, false);
            centre.postNotification(QStringLiteral("SinchronizeProjectSavedState"), {}, &view());
            QCoreApplication::processEvents();
        }
        // Started with a small library open and `tiles` tiles to fill.
        void startToRender(int tiles) {
            const QString library = path(QStringLiteral("Lib/Render.tslib"));
            // The library has to be on disk before it is opened, and it is opened before the tiles
            // are added, so a render can begin as soon as this returns.
            writeSampleLibrary(library, 4);
            start();
            QVERIFY(view().openLibFromPath(library, false));
            for (int i = 0; i < tiles; ++i)
                edit();
        }
    };

private Q_SLOTS:
    // Qt Test runs these private slots in the order in which they are declared. As each test has
    // its own App, none depends on what an earlier one left behind.
    void emptySettingsStartWithTheRegisteredValues();
    void storedSettingsComeBackAndQuitWritesOnlyItsKeys();
    void restoredFrameFollowsTheRule();
    void handedOverFilesOpenByType();
    void quittingAsksOnlyWhenModified();
    void closingTheWindowAsksAndQuits();
    void editedMarkFollowsTheFlagFromAnyThread();
    void recentProjectsMenu();
    void vanishedRecentProjectLeavesTheList();
    void libraryStatusLine();
    void menusHoldTheCommandsWithTheirShortcuts();
    void libraryAndStatisticsCommandsGoThroughTheirPanels();
    void projectGivenAtTheStartOpens();
    void saveAndQuitQuitsOnlyAfterASave();
    void closeAndOpenProjectAskFirst();
    void refusedOpeningKeepsTheChangesUnsaved();
    void droppedPictureStartsANewProject();
    void renderWithoutLibraryShowsTheAlert();
    void fillFromFolderShowsProgressWithoutStop();
    void renderFillsTheTilesUnderTheProgressSheet();
    void stopOnTheProgressSheetEndsTheRender();
    void startedWindowShowsCanvasAndStatusLine();
};

// A project file with `tiles` tiles, saved by an application of its own.
QString savedProject(const QString& path, int tiles) {
    // This application has its own settings and goes when the function returns. The file stays,
    // because `path` lies in the directory of the calling test.
    ControllerTest::App maker;
    maker.start();
    for (int i = 0; i < tiles; ++i)
        maker.edit();
    // An empty result tells of a failed save; each caller checks for it before going on.
    if (!maker.controller->projectFile().saveProjToPath(path)) return QString();
    return path;
}

// With an empty settings file the values can only come from the defaults, so this test pins what a
// first start looks like. The blending values and the border colour match those checked for the
// registered defaults.
void ControllerTest::emptySettingsStartWithTheRegisteredValues() {
    App app;
    app.start();
    const TSView& view = app.view();
    QCOMPARE(view.blendingPercent(), 0.25);
    QCOMPARE(view.correctionPercent(), 0.25);
    QCOMPARE(view.koravelDistance(), 0.25);
    QCOMPARE(view.koravelRepeat(), 0);
    QVERIFY(!view.useBlending() && !view.useCorrection() && !view.drawBackground());
    QVERIFY(view.drawShadow());
    QVERIFY(view.drawBorders());
    QVERIFY(view.enableCandidatesMenu());
    QCOMPARE(view.borderColor(), (Colour{1, 1, 0, 1}));
    QCOMPARE(view.rotationStartAngle(), -30.0);
    QCOMPARE(view.rotationStepAngle(), 12.0);
    QCOMPARE(view.rotationStepCount(), 5);
    QCOMPARE(app.controller->layerSpacing(), 1.0f);
    QCOMPARE(app.controller->numberOfLayersToAdd(), 12);

    // The white starting picture, fitted, and nothing to save.
    QVERIFY(view.image().has_value());
    QCOMPARE(view.defaultSize().width, 1800.0);
    QCOMPARE(view.defaultSize().height, 1350.0);
    // The starting canvas is 1800 wide, so showing all of it in the window takes a scale below 1.
    QVERIFY(app.controller->myScrollView()->scaleFactor() < 1.0);
    QVERIFY(!view.isModifyed());
    QVERIFY(!app.controller->mainWindow()->isWindowModified());
    // "[*]" is Qt's placeholder for the edited mark. windowTitle() returns it as written whether
    // or not the window is modified, which is why the mark is checked separately.
    QCOMPARE(app.controller->mainWindow()->windowTitle(),
             QStringLiteral("New Project[*] \u2014 Tessora"));
    QVERIFY(app.controller->recentProjects().isEmpty());
    QVERIFY(app.controller->recentSources().isEmpty());
    QVERIFY(app.controller->statusRight()->text().isEmpty());
    // No alert at all: a first start with nothing stored must not trouble the user.
    QVERIFY(app.alerts.shown().isEmpty());
}

// Follows the settings through a full round: values stored by an earlier run, the start, changes
// made while running, the quit, and a fresh reading of the file.
void ControllerTest::storedSettingsComeBackAndQuitWritesOnlyItsKeys() {
    App app;
    const QString project = app.path(QStringLiteral("Kept.tsproj"));
    // The file has to exist, because the start drops recent projects whose files are gone.
    // "Gone.tsproj" is not created, so only this one may come back.
    touch(project);
    app.store(QStringLiteral("TSLastUsedUseBlending"), true);
    app.store(QStringLiteral("TSLastUsedUseBlendingValue"), 0.5);
    app.store(QStringLiteral("TSLastUsedKoravelRepeat"), 3);
    app.store(QStringLiteral("TSLastUsedDrawShadow"), false);
    app.store(QStringLiteral("KVRecentProjectsArray"),
              QStringList{project, app.path(QStringLiteral("Gone.tsproj"))});
    app.store(QStringLiteral("KVRecentLibraryImageFolders"), QStringList{QStringLiteral("/Pics")});
    // Not a colour archive: the registered yellow stands in.
    app.store(QStringLiteral("TS_DefaultBorderColor"), QByteArray("garbage"));
    app.store(QStringLiteral("KVLastUsedLibraryThumbLayout"), 2);
    app.start();

    TSView& view = app.view();
    QVERIFY(view.useBlending());
    QCOMPARE(view.blendingPercent(), 0.5);
    QCOMPARE(view.koravelRepeat(), 3);
    QVERIFY(!view.drawShadow());
    QCOMPARE(view.borderColor(), (Colour{1, 1, 0, 1}));
    QCOMPARE(app.controller->recentProjects(), QStringList{project});
    const auto& folders = app.controller->newLibraryController().imageFoldersArray();
    QCOMPARE(folders.size(), size_t(1));
    // A stored folder is a plain path. It becomes both the path and the album name of its entry,
    // which starts out not selected.
    QCOMPARE(folders.front()->libraryPath(), std::optional<QString>(QStringLiteral("/Pics")));
    QCOMPARE(folders.front()->albumName(), std::optional<QString>(QStringLiteral("/Pics")));
    QVERIFY(!folders.front()->selected());

    // These three differ from what the start loaded, so finding them in the file shows that
    // quitting wrote the current values and not the loaded ones.
    view.setCorrectionPercent(0.75);
    view.setBorderColor(Colour{0, 0, 1, 1});
    view.setRotationStepCount(7);
    app.controller->newLibraryController().imageFoldersArray().clear();
    QVERIFY(app.controller->terminate());
    QCOMPARE(app.terminated->count(), 1);
    // The controller goes before the file is read again, so whatever it writes up to its end is
    // included.
    app.controller.reset();

    UserDefaults after(app.settingsPath());
    QCOMPARE(after.floatForKey(QStringLiteral("TSLastUsedUseCorrectionValue")), 0.75f);
    QCOMPARE(after.integerForKey(QStringLiteral("TSLastUsedRotationNumOfSteps")), 7);
    QCOMPARE(after.colourForKey(QStringLiteral("TS_DefaultBorderColor")), (Colour{0, 0, 1, 1}));
    // The list without the vanished project is what gets written back, so that entry is gone from
    // the file as well.
    QCOMPARE(after.stringArrayForKey(QStringLiteral("KVRecentProjectsArray")),
             QStringList{project});
    // An empty folder list leaves the stored one for the next start.
    QCOMPARE(after.stringArrayForKey(QStringLiteral("KVRecentLibraryImageFolders")),
             QStringList{QStringLiteral("/Pics")});
    // No window size was stored before the start, so this one was written at the quit. It has to
    // be at least 1, because smaller values are read as not stored.
    QVERIFY(after.doubleForKey(QStringLiteral("MainScreenSizeWidth")) >= 1);
    // The builder's settings as it holds them.
    QCOMPARE(after.integerForKey(QStringLiteral("KVLastUsedLibraryThumbLayout")), 2);
    // This key was not stored before the start either, yet quitting writes it along with the
    // changed ones.
    QCOMPARE(after.integerForKey(QStringLiteral("KVLastUsedLibrarySamplingX")), 6);
    // The "TSALP_" keys are registered defaults and the others belong to other parts of the
    // application. Quitting must not copy them into the file, where they would pass for stored
    // choices.
    for (const QString& key : app.storedKeys()) {
        QVERIFY2(!key.startsWith(u"TSALP_"), qPrintable(key));
        QVERIFY2(!key.startsWith(u"KVLastSaved") && !key.startsWith(u"KVLastAdd") &&
                     !key.startsWith(u"KVLastOutput") && !key.startsWith(u"KVLastGrid"),
                 qPrintable(key));
    }
}

void ControllerTest::restoredFrameFollowsTheRule() {
    // The offscreen screen is 800 x 600: the stored frame fits it, and a frame stored
    // beyond it comes back onto it.
    {
        App app;
        app.store(QStringLiteral("MainScreenSizeWidth"), 400.0);
        app.store(QStringLiteral("MainScreenSizeHeight"), 300.0);
        app.store(QStringLiteral("MainScreenOriginX"), 50.0);
        app.store(QStringLiteral("MainScreenOriginY"), 60.0);
        app.start();
        // All four values count and the frame fits the screen, so it has to come back exactly.
        QCOMPARE(app.controller->mainWindow()->geometry(), QRect(50, 60, 400, 300));
    }
    {
        App app;
        app.store(QStringLiteral("MainScreenSizeWidth"), 400.0);
        app.store(QStringLiteral("MainScreenSizeHeight"), 300.0);
        app.store(QStringLiteral("MainScreenOriginX"), 5000.0);
        // By the frame rule -40 becomes 0, and 5000 is pulled back to 800 - 400 = 400. The test
        // asks only for the kept size and a frame wholly on the screen.
        app.store(QStringLiteral("MainScreenOriginY"), -40.0);
        app.start();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame = app.controller->mainWindow()->geometry();
        QCOMPARE(frame.size(), QSize(400, 300));
        QVERIFY2(screen.contains(frame),
                 qPrintable(QStringLiteral("%1,%2").arg(frame.x()).arg(frame.y())));
    }
}

// Takes files through the three ways in: the arguments of the start, loadTessoraFileByName() and a
// drop. The capital extensions show that the kind is found without regard to case.
void ControllerTest::handedOverFilesOpenByType() {
    App app;
    const QString project = savedProject(app.path(QStringLiteral("A.TSPROJ")), 1);
    const QString library = app.path(QStringLiteral("Lib/B.KVLIB"));
    const QString text = app.path(QStringLiteral("c.txt"));
    QVERIFY(!project.isEmpty());
    touch(text);
    writeSampleLibrary(library, 3);
    app.start({library});
    // The library given at the start is open.
    QCOMPARE(app.view().libraryName(), library);
    QCOMPARE(app.view().libraryData()->size(), size_t(3));

    // A project in capitals asks the save question first; Cancel opens nothing.
    app.edit();
    // Answers given as numbers are positions among the buttons: 0 is "Save...", 1 "Cancel" and 2
    // "Don't Save".
    app.alerts.answer(1);
    QVERIFY(!app.controller->loadTessoraFileByName(project));
    QCOMPARE(app.messages(), QStringList{saveQuestion()});
    QCOMPARE(app.alerts.shown().first().buttons,
             (QStringList{QStringLiteral("Save..."), QStringLiteral("Cancel"),
                          QStringLiteral("Don't Save")}));
    QVERIFY(app.view().isModifyed());
    // "Don't Save": it opens.
    app.alerts.answer(QStringLiteral("Don't Save"));
    QVERIFY(app.controller->loadTessoraFileByName(project));
    // A true result says only that the opening was taken up. The rest runs on, so the name is
    // compared after this wait.
    app.controller->projectFile().waitForOpening();
    QCOMPARE(app.view().projectName(), project);

    // Other files are refused without a word; a missing one is told.
    QVERIFY(!app.controller->loadTessoraFileByName(text));
    // Still the two save questions from above: a file of another kind is turned away before
    // anything is asked.
    QCOMPARE(app.alerts.shown().size(), 2);
    QVERIFY(!app.controller->loadTessoraFileByName(app.path(QStringLiteral("none.tsproj"))));
    QCOMPARE(app.messages().last(), QStringLiteral("The file can not be found"));

    // A dropped library goes the same way.
    app.view().closeLibrary();
    app.centre.postNotification(QStringLiteral("loadDroppedTessoraFile"), library);
    QCOMPARE(app.view().libraryName(), library);
}

// An unmodified project ends at once. A modified one asks, and the same application is then asked
// to quit twice, which shows that Cancel leaves it running and able to quit later.
void ControllerTest::quittingAsksOnlyWhenModified() {
    {
        App app;
        app.start();
        QVERIFY(app.controller->terminate());
        QVERIFY(app.alerts.shown().isEmpty());
        QCOMPARE(app.terminated->count(), 1);
    }
    {
        App app;
        app.start();
        app.edit();
        app.alerts.answer(1); // Cancel
        QVERIFY(!app.controller->terminate());
        QCOMPARE(app.messages(), QStringList{saveQuestion()});
        QCOMPARE(app.alerts.shown().first().buttons.first(), QStringLiteral("Save and Quit..."));
        QCOMPARE(app.alerts.shown().first().informativeText,
                 QStringLiteral("Your changes will be lost if you don\u2019t save them."));
        QCOMPARE(app.terminated->count(), 0);
        QVERIFY(app.view().isModifyed());

        app.alerts.answer(2); // Don't Save
        QVERIFY(app.controller->terminate());
        QCOMPARE(app.terminated->count(), 1);
        // "Don't Save" also clears the flag, so nothing later in the quit finds unsaved changes to
        // ask about.
        QVERIFY(!app.view().isModifyed());
    }
}

void ControllerTest::closingTheWindowAsksAndQuits() {
    {
        App app;
        app.start();
        MainWindow* window = app.controller->mainWindow();
        app.alerts.answer(1); // Cancel
        // close() returns false when the window refuses its close event, which is how Cancel keeps
        // it open.
        QVERIFY(!window->close());
        QVERIFY(window->isVisible());
        // With nothing to save, closing the window still asks for a confirmation of its own, while
        // terminate() in the test above asks nothing.
        QCOMPARE(app.messages(), QStringList{QStringLiteral("Close and Quit Tessora")});
        QCOMPARE(app.alerts.shown().first().informativeText, QStringLiteral("Are you Sure?"));
        QCOMPARE(app.alerts.shown().first().buttons,
                 (QStringList{QStringLiteral("Close and Quit"), QStringLiteral("Cancel")}));

        app.alerts.answer(0);
        QVERIFY(window->close());
        QCOMPARE(app.alerts.shown().size(), 2);
        QCOMPARE(app.terminated->count(), 1);
    }
    {
        // Modified: one question, "Don't Save" quits with no second one.
        App app;
        app.start();
        app.edit();
        app.alerts.answer(2);
        // Only one answer is scripted. The save question takes the place of the closing
        // confirmation and does not come on top of it.
        QVERIFY(app.controller->mainWindow()->close());
        QCOMPARE(app.messages(), QStringList{saveQuestion()});
        QCOMPARE(app.terminated->count(), 1);
    }
}

void ControllerTest::editedMarkFollowsTheFlagFromAnyThread() {
    App app;
    app.start();
    MainWindow* window = app.controller->mainWindow();
    // Posted from a second thread on purpose. The join makes sure that the posting has returned
    // before the flag is read.
    std::thread worker([&] { app.centre.postNotification(QStringLiteral("ProjectWasCanged")); });
    worker.join();
    // The flag at once, the mark once the main thread has run its queue.
    QVERIFY(app.view().isModifyed());
    // Widgets may be changed only on the main thread, so the mark arrives through its event queue.
    // QTRY_VERIFY runs that queue while it waits.
    QTRY_VERIFY(window->isWindowModified());

    app.centre.postNotification(QStringLiteral("ProjectWasSaved"));
    QVERIFY(!app.view().isModifyed());
    QTRY_VERIFY(!window->isWindowModified());

    // An edit on the canvas carries its flag over to the mark.
    app.edit();
    QTRY_VERIFY(window->isWindowModified());

    app.view().setProjectName(QStringLiteral("/Work/Holiday.tsproj"));
    // Setting the name on the canvas is followed by this notification, upon which the title is
    // built again from the file name without its folder.
    app.centre.postNotification(QStringLiteral("needToDisplayProjectName"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Holiday.tsproj[*] \u2014 Tessora"));
}

void ControllerTest::recentProjectsMenu() {
    App app;
    app.start();
    TSController& controller = *app.controller;
    QMenu* menu = controller.recentProjMenu();

    // Empty: one disabled "Clear Menu" and no separator.
    controller.menuNeedsUpdate(menu);
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("Clear Menu"));
    QVERIFY(!menu->actions().first()->isEnabled());

    const QString a = app.path(QStringLiteral("R&D/a.tsproj"));
    const QString b = app.path(QStringLiteral("R&D/b.tsproj"));
    // The path `a` is posted again after `b`, so it has to move to the front and be listed once.
    for (const QString& path : {a, b, a})
        app.centre.postNotification(QStringLiteral("TSProjectLoading"), path);
    // An empty path stands for no file and must not enter the list of main images.
    app.centre.postNotification(QStringLiteral("SourceImageLoading"), QString());
    QCOMPARE(controller.recentProjects(), (QStringList{a, b}));
    QVERIFY(controller.recentSources().isEmpty());

    controller.menuNeedsUpdate(menu);
    const QList<QAction*> items = menu->actions();
    // Two projects, the separator and "Clear Menu".
    QCOMPARE(items.size(), 4);
    // The '&' of a folder name is shown as itself.
    QCOMPARE(items.at(0)->text(), QStringLiteral("a.tsproj  \u2014  %1")
                                      .arg(QFileInfo(a).absolutePath())
                                      .replace(QStringLiteral("&"), QStringLiteral("&&")));
    // The item carries its position in the list, the same kind of number that
    // hnOpenRecentProject() takes.
    QCOMPARE(items.at(1)->data().toInt(), 1);
    QVERIFY(items.at(2)->isSeparator());
    QCOMPARE(items.at(3)->text(), QStringLiteral("Clear Menu"));

    // Clearing one list leaves the others alone.
    app.centre.postNotification(QStringLiteral("SourceImageLoading"), a);
    items.at(3)->trigger();
    QVERIFY(controller.recentProjects().isEmpty());
    QCOMPARE(controller.recentSources(), QStringList{a});
    // Clearing has filled the menu again by itself, without another call of menuNeedsUpdate():
    // only the disabled command is left.
    QCOMPARE(menu->actions().size(), 1);
}

void ControllerTest::vanishedRecentProjectLeavesTheList() {
    App app;
    app.start();
    const QString gone = app.path(QStringLiteral("gone.tsproj"));
    app.centre.postNotification(QStringLiteral("TSProjectLoading"), gone);
    // The edit is there to tempt the save question. If the question came before the look for the
    // file, a second message would appear in the list below.
    app.edit();
    app.controller->hnOpenRecentProject(0);
    // Told, dropped, and no save question for a file that cannot be opened.
    QCOMPARE(app.messages(), QStringList{QStringLiteral("The file can not be found")});
    QVERIFY(app.controller->recentProjects().isEmpty());
    QVERIFY(app.view().isModifyed());
}

void ControllerTest::libraryStatusLine() {
    App app;
    const QString library = app.path(QStringLiteral("Lib/Tiles/Flowers.tslib"));
    // 250 records, so that the number in the status line cannot be mistaken for one of the grid or
    // aspect numbers.
    writeSampleLibrary(library, 250);
    app.start();
    QVERIFY(app.view().openLibFromPath(library, false));
    QLabel* status = app.controller->statusRight();
    QCOMPARE(status->text(), QStringLiteral("Library: 250 pics. R:1x1 S:9x9 File: Flowers.tslib  "
                                            "\u2014  %1")
                                 .arg(QFileInfo(library).absolutePath()));
    QCOMPARE(app.controller->recentLibraries(), QStringList{library});
    // Red is kept for the state without a library, so an open one must not show it.
    QVERIFY(status->palette().color(QPalette::WindowText) != QColor(255, 0, 0));

    app.view().closeLibrary();
    QCOMPARE(
        status->text(),
        QStringLiteral("Library: Not Opened. Please open existed library or create a new one."));
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // Closing a library changes the status line but not the recent list, from which it can be
    // opened again.
    QCOMPARE(app.controller->recentLibraries(), QStringList{library});
}

void ControllerTest::menusHoldTheCommandsWithTheirShortcuts() {
    App app;
    app.start();
    TSController& controller = *app.controller;
    const struct {
        TSController::Menu menu;
        const char* text;
        QKeySequence shortcut;
    } rows[] = {
        {TSController::Menu::File, "New Project...", QKeySequence(QStringLiteral("Ctrl+N"))},
        {TSController::Menu::File, "Open Project...", QKeySequence(QStringLiteral("Ctrl+O"))},
        {TSController::Menu::File, "Save Project", QKeySequence(QStringLiteral("Ctrl+S"))},
        {TSController::Menu::File, "Save Project As...",
         QKeySequence(QStringLiteral("Ctrl+Shift+S"))},
        {TSController::Menu::File, "Close Project", QKeySequence(QStringLiteral("Ctrl+W"))},
        {TSController::Menu::File, "Quit", QKeySequence(QStringLiteral("Ctrl+Q"))},
        {TSController::Menu::Edit, "Select All", QKeySequence(QStringLiteral("Ctrl+A"))},
        {TSController::Menu::View, "Zoom In", QKeySequence(QStringLiteral("Ctrl++"))},
        {TSController::Menu::View, "Zoom Out", QKeySequence(QStringLiteral("Ctrl+-"))},
        {TSController::Menu::Layers, "Render Mosaic", QKeySequence(QStringLiteral("Ctrl+R"))},
    };
    for (const auto& row : rows) {
        // findAction() gives null for a command that is not there; the check after it names the
        // row instead of letting the test crash.
        QAction* action = findAction(controller.menu(row.menu), QString::fromLatin1(row.text));
        QVERIFY2(action, row.text);
        // An action may have several shortcuts, so the expected one has to be among them and need
        // not be the first.
        QVERIFY2(action->shortcuts().contains(row.shortcut), row.text);
    }

    // Commands on tiles wait for tiles; Select All then selects them all.
    QAction* selectAll =
        findAction(controller.menu(TSController::Menu::Edit), QStringLiteral("Select All"));
    QAction* toFront = findAction(controller.menu(TSController::Menu::Layers),
                                  QStringLiteral("Bring Selected to Front"));
    QAction* stop =
        findAction(controller.menu(TSController::Menu::Layers), QStringLiteral("Stop Rendering"));
    QVERIFY(!selectAll->isEnabled());
    QVERIFY(!stop->isEnabled());
    app.edit();
    app.edit();
    // The commands are enabled through the event queue, hence the waiting check. The next line
    // shows that tiles alone are not enough for a command on the selection.
    QTRY_VERIFY(selectAll->isEnabled());
    QVERIFY(!toFront->isEnabled());
    selectAll->trigger();
    QCOMPARE(app.view().selectedLayers().size(), size_t(2));
    QVERIFY(toFront->isEnabled());

    // The add-layers sheet opens over the window.
    findAction(controller.menu(TSController::Menu::Layers), QStringLiteral("Add Layers..."))
        ->trigger();
    // The sheet is modal to its window but does not block the call that opens it, so the test goes
    // on at once and can press Cancel itself.
    QVERIFY(controller.addLayersSheet()->isVisible());
    controller.addLayersSheet()->cancelButton()->click();
    QVERIFY(!controller.addLayersSheet()->isVisible());

    // Zoom commands act on the window's zoom view.
    const double before = controller.myScrollView()->scaleFactor();
    findAction(controller.menu(TSController::Menu::View), QStringLiteral("Zoom In"))->trigger();
    // One step of zooming in multiplies the scale by 1.2. The small tolerance takes up
    // floating-point rounding.
    QVERIFY(qAbs(controller.myScrollView()->scaleFactor() - before * 1.2) < 1e-4);
}

void ControllerTest::libraryAndStatisticsCommandsGoThroughTheirPanels() {
    App app;
    const QString library = app.path(QStringLiteral("Lib/Mine.tslib"));
    writeSampleLibrary(library, 2);
    app.start();
    TSController& controller = *app.controller;

    // A cancelled panel comes first, to show that nothing is opened by it; only then is a file
    // chosen.
    app.panels.cancel();
    controller.openLibrary();
    QVERIFY(!app.view().libraryData());
    app.panels.choose(library);
    controller.openLibrary();
    QCOMPARE(app.view().libraryName(), library);
    const PanelRequest open = app.panels.shown().last();
    QCOMPARE(open.title, QStringLiteral("Open Koravel Library"));
    QCOMPARE(open.allowedExtensions,
             (QStringList{QStringLiteral("tslib"), QStringLiteral("kvlib")}));

    // No tiles: told so, and no panel.
    const qsizetype panelsBefore = app.panels.shown().size();
    // Whether there are tiles is looked at before the panel, so the user is not asked for a file
    // name in vain.
    controller.saveStatistic();
    QCOMPARE(app.messages().last(), QStringLiteral("There are no layers in project"));
    QCOMPARE(app.panels.shown().size(), panelsBefore);

    app.edit();
    const QString text = app.path(QStringLiteral("stats.txt"));
    app.panels.choose(text);
    controller.saveStatistic();
    // A project without a name gets a fixed suggestion. Below, "Holiday.tsproj" gives
    // "Holiday-statistic.txt", so the extension is dropped before the ending is added.
    QCOMPARE(app.panels.shown().last().suggestedName, QStringLiteral("new-project-statistic.txt"));
    QVERIFY(QFileInfo(text).isFile());
    app.view().setProjectName(QStringLiteral("/Work/Holiday.tsproj"));
    // Only the suggested name is of interest the second time, so the panel is cancelled and no
    // file is written.
    app.panels.cancel();
    controller.saveStatistic();
    QCOMPARE(app.panels.shown().last().suggestedName, QStringLiteral("Holiday-statistic.txt"));
    QCOMPARE(app.panels.shown().last().title,
             QStringLiteral("Save project statistic into text file"));
}

void ControllerTest::projectGivenAtTheStartOpens() {
    App app;
    const QString project = savedProject(app.path(QStringLiteral("Trip.tsproj")), 3);
    QVERIFY(!project.isEmpty());
    app.start({project});
    // Compared right after start(), with no waitForOpening(): a project given at the start has to
    // be completely open by then.
    QCOMPARE(app.view().layers().size(), size_t(3));
    QCOMPARE(app.view().projectName(), project);
    QVERIFY(!app.view().isModifyed());
    QCOMPARE(app.controller->recentProjects(), QStringList{project});
    // The title follows through the event queue, so it is awaited, unlike the layers and the name.
    QTRY_COMPARE(app.controller->mainWindow()->windowTitle(),
                 QStringLiteral("Trip.tsproj[*] \u2014 Tessora"));
    QVERIFY(!app.controller->mainWindow()->isWindowModified());
    QVERIFY(app.alerts.shown().isEmpty());

    // The files open in their order: a library given after the project stays open.
    App both;
    const QString library = both.path(QStringLiteral("Lib/After.tslib"));
    writeSampleLibrary(library, 2);
    // The project has to be finished before the library's turn comes. Otherwise its opening could
    // still change the library that was just opened.
    both.start({project, library});
    QCOMPARE(both.view().layers().size(), size_t(3));
    QCOMPARE(both.view().libraryName(), library);
}

void ControllerTest::saveAndQuitQuitsOnlyAfterASave() {
    {
        // Never saved: the save panel comes first; cancelling it keeps everything.
        App app;
        app.start();
        app.edit();
        // Two answers are needed, one for the question and one for the save panel it leads to.
        app.alerts.answer(QStringLiteral("Save and Quit..."));
        app.panels.cancel();
        QVERIFY(!app.controller->terminate());
        QCOMPARE(app.panels.shown().size(), 1);
        QCOMPARE(app.panels.shown().first().title, QStringLiteral("Save Tessora Project"));
        QCOMPARE(app.panels.shown().first().suggestedName, QStringLiteral("New Project"));
        QCOMPARE(app.terminated->count(), 0);
        QVERIFY(app.view().isModifyed());

        // A save that fails keeps it running and modified too.
        app.alerts.answer(QStringLiteral("Save and Quit..."));
        // The folder does not exist, so the save has to fail. The same application is used again,
        // which also shows that the cancelled quit left it working.
        app.panels.choose(app.path(QStringLiteral("no/such/folder/p.tsproj")));
        QVERIFY(!app.controller->terminate());
        QCOMPARE(app.terminated->count(), 0);
        QVERIFY(app.view().isModifyed());
        QCOMPARE(app.messages().last(), QStringLiteral("Can not save the project"));
    }
    {
        // With a file of its own it is saved there, without a panel, and the application ends.
        App app;
        const QString project = app.path(QStringLiteral("Own.tsproj"));
        app.start();
        app.edit();
        // This save gives the project a file of its own. The two edits after it make it modified
        // again, so the quit has something to save there.
        QVERIFY(app.controller->projectFile().saveProjToPath(project));
        app.edit();
        app.edit();
        app.alerts.answer(QStringLiteral("Save and Quit..."));
        QVERIFY(app.controller->mainWindow()->close());
        QVERIFY(app.panels.shown().isEmpty());
        QCOMPARE(app.terminated->count(), 1);
        // One alert in all: after "Save and Quit..." the closing confirmation does not come as
        // well.
        QCOMPARE(app.alerts.shown().size(), 1);

        App reopened;
        reopened.start({project});
        reopened.controller->projectFile().waitForOpening();
        // One tile from the first save and two from the later edits. Had the quit not written the
        // file again, only one would be found.
        QCOMPARE(reopened.view().layers().size(), size_t(3));
    }
}

void ControllerTest::closeAndOpenProjectAskFirst() {
    App app;
    const QString project = savedProject(app.path(QStringLiteral("Real.tsproj")), 2);
    QVERIFY(!project.isEmpty());
    const QString alias = app.path(QStringLiteral("Alias.tsproj"));
    // A symbolic link to the project, to check under which of the two paths it is opened.
    QVERIFY(QFile::link(project, alias));
    app.start();
    app.edit();

    // Close: the question with "Save...", "Don't Save" clears the canvas.
    app.alerts.answer(QStringLiteral("Don't Save"));
    app.controller->closeProject();
    QCOMPARE(app.alerts.shown().last().buttons.first(), QStringLiteral("Save..."));
    QVERIFY(app.view().layers().empty());
    // A closed project leaves no picture at all, unlike the start, which puts a white one on the
    // canvas.
    QVERIFY(!app.view().image());
    QVERIFY(!app.view().isModifyed());
    QCOMPARE(app.controller->mainWindow()->windowTitle(),
             QStringLiteral("New Project[*] \u2014 Tessora"));

    // Open through a link: the project it points to opens, after the question.
    app.edit();
    app.panels.choose(alias);
    app.alerts.answer(QStringLiteral("Cancel"));
    app.controller->openProject();
    // Cancel has to stop the command before the opening begins, and the one tile is still there.
    QVERIFY(!app.controller->projectFile().isOpening());
    QCOMPARE(app.view().layers().size(), size_t(1));
    // The file and the answer are both given again, because the first attempt has used them up.
    app.panels.choose(alias);
    app.alerts.answer(QStringLiteral("Don't Save"));
    app.controller->openProject();
    app.controller->projectFile().waitForOpening();
    // The name is that of the project itself and not of the link, so later saves go to the real
    // file.
    QCOMPARE(app.view().projectName(), project);
    QCOMPARE(app.view().layers().size(), size_t(2));
    QCOMPARE(app.panels.shown().last().title, QStringLiteral("Open Tessora Project"));
    QCOMPARE(app.panels.shown().last().allowedExtensions, QStringList{QStringLiteral("tsproj")});
}

// "Don't Save" before opening a damaged project: the project stays, and so must the
// question at the next quit, or its changes are lost without a word.
void ControllerTest::refusedOpeningKeepsTheChangesUnsaved() {
    App app;
    const QString saved = savedProject(app.path(QStringLiteral("Whole.tsproj")), 3);
    QVERIFY(!saved.isEmpty());
    const QByteArray bytes = test::fileBytes(saved);
    const QString damaged = app.path(QStringLiteral("Damaged.tsproj"));
    // The last 100 bytes are cut off, so the file exists and begins like a project but cannot be
    // read to its end.
    QVERIFY(test::writeFileBytes(damaged, bytes.left(bytes.size() - 100)));
    app.start();
    app.edit();
    app.edit();

    app.panels.choose(damaged);
    app.alerts.answer(QStringLiteral("Don't Save"));
    app.controller->openProject();
    // That the file is damaged comes out only during the opening, after the question has been
    // answered.
    app.controller->projectFile().waitForOpening();
    QCOMPARE(app.messages().last(), QStringLiteral("Can not open the project"));
    QCOMPARE(app.view().layers().size(), size_t(2));
    // The answer "Don't Save" was meant for a project that would be replaced. As that did not
    // happen, the two tiles are still unsaved and the flag has to say so.
    QVERIFY(app.view().isModifyed());
    QTRY_VERIFY(app.controller->mainWindow()->isWindowModified());

    // Counted before the quit, so that the check below sees exactly one new question.
    const int asked = app.alerts.shown().size();
    app.alerts.answer(QStringLiteral("Cancel"));
    QVERIFY(!app.controller->terminate());
    QCOMPARE(app.alerts.shown().size(), asked + 1);
    QCOMPARE(app.messages().last(),
             QStringLiteral("Do you want to save the changes in the document"));

    // A project opened after "Don't Save" is saved as it was read.
    app.panels.choose(saved);
    app.alerts.answer(QStringLiteral("Don't Save"));
    app.controller->openProject();
    app.controller->projectFile().waitForOpening();
    QCOMPARE(app.view().layers().size(), size_t(3));
    // Here the project really was replaced, so the flag must not be carried over from the tiles
    // given up.
    QVERIFY(!app.view().isModifyed());
}

void ControllerTest::droppedPictureStartsANewProject() {
    App app;
    const QString picture = app.path(QStringLiteral("Beach.png"));
    QImage pixels(40, 20, QImage::Format_RGB32);
    pixels.fill(Qt::blue);
    QVERIFY(pixels.save(picture));
    // Named like a picture but holding a single letter, so only an attempt to read it can tell
    // that it is none.
    const QString text = app.path(QStringLiteral("notes.png"));
    touch(text);
    app.start();
    app.edit();

    // Not a picture: told, and nothing asked or changed.
    app.centre.postNotification(QStringLiteral("loadDroppedSourceImage"), text);
    // The list holds this one message: the picture is read before the save question, so a bad file
    // costs the user no decision.
    QCOMPARE(app.messages(), QStringList{QStringLiteral("Can not open the main image")});
    QCOMPARE(app.view().layers().size(), size_t(1));

    app.alerts.answer(QStringLiteral("Don't Save"));
    app.centre.postNotification(QStringLiteral("loadDroppedSourceImage"), picture);
    QCOMPARE(app.messages().last(), saveQuestion());
    QVERIFY(app.view().layers().empty());
    // The canvas is 1800 wide, and the 40 x 20 picture gives it a height of 1800 * 20 / 40 = 900.
    QCOMPARE(app.view().defaultSize().height, 900.0);
    QVERIFY(app.view().projectName().isEmpty());
    // Unlike the white picture of the start, a dropped one is work that has not been saved, so the
    // new project is modified from the beginning.
    QVERIFY(app.view().isModifyed());
    QCOMPARE(app.controller->recentSources(), QStringList{picture});

    // The recent main-images menu opens it again the same way.
    app.controller->menuNeedsUpdate(app.controller->recentImgMenu());
    app.alerts.answer(QStringLiteral("Cancel"));
    // The question comes here as well, and Cancel leaves the canvas as it was.
    app.controller->recentImgMenu()->actions().first()->trigger();
    QCOMPARE(app.messages().last(), saveQuestion());
    QCOMPARE(app.view().defaultSize().height, 900.0);

    // New Project: a square plain picture.
    app.alerts.answer(QStringLiteral("Don't Save"));
    findAction(app.controller->menu(TSController::Menu::File), QStringLiteral("New Project..."))
        ->trigger();
    // The same width with a square picture, so the height is 1800 too and differs from the 900
    // before.
    QCOMPARE(app.view().defaultSize().height, 1800.0);
    QVERIFY(app.view().image().has_value());
    QVERIFY(app.view().layers().empty());
}

void ControllerTest::renderWithoutLibraryShowsTheAlert() {
    App app;
    app.start();
    findAction(app.controller->menu(TSController::Menu::Layers), QStringLiteral("Render Mosaic"))
        ->trigger();
    // The command is refused with a single alert, and the status line still tells the user what to
    // do first.
    QCOMPARE(app.messages(), QStringList{QStringLiteral("Koravel library is not open")});
    QCOMPARE(
        app.controller->statusRight()->text(),
        QStringLiteral("Library: Not Opened. Please open existed library or create a new one."));
}

void ControllerTest::renderFillsTheTilesUnderTheProgressSheet() {
    App app;
    app.startToRender(2);
    // Clears the flag that the two edits have set, so that the check at the end shows that the
    // render itself modified the project.
    app.centre.postNotification(QStringLiteral("ProjectWasSaved"));
    int started = 0, stopped = 0;
    // The tokens are declared after the counters and the App. They are destroyed before them, so
    // the lambdas do not outlive what they refer to.
    ObserverToken a = observeNotification(app.centre, QStringLiteral("ProcedureProgressStarted"),
                                          [&](const Notification&) { ++started; });
    ObserverToken b = observeNotification(app.centre, QStringLiteral("ProcedureProgressStopped"),
                                          [&](const Notification&) { ++stopped; });

    app.controller->renderMosaic();
    // The waiting check runs the event queue, which the render needs to report its progress and
    // its end.
    QTRY_COMPARE(stopped, 1);
    QCOMPARE(started, 1);
    // Awaited separately, because the sheet may close a little after the notification that the
    // work has stopped.
    QTRY_VERIFY(!app.controller->progressController().isShown());
    QVERIFY(!app.controller->progressSheet()->isVisible());
    for (const LayerPtr& layer : app.view().layers())
        QVERIFY(layer->isNotEmpty());
    QVERIFY(app.view().isModifyed());
    QTRY_VERIFY(app.controller->mainWindow()->isWindowModified());
}

// Clicks the sheet's Stop button as soon as the sheet appears.
class StopWhenShown : public QObject {
public:
    explicit StopWhenShown(StoppableProgressSheet* sheet) : sheet_(sheet) {
        // The filter sees the sheet's events before the sheet does.
        sheet->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The button lives on the same thread as this filter, so the click runs at once, while the
        // sheet is still being shown. That leaves the render as little time as possible before it
        // is stopped.
        if (watched == sheet_ && event->type() == QEvent::Show)
            QMetaObject::invokeMethod(sheet_->stopButton(), &QPushButton::click);
        // False passes the event on; true would keep it from the sheet.
        return false;
    }

private:
    StoppableProgressSheet* sheet_;
};

void ControllerTest::stopOnTheProgressSheetEndsTheRender() {
    App app;
    app.startToRender(1);
    // Installed before the render begins, since it has to see the first showing of the sheet. It
    // is declared after the App and so is destroyed before the sheet it watches.
    StopWhenShown stopper(app.controller->progressSheet());
    app.controller->renderMosaic();
    QTRY_VERIFY(!app.controller->progressController().isShown());
    // The menu command is disabled again once the render has really ended, which may be later than
    // the closing of the sheet.
    QTRY_VERIFY(!findAction(app.controller->menu(TSController::Menu::Layers),
                            QStringLiteral("Stop Rendering"))
                     ->isEnabled());
    // The only tile must still be empty: a stopped render leaves what it has not reached as it
    // was.
    QVERIFY(!app.view().layers().front()->isNotEmpty());
}

void ControllerTest::fillFromFolderShowsProgressWithoutStop() {
    App app;
    const QString folder = app.path(QStringLiteral("Pictures"));
    QVERIFY(QDir().mkpath(folder));
    for (const char* name : {"a.png", "b.png"}) {
        QImage picture(8, 6, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        QVERIFY(picture.save(QDir(folder).filePath(QString::fromLatin1(name))));
    }
    app.start();
    QAction* fill = findAction(app.controller->menu(TSController::Menu::Layers),
                               QStringLiteral("Fill Layers from Folder..."));
    fill->trigger();
    // Without tiles the command ends in this message, so no folder has been scripted yet.
    QCOMPARE(app.messages().last(), QStringLiteral("There are no layers to fill"));

    app.edit();
    app.edit();
    // Starts as true, the wrong answer, so that a watcher that saw nothing cannot let the test
    // pass.
    bool stopShown = true;
    int shown = 0;
    struct Watcher : QObject {
        StoppableProgressSheet* sheet;
        bool* stopShown;
        int* shown;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Show) {
                *stopShown = sheet->stopButton()->isVisibleTo(sheet);
                ++*shown;
            }
            return false;
        }
    } watcher;
    watcher.sheet = app.controller->progressSheet();
    watcher.stopShown = &stopShown;
    watcher.shown = &shown;
    // It has to be in place before the command is triggered, because the sheet may appear during
    // that call.
    watcher.sheet->installEventFilter(&watcher);
    app.panels.choose(folder);
    fill->trigger();
    // Waits for the whole fill, so that the tiles and the counter can be read without a waiting
    // check.
    app.controller->folderFill().waitUntilFinished();
    for (const LayerPtr& layer : app.view().layers())
        QVERIFY(layer->isNotEmpty());
    // The sheet comes up once for the whole folder and not once for each picture.
    QCOMPARE(shown, 1);
    QVERIFY(!stopShown);
}

void ControllerTest::startedWindowShowsCanvasAndStatusLine() {
    App app;
    app.start();
    MainWindow* window = app.controller->mainWindow();
    // A window not yet exposed may not have its final layout, so the picture is taken after this
    // wait.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QImage shot = window->grab().toImage();
    test::keepTestOutputFile(QStringLiteral("started-window.png"), [&] {
        const QString path = app.path(QStringLiteral("started-window.png"));
        shot.save(path);
        return path;
    }());
    // What each menu holds, for a look from outside.
    for (TSController::Menu which :
         {TSController::Menu::File, TSController::Menu::Edit, TSController::Menu::View,
          TSController::Menu::Layers, TSController::Menu::Window, TSController::Menu::Help}) {
        QMenu* menu = app.controller->menu(which);
        // A menu that has not been popped up has no proper size yet; without this the grabbed
        // picture could be cut off.
        menu->adjustSize();
        const QString name =
            QStringLiteral("menu-%1.png").arg(menu->title().remove(QLatin1Char('&')));
        menu->grab().save(app.path(name));
        test::keepTestOutputFile(name, app.path(name));
    }
    const QWidget* canvas = app.controller->myScrollView();
    const QWidget* status = window->statusLeft();
    // Both areas are mapped into the window's coordinates, the ones in which the grabbed picture
    // is read below.
    const QRect canvasArea(canvas->mapTo(window, QPoint(0, 0)), canvas->size());
    const QRect statusArea(status->mapTo(window, QPoint(0, 0)), status->size());
    QVERIFY(canvasArea.height() > window->height() / 2);
    // bottom() is the last row inside the canvas, so the status bar may begin right below it but
    // must not overlap it.
    QVERIFY(statusArea.top() >= canvasArea.bottom());

    // The white starting picture fills much of the canvas area.
    int white = 0;
    // The loops run up to and including bottom() and right(), which in a QRect are the last pixels
    // inside. Only pure white counts, and a quarter of the area is enough, as the fitted picture
    // leaves margins.
    for (int y = canvasArea.top(); y <= canvasArea.bottom(); ++y)
        for (int x = canvasArea.left(); x <= canvasArea.right(); ++x)
            if (shot.pixel(x, y) == qRgb(255, 255, 255)) ++white;
    QVERIFY2(white > canvasArea.width() * canvasArea.height() / 4,
             qPrintable(QString::number(white)));

    // The status line shows its text: dark pixels on the light bar.
    int dark = 0;
    // The bar itself is light, so pixels with a grey value below 100 come from the letters. More
    // than 50 of them tell a drawn text from an empty bar.
    for (int y = statusArea.top(); y <= statusArea.bottom(); ++y)
        for (int x = statusArea.left(); x <= statusArea.right(); ++x)
            if (qGray(shot.pixel(x, y)) < 100) ++dark;
    QVERIFY2(dark > 50, qPrintable(QString::number(dark)));
}

int main(int argc, char* argv[]) {
    // Set before QApplication is created, because its constructor picks the platform. A platform
    // already named in the environment is kept, so the tests can also be watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ControllerTest test;
    // qExec() returns the number of failed tests, so the process ends with 0 only when none has
    // failed.
    return QTest::qExec(&test, argc, argv);
}

#include "controller_qtest.moc"
