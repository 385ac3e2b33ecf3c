#include "canvas/TSView.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"
#include "tools/AddLayersSettings.h"
#include "tools/TSAddLayersController.h"

#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tessora;

namespace {

struct Redraws : TSViewListener {
    int whole = 0;
    void setNeedsDisplay() override { ++whole; }
};

// Keeps every value in the order received, so a test can see updates that were left out as well as
// those that came.
struct Sheet : AddLayersSheetListener {
    QStringList counts;
    std::vector<double> values;
    void countChanged(const QString& text) override { counts << text; }
    void progressValueChanged(double v) override { values.push_back(v); }
};

struct FakePreview : AddLayersPreviewLink {
    // The default centre is the middle of the fixture's 1800 x 900 canvas. The controller reads it
    // through realCenterPoint, so a test moves the rings by changing this field.
    PointD centre{900, 450};
    SizeD frame{300, 300};
    std::optional<ImageObject> picture;
    SizeD defaultSize;
    int centred = 0;
    qint32 columns = 0;
    void setPatternType(qint32) override {}
    void setCellAspectX(qint32) override {}
    void setCellAspectY(qint32) override {}
    void setColumnsCount(qint32 value) override { columns = value; }
    SizeD previewFrameSize() const override { return frame; }
    void setPreviewImage(const std::optional<ImageObject>& p) override { picture = p; }
    void setDefaultSize(SizeD size) override { defaultSize = size; }
    void placeCenterToCenter() override { ++centred; }
    PointD realCenterPoint() const override { return centre; }
};

// A 1800 x 900 canvas and the controller on a centre of their own, recording what is
// posted and on which thread.
struct Tool {
    // The order of the members matters, as they are destroyed in reverse: the observer tokens go
    // first, then the controller, and the view, the listeners and the centre that it uses go after
    // it. The defaults likewise go before the directory that holds their file.
    NotificationCenter centre;
    Redraws redraws;
    Sheet sheet;
    FakePreview preview;
    TSView view{&centre};
    std::unique_ptr<TSAddLayersController> controller;
    QStringList posted;
    // Atomic because the observer may run on the controller's worker thread.
    std::atomic<int> offMainChanges{0};
    std::vector<ObserverToken> tokens;
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;

    explicit Tool(RandomSource random = {}) {
        test::ensureApplication();
        view.setListener(&redraws);
        view.setDefaultSize({1800, 900});
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("d.ini")));
        QVariantMap registered;
        for (const AddLayersDefault& d : addLayersRegisteredDefaults())
            registered.insert(QString::fromLatin1(d.key), d.value);
        defaults->registerDefaults(registered);
        controller = std::make_unique<TSAddLayersController>(view, &centre, std::move(random));
        controller->setPreview(&preview);
        controller->setListener(&sheet);
        controller->awakeFromNib(*defaults);
        // Shuffling is switched off after the settings are loaded, so that tests can expect
        // particular tiles at the front and back of the list.
        controller->setShffleTiles(false);
        for (const char* name :
             {"AddLayersProcedureProgressStarted", "AddLayersProcedureProgressPercent",
              "AddLayersProcedureProgressStopped", "TSAddLayersEnded"})
            tokens.push_back(observeNotification(
                centre, QString::fromLatin1(name), [this](const Notification& n) {
                    // Repeats in a row are stored once. A run can report its percentage many
                    // times, and the list still compares equal to kRunNotifications.
                    if (posted.isEmpty() || posted.last() != n.name) posted << n.name;
                }));
        const std::thread::id main = std::this_thread::get_id();
        // The thread that builds the fixture counts as the main one. The observer compares the
        // thread it runs on with that one, so a change announced from a worker is counted.
        tokens.push_back(observeNotification(centre, QStringLiteral("SinchronizeProjectSavedState"),
                                             [this, main](const Notification&) {
                                                 if (std::this_thread::get_id() != main)
                                                     ++offMainChanges;
                                             }));
    }
    // Looks for the end notification anywhere in the recorded list, so a test that starts a second
    // run must clear the list first or this returns at once.
    bool waitForEnd() {
        return test::processEventsUntil(
            [this] { return posted.contains(QStringLiteral("TSAddLayersEnded")); });
    }
    std::vector<RectD> bounds() const {
        std::vector<RectD> all;
        for (const LayerPtr& layer : view.layers())
            all.push_back(layer->bounds());
        return all;
    }
};

const QStringList kRunNotifications{QStringLiteral("AddLayersProcedureProgressStarted"),
                                    QStringLiteral("AddLayersProcedureProgressPercent"),
                                    QStringLiteral("AddLayersProcedureProgressStopped"),
                                    QStringLiteral("TSAddLayersEnded")};

// Numbers counting up, the same sequence for every source made.
RandomSource countingRandom() {
    // The counter is shared because a std::function may be copied; all copies then go on with one
    // sequence instead of each starting again at 0.
    auto next = std::make_shared<int>(0);
    return [next] { return (*next)++; };
}

} // namespace

TEST(AddLayersController, ReadsEveryKeyOfTheStore) {
    Tool tool;
    AddLayersSettings expected;
    expected.shffleTiles = false; // set by the fixture after loading
    EXPECT_EQ(tool.controller->settings(), expected);
    EXPECT_EQ(tool.preview.columns, 32);

    // Every registered key is the one the sheet reads: a stored value of each changes
    // the settings.
    for (const AddLayersDefault& d : addLayersRegisteredDefaults()) {
        // A flag is inverted and a number raised by 3, so the stored value differs from the
        // registered one in either case. Removing the key afterwards brings the registered value
        // back, so each turn tests one key alone.
        SCOPED_TRACE(d.key);
        const QString key = QString::fromLatin1(d.key);
        QVariant changed;
        if (d.value.typeId() == QMetaType::Bool)
            changed = !d.value.toBool();
        else
            changed = d.value.toDouble() + 3;
        tool.defaults->setObject(key, changed);
        EXPECT_NE(readAddLayersSettings(*tool.defaults), AddLayersSettings{});
        tool.defaults->removeObjectForKey(key);
        EXPECT_EQ(readAddLayersSettings(*tool.defaults), AddLayersSettings{});
    }
    tool.controller->setPatternType(kPatternRings);
    EXPECT_FALSE(tool.controller->showPatternTypeCaption());
    tool.controller->setPatternType(kPatternSquareGrid);
    EXPECT_TRUE(tool.controller->showPatternTypeCaption());
}

TEST(AddLayersController, AddButtonLaysThePatternOnTheMainThread) {
    Tool tool;
    tool.view.addLayerAtRect({1, 2, 3, 4}, 0, false);
    // The tile added above has changed the view, so the flag is cleared here; otherwise the later
    // check would not show that the run sets it.
    tool.view.setIsModifyed(false);
    ASSERT_TRUE(tool.controller->addLayersAction());
    // The button's run is already over when the call returns, though its end notification still
    // has to be waited for.
    EXPECT_FALSE(tool.controller->isRunning());
    ASSERT_TRUE(tool.waitForEnd());
    EXPECT_EQ(tool.posted, kRunNotifications);
    // The old tile is gone; the first tile made lies at the bottom, the last on top.
    ASSERT_EQ(tool.view.layers().size(), 512u);
    // With the default 32 columns a square cell is 1800 / 32 = 56.25 wide, which gives 900 / 56.25
    // = 16 rows and 512 tiles. The last one starts at 31 * 56.25 = 1743.75 and 15 * 56.25 =
    // 843.75.
    EXPECT_EQ(tool.view.layers().back()->bounds(), (RectD{0, 0, 56.25, 56.25}));
    EXPECT_EQ(tool.view.layers().front()->bounds(), (RectD{1743.75, 843.75, 56.25, 56.25}));
    EXPECT_FALSE(tool.view.layers().front()->isNotEmpty());
    EXPECT_TRUE(tool.view.isModifyed());
    EXPECT_GE(tool.redraws.whole, 1);
    EXPECT_FALSE(tool.controller->progressVisible());

    // Kept tiles stay below the new ones; a shuffle mixes them all.
    tool.posted.clear();
    tool.controller->setAddToExisted(true);
    tool.controller->setColumnsCount(4);
    tool.controller->setShffleTiles(true);
    ASSERT_TRUE(tool.controller->addLayersAction());
    ASSERT_TRUE(tool.waitForEnd());
    // Four columns make cells of 450 and two rows, so 8 tiles join the 512. Unshuffled they would
    // fill places 0 to 7, so one that is 450 wide from place 8 on proves the mixing. That all 8
    // stay on top by chance is practically impossible.
    ASSERT_EQ(tool.view.layers().size(), 520u);
    bool mixed = false;
    for (size_t i = 8; i < 520; ++i)
        mixed = mixed || tool.view.layers()[i]->bounds().width == 450;
    EXPECT_TRUE(mixed);
}

TEST(AddLayersController, OkRunsOnAWorkerWithTheSettingsItStartedWith) {
    // The direct run gives the expected result. Both tools draw from the same counting sequence,
    // so sizes and angles agree only if the worker makes the same draws in the same order.
    Tool direct(countingRandom());
    direct.controller->setUseRandomSize(true);
    direct.controller->setUseRandomRotation(true);
    ASSERT_TRUE(direct.controller->addLayersAction());
    ASSERT_TRUE(direct.waitForEnd());

    Tool worker(countingRandom());
    worker.controller->setUseRandomSize(true);
    worker.controller->setUseRandomRotation(true);
    worker.centre.postNotification(QStringLiteral("AddLayersPanelEndedWithOK"));
    // Changes after the start do not reach the run.
    worker.controller->setColumnsCount(4);
    worker.controller->setUseRandomSize(false);
    ASSERT_TRUE(worker.waitForEnd());
    // The end notification is awaited first, then the worker itself, before its results are
    // compared.
    worker.controller->waitUntilFinished();
    EXPECT_EQ(worker.posted, kRunNotifications);
    EXPECT_EQ(worker.offMainChanges.load(), 0);
    EXPECT_EQ(worker.bounds(), direct.bounds());
    ASSERT_EQ(worker.view.layers().size(), 512u);
    for (size_t i = 0; i < 512; ++i)
        ASSERT_EQ(worker.view.layers()[i]->angle(), direct.view.layers()[i]->angle());
}

TEST(AddLayersController, RefusedSettingsChangeNothing) {
    Tool tool;
    tool.view.addLayerAtRect({1, 2, 3, 4}, 0, false);
    tool.controller->setColumnsCount(0);
    ScopedLogCapture log;
    test::ScriptedAlerts alerts;
    // One answer is queued for each of the two calls below, as each of them shows an alert.
    alerts.answer(0);
    alerts.answer(0);
    EXPECT_FALSE(tool.controller->addLayersAction());
    EXPECT_FALSE(tool.controller->addLayersWithPattern());
    EXPECT_FALSE(tool.controller->isRunning());
    const QList<AlertRequest> shown = alerts.shown();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].message, QStringLiteral("These tiles can not be added"));
    EXPECT_EQ(shown[0].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(shown[0].informativeText.contains(QStringLiteral("columns must be 1 or more")));
    EXPECT_EQ(tool.controller->settingsProblem(), shown[0].informativeText);
    // Gives a notification that was queued by mistake the chance to arrive before the list is
    // found empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(tool.posted.isEmpty());
    EXPECT_EQ(tool.view.layers().size(), 1u);
}

TEST(AddLayersController, RingsGoAroundThePreviewsCentre) {
    Tool tool;
    tool.controller->setPatternType(kPatternRings);
    tool.preview.centre = {300, 200};
    ASSERT_TRUE(tool.controller->addLayersAction());
    ASSERT_TRUE(tool.waitForEnd());
    ASSERT_FALSE(tool.view.layers().empty());
    // The first tile made lies at the bottom, and for rings it sits on the centre: half of 56.25
    // is 28.125, so it starts at (271.875, 171.875). The count must come from the same canvas and
    // centre as the run.
    EXPECT_EQ(tool.view.layers().back()->bounds(), rectCenteredAt(300, 200, 56.25, 56.25));
    EXPECT_EQ(qint64(tool.view.layers().size()),
              patternTileCount(tool.controller->settings(), {1800, 900}, {300, 200}));
}

TEST(AddLayersController, PreviewPictureCountAndProgressBar) {
    Tool tool;
    ArgbBitmap red = ArgbBitmap::create(180, 90);
    {
        // The painter lives in a block of its own so that it has finished with the bitmap before
        // the bitmap is handed to the view.
        QPainter painter(red.paintDevice());
        painter.fillRect(QRect(0, 0, 180, 90), Qt::red);
    }
    ASSERT_TRUE(tool.view.openMainImage(ImageObject(red), QStringLiteral("red")));
    tool.centre.postNotification(QStringLiteral("AddLayersPanelActivated"));
    ASSERT_TRUE(tool.preview.picture);
    // The 180 x 90 picture is enlarged to the preview's width of 300 and keeps its aspect, so its
    // height is 150. The canvas size passed on stays 1800 x 900 and does not follow the picture.
    EXPECT_EQ(tool.preview.picture->bitmap().size(), QSize(300, 150));
    EXPECT_EQ(tool.preview.picture->bitmap().qImage().pixel(150, 75), qRgb(255, 0, 0));
    EXPECT_EQ(tool.preview.defaultSize, (SizeD{1800, 900}));
    EXPECT_EQ(tool.preview.centred, 1);

    tool.centre.postNotification(QStringLiteral("RefreshWouldBeCellsCounter"), QVariant(47));
    EXPECT_EQ(tool.controller->wouldBeCountInt(), 47);
    EXPECT_EQ(tool.controller->wouldBeCountString(), QStringLiteral("47 tiles"));
    EXPECT_EQ(tool.sheet.counts.last(), QStringLiteral("47 tiles"));

    // The bar moves only by more than one percent at a time.
    tool.controller->longProcedureStarted();
    for (const float f : {0.005f, 0.02f, 0.025f, 0.04f, 1.0f})
        tool.controller->updateProgress(f);
    // The start reports 0. Then 0.005 is too close to 0 and 0.025 too close to 0.02, so both are
    // left out. The expected values widen a float before multiplying because 0.02f is not exactly
    // 0.02. Reaching 100 does not hide the bar.
    EXPECT_EQ(tool.sheet.values,
              (std::vector<double>{0, double(0.02f) * 100, double(0.04f) * 100, 100}));
    EXPECT_TRUE(tool.controller->progressVisible());
}

TEST(AddLayersController, QuickFillsKeepTheTilesThere) {
    Tool tool;
    tool.view.addLayerAtRect({1, 2, 3, 4}, 0, false);
    tool.controller->addLayers();
    // The quick fill puts 900 tiles above the one already there, which stays at the back, and the
    // slices add 20 more on top. Each fill asks for one redraw and posts none of the run's
    // notifications.
    EXPECT_EQ(tool.view.layers().size(), 901u);
    EXPECT_EQ(tool.view.layers().back()->bounds(), (RectD{1, 2, 3, 4}));
    tool.controller->addHSliceLayers();
    EXPECT_EQ(tool.view.layers().size(), 921u);
    EXPECT_EQ(tool.view.layers().front()->bounds().height, 720);
    EXPECT_EQ(tool.redraws.whole, 2);
    EXPECT_TRUE(tool.posted.isEmpty());
}
