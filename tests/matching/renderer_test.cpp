/*
 * Renders small synthetic canvases on worker threads and compares the resulting tiles,
 * notifications, redraws and alerts with values worked out by hand or by a sequential reference.
 * The fixture's view reports to a recording listener and to a notification centre whose posts are
 * collected under a mutex. A test sets up canvas, library and tiles in that order, then calls the
 * fixture's render, which clears the records, waits for the worker and pumps events until the
 * queued redraw arrives. Picture replacement and layer sorting are called directly, with no
 * renderer.
 */
#include "matching/CanvasMatching.h"
#include "matching/MosaicMatcher.h"
#include "matching/MosaicRenderer.h"
#include "tiles/TileTarget.h"

#include "MatchingFixtures.h"
#include "SequentialReference.h"

#include <gtest/gtest.h>

#include <bit>
#include <mutex>
#include <random>

using namespace tessora;
using namespace tessora::test;

namespace {

struct RecordingListener : TSViewListener {
    void setNeedsDisplay() override { ++redraws; }
    void showAlert(const QString& message, const QString& informativeText) override {
        alerts.push_back({message, informativeText});
    }
    int redraws = 0;
    std::vector<std::pair<QString, QString>> alerts;
};

class Render : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        // Delivers events still queued from an earlier test, so that they are not handled in the
        // middle of this one. The application object has to exist first.
        QCoreApplication::sendPostedEvents();
        view.setListener(&listener);
        for (const char* name : {"ProjectWasCanged", "WeLoadedLibrary", "ProcedureProgressStarted",
                                 "ProcedureProgressPercent", "ProcedureProgressStopped",
                                 "ProcedureRenderingEnd", "SinchronizeProjectSavedState"})
            tokens.push_back(observeNotification(
                centre, QString::fromLatin1(name), [this](const Notification& n) {
                    // The observer can run on the render's worker while the test thread reads the
                    // lists, so both sides take this mutex. Saved-state posts are merely counted,
                    // which keeps them out of the exact sequences the tests compare.
                    std::lock_guard<std::mutex> lock(mutex);
                    if (n.name == QLatin1String("ProcedureProgressPercent"))
                        percents.push_back(n.object.toFloat());
                    if (n.name != QLatin1String("SinchronizeProjectSavedState"))
                        posted.push_back(n.name);
                    else
                        ++savedStatePosts;
                }));
    }

    // A canvas of `width` x `height` showing a plain grey main image of the same pixels.
    void greyCanvas(double width, double height, int level = 128) {
        view.setDefaultSize({width, height});
        view.setImage(solidImage(int(width), int(height), grey(level)));
        // A 6 x 6 grid gives 36 samples, a factor in the scores expected below. A grey that is off
        // by d in three channels scores 36 x 3 x d x d.
        view.setScanSampleW(6);
        view.setScanSampleH(6);
        view.setKoravelDistance(0.25);
        view.setKoravelRepeat(0);
        // Rotation starts switched off. The angles are still set, so a test that only flips the
        // switch gets five trials: -30, -18, -6, 6 and 18.
        view.setUseRotationSteps(false);
        view.setRotationStartAngle(-30);
        view.setRotationStepAngle(12);
        view.setRotationStepCount(5);
    }

    void useLibrary(std::vector<std::shared_ptr<KVPicLibRec>> records) {
        library = std::make_shared<LibraryData>(std::move(records));
        view.setLibraryData(library);
    }

    // Runs one render to its end on the calling thread. The assertion inside returns from this
    // helper alone, so after a failure the calling test goes on with its own checks.
    void render(int participants = 4) {
        MosaicRenderer renderer(view, participants);
        {
            // Setting up the canvas, library or tiles may already have posted something. Clearing
            // here, before the command is given, makes the lists hold this render's posts alone.
            std::lock_guard<std::mutex> lock(mutex);
            posted.clear();
            percents.clear();
        }
        redrawsBefore = listener.redraws;
        renderer.renderAllLayersWithRotation();
        renderer.waitUntilFinished();
        // The final redraw is queued.
        ASSERT_TRUE(processEventsUntil([&] { return listener.redraws > redrawsBefore; }) ||
                    !renderStarted());
    }
    // Takes the mutex itself. As std::mutex is not recursive, a caller that already holds it would
    // deadlock.
    bool renderStarted() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(posted.begin(), posted.end(),
                         QStringLiteral("ProcedureProgressStarted")) != posted.end();
    }

    // Declared before the view and the tokens, because the view keeps its address and members are
    // destroyed in reverse order: the centre outlives both.
    NotificationCenter centre;
    TSView view{&centre};
    RecordingListener listener;
    std::shared_ptr<LibraryData> library;
    std::vector<ObserverToken> tokens;
    std::mutex mutex;
    QStringList posted;
    std::vector<float> percents;
    int savedStatePosts = 0;
    int redrawsBefore = 0;
};

// With one use per record, the first tile takes the closest grey and the later ones must make do
// with what is left. The tiles lie 100 apart and the distance limit is 0.25 x 300 = 75, so it is
// the repeat limit, not the distance rule, that forces the change of record.
TEST_F(Render, GreyCanvasUnderRepeatOneTakesEachPictureOnceInOrderOfDistance) {
    greyCanvas(300, 100);
    view.setKoravelRepeat(1);
    useLibrary({solidRecord(grey(0)), solidRecord(grey(120)), solidRecord(grey(130))});
    const auto tiles = addTiles(view, {{0, 0, 100, 100}, {100, 0, 100, 100}, {200, 0, 100, 100}});
    render();

    const qint32 records[] = {2, 1, 0};
    // Against grey 128, record 2 is off by 2: 36 x 3 x 4 = 432. Record 1 is off by 8: 36 x 3 x 64
    // = 6912. Record 0 is off by 128: 36 x 3 x 16384 = 1769472. These are whole numbers a float
    // holds exactly, so plain equality works.
    const float scores[] = {432.0f, 6912.0f, 1769472.0f};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(tiles[std::size_t(i)]->isNotEmpty());
        EXPECT_EQ(tiles[std::size_t(i)]->imageLibRecNo(), records[i]);
        EXPECT_EQ(tiles[std::size_t(i)]->koravelScore(), scores[i]);
        EXPECT_EQ(tiles[std::size_t(i)]->angle(), 0.0f);
        // The library picture loader's picture, with the record's rectangle and size.
        EXPECT_EQ(tiles[std::size_t(i)]->layerImage()->bitmap().size(), QSize(100, 100));
        EXPECT_EQ(tiles[std::size_t(i)]->imageSourceRect(), (RectD{100, 0, 1000, 900}));
        EXPECT_EQ(tiles[std::size_t(i)]->imageSourceSize(), (SizeD{1200, 900}));
        EXPECT_EQ(tiles[std::size_t(i)]->imageName(), QStringLiteral("/nonexistent/picture.jpg"));
        // The counter holds the uses left rather than those made: one was allowed and one was
        // taken.
        EXPECT_EQ((*library)[std::size_t(i)]->timesUsed(), 0);
    }

    // The command's change mark, then the worker's notifications in order; the fraction
    // is posted before each tile.
    const QStringList expected = {
        QStringLiteral("ProjectWasCanged"),         QStringLiteral("ProcedureProgressStarted"),
        QStringLiteral("ProcedureProgressPercent"), QStringLiteral("ProcedureProgressPercent"),
        QStringLiteral("ProcedureProgressPercent"), QStringLiteral("ProcedureProgressStopped"),
        QStringLiteral("ProcedureRenderingEnd"),    QStringLiteral("ProjectWasCanged")};
    EXPECT_EQ(posted, expected);
    // The fraction is tile index over tile count, so the last value for three tiles is 2/3 and 1
    // is not posted.
    EXPECT_EQ(percents, (std::vector<float>{0.0f, 1.0f / 3.0f, 2.0f / 3.0f}));
}

TEST_F(Render, DistanceRuleIsStrictOnBothAxes) {
    greyCanvas(400, 200); // D = 0.25 x 400 = 100
    useLibrary({solidRecord(grey(130)), solidRecord(grey(120))});
    const auto tiles = addTiles(view, {{0, 0, 100, 100},     // centre (50, 50)
                                       {100, 10, 100, 100},  // (150, 60): exactly D away in x
                                       {70, 60, 100, 100}}); // (120, 110): within D of both
    render();
    // Record 0, off by 2, beats record 1, off by 8, wherever it is allowed. The second tile is 100
    // away in x, which is not less than D, so it may repeat the record although y differs by just
    // 10. The third is 70 and 60 away from the first, inside D on both axes, and has to fall back
    // to record 1.
    EXPECT_EQ(tiles[0]->imageLibRecNo(), 0);
    EXPECT_EQ(tiles[1]->imageLibRecNo(), 0);
    EXPECT_EQ(tiles[2]->imageLibRecNo(), 1);
    // Repeat 0 means no limit: 1,000,000,000 uses, less those made.
    EXPECT_EQ((*library)[0]->timesUsed(), 999999998);
    EXPECT_EQ((*library)[1]->timesUsed(), 999999999);

    // With distance 0 nothing is excluded.
    view.setKoravelDistance(0);
    // Renders the same tiles again. They are filled by now but are matched afresh, so the third
    // tile can move from record 1 to record 0.
    render();
    EXPECT_EQ(tiles[2]->imageLibRecNo(), 0);
}

// Covers three settings in turn on the same two tiles. Their centres are 200 apart and D is 100,
// so the distance rule does not interfere, and the repeat limit of one makes the tiles share out
// the two equal records.
TEST_F(Render, RotationTrialsAndTies) {
    // Room around the tiles, so that no trial angle reaches beyond the main image.
    greyCanvas(400, 400);
    useLibrary({solidRecord(grey(130)), solidRecord(grey(130))});
    view.setKoravelRepeat(1);
    const auto tiles = addTiles(view, {{50, 150, 100, 100}, {250, 150, 100, 100}}, 33.0f);

    // Steps on but no steps: every tile is skipped.
    view.setUseRotationSteps(true);
    view.setRotationStepCount(0);
    render();
    for (const LayerPtr& tile : tiles) {
        EXPECT_FALSE(tile->isNotEmpty());
        EXPECT_EQ(tile->koravelScore(), TSLayer::kNoScore);
    }
    // Having no trial angles is not a refusal: the render starts and runs through, but finds no
    // candidate for a tile.
    EXPECT_TRUE(renderStarted());

    // Off: each tile is tried at its own angle and keeps it. Equal records go to the
    // lower record number first.
    view.setUseRotationSteps(false);
    render();
    EXPECT_EQ(tiles[0]->imageLibRecNo(), 0);
    EXPECT_EQ(tiles[1]->imageLibRecNo(), 1);
    EXPECT_EQ(tiles[0]->angle(), 33.0f);
    EXPECT_EQ(tiles[1]->angle(), 33.0f);

    // On: a red main image looks the same at every angle, even where a turned tile
    // reaches past it onto the red ground, so all trials tie and the first one wins.
    view.setImage(solidImage(400, 400, 0xffff0000u));
    useLibrary({solidRecord(0xfff00000u), solidRecord(0xfff00000u)});
    view.setUseRotationSteps(true);
    view.setRotationStepCount(5);
    render();
    for (const LayerPtr& tile : tiles) {
        EXPECT_EQ(tile->angle(), -30.0f);
        // Only red differs, 0xff against 0xf0, which is 15 per sample. One channel over 36 samples
        // gives 36 x 225 = 8100.
        EXPECT_EQ(tile->koravelScore(), 36.0f * 15 * 15);
    }
}

// Sees every event the main thread is about to handle while it serves the render.
class BeforeEachEvent : public QObject {
public:
    explicit BeforeEachEvent(std::function<void()> check) : check_(std::move(check)) {
        // A filter on the application object sees events before the receiving object does, so the
        // check runs between one handled event and the next.
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~BeforeEachEvent() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent*) override {
        check_();
        // False lets the event travel on to its receiver. Returning true would swallow the
        // hand-overs and the final redraw the render waits for.
        return false;
    }

private:
    std::function<void()> check_;
};

TEST_F(Render, EachTileChangesInOneHandOver) {
    // Between any two hand-overs the main thread (a redraw) sees each tile either as it
    // was or with its new picture, record, angle and score together.
    greyCanvas(800, 400);
    view.setKoravelDistance(0);
    useLibrary({solidRecord(grey(90)), solidRecord(grey(110)), solidRecord(grey(130))});
    // None of the three trial angles equals the tiles' starting angle of 5, so a changed angle is
    // a sure sign that a tile has been filled.
    view.setUseRotationSteps(true);
    view.setRotationStepCount(3); // -30, -18, -6
    std::vector<RectD> rects;
    for (int i = 0; i < 24; ++i)
        rects.push_back({40.0 + (i % 8) * 90, 60.0 + (i / 8) * 110, 60, 60});
    const auto tiles = addTiles(view, rects, 5.0f);
    int checks = 0, halfDone = 0;
    {
        BeforeEachEvent watch([&] {
            ++checks;
            for (const LayerPtr& tile : tiles) {
                const bool filled = tile->isNotEmpty();
                // The four comparisons must agree with the filled flag. Record 2, grey 130, is the
                // closest to grey 128 and is the expected winner for these tiles, so any other mix
                // counts as a half-made change.
                if (filled != (tile->koravelScore() != TSLayer::kNoScore) ||
                    filled != (tile->angle() != 5.0f) || filled != (tile->imageLibRecNo() == 2) ||
                    filled != (tile->imageName() == QStringLiteral("/nonexistent/picture.jpg")))
                    ++halfDone;
            }
        });
        render();
    }
    // Demands at least as many observed events as there are tiles. Without it, a zero count of
    // half-made changes could simply mean that the filter saw nothing.
    EXPECT_GE(checks, 24);
    EXPECT_EQ(halfDone, 0);
    for (const LayerPtr& tile : tiles) {
        ASSERT_TRUE(tile->layerImage());
        // The background mean is that of the main image under the tile as the render took
        // it, before the tile was turned to its trial angle.
        const MeanColour expected = TSLayer::calculateMeanColorOfPic(tileUnderlayImage(
            view.image(), view.defaultSize(), tile->bounds(), 5.0f, tile->layerImage(), false));
        EXPECT_EQ(tile->backgroundMeanRGBColor(), expected);
    }
}

TEST_F(Render, FillEmptyOnlyLeavesFilledTilesOutOfThePlacements) {
    greyCanvas(300, 100);
    useLibrary({solidRecord(grey(130))});
    view.setKoravelRepeat(1);
    view.setFillEmptyOnly(true);
    const auto tiles = addTiles(view, {{0, 0, 100, 100}, {100, 0, 100, 100}});
    // Marks the first tile as filled with the sole record, which may be used once. If this tile
    // counted as a placement, the record would be used up and the second tile would stay empty.
    tiles[0]->setIsNotEmpty(true);
    tiles[0]->setImageLibRecNo(0);
    render();
    EXPECT_EQ(tiles[0]->koravelScore(), TSLayer::kNoScore);
    EXPECT_EQ(tiles[1]->imageLibRecNo(), 0);
    EXPECT_EQ(tiles[1]->koravelScore(), 432.0f);
}

TEST_F(Render, StopLeavesTheTilesBeforeItFilledAndStillEnds) {
    greyCanvas(1000, 100);
    view.setKoravelDistance(0);
    useLibrary({solidRecord(grey(130))});
    std::vector<RectD> rects;
    for (int i = 0; i < 10; ++i)
        rects.push_back({100.0 * i, 0, 100, 100});
    const auto tiles = addTiles(view, rects);
    // A Stop left over from an earlier render is cleared by the command.
    view.setStopRendering(true);
    // Pressed while the third tile is worked on.
    ObserverToken stopper = observeNotification(centre, QStringLiteral("ProcedureProgressPercent"),
                                                [this](const Notification& n) {
                                                    // The fraction 0.2 is posted for index 2 of 10,
                                                    // before that tile is worked on. The tile is still
                                                    // completed, so indexes 0 to 2 end up filled and no
                                                    // fraction follows 0.2.
                                                    if (n.object.toFloat() == 0.2f)
                                                        stopRenderingAction(view);
                                                });
    render(8);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(tiles[std::size_t(i)]->isNotEmpty(), i < 3) << i;
    EXPECT_EQ(percents, (std::vector<float>{0.0f, 0.1f, 0.2f}));
    ASSERT_GE(posted.size(), 3);
    EXPECT_EQ(
        posted.mid(posted.size() - 3),
        (QStringList{QStringLiteral("ProcedureProgressStopped"),
                     QStringLiteral("ProcedureRenderingEnd"), QStringLiteral("ProjectWasCanged")}));
    // The flag stays set after the render ends; it is the next render command that clears it.
    EXPECT_TRUE(view.stopRendering());
}

TEST_F(Render, AlertsWithoutLibraryOrTiles) {
    greyCanvas(300, 100);
    MosaicRenderer renderer(view);
    renderer.renderAllLayersWithRotation();
    // Both library and tiles are absent here, and the library alert alone appears, so that check
    // comes first. The refusal is made before a worker starts, which is why the lists can be read
    // without the mutex.
    EXPECT_FALSE(renderer.isRendering());
    EXPECT_EQ(posted, QStringList{QStringLiteral("WeLoadedLibrary")});
    ASSERT_EQ(listener.alerts.size(), 1u);
    EXPECT_EQ(listener.alerts[0].first, QStringLiteral("Koravel library is not open"));
    EXPECT_EQ(listener.alerts[0].second,
              QStringLiteral("Please create new Koravel or open existed Koravel library.\n\nYou "
                             "need Koravel library to render Tessora mosaic."));

    // A library with no records is still a library, so the command gets past the first check and
    // stops at the missing tiles.
    useLibrary({});
    posted.clear();
    renderer.renderAllLayersWithRotation();
    EXPECT_FALSE(renderer.isRendering());
    EXPECT_TRUE(posted.isEmpty());
    ASSERT_EQ(listener.alerts.size(), 2u);
    EXPECT_EQ(listener.alerts[1].first, QStringLiteral("There are no layers to render"));
    EXPECT_EQ(listener.alerts[1].second,
              QStringLiteral("Please add some layers to project.\n\nIn course of the rendering "
                             "procedure the program inserts images into layers. Currently there "
                             "are no layers to insert pictures. Please use Add Layers button or "
                             "the same option at Layers menu."));

    // An empty library renders without placing anything.
    const auto tiles = addTiles(view, {{0, 0, 100, 100}});
    render();
    EXPECT_FALSE(tiles[0]->isNotEmpty());
    EXPECT_EQ(posted.back(), QStringLiteral("ProjectWasCanged"));
}

TEST_F(Render, FilledTilesAreThoseOfTheSequentialReference) {
    std::mt19937 random(99);
    std::uniform_int_distribution<int> byte(0, 255);
    view.setDefaultSize({640, 480});
    ArgbBitmap main = ArgbBitmap::create(160, 120);
    auto* words = reinterpret_cast<quint32*>(main.bits());
    // Fills the bitmap as one run of 160 x 120 words, which relies on rows without padding. Red
    // climbs in steps of 30 every 20 columns and green every 15 rows, while blue changes from
    // pixel to pixel, so neighbouring tiles and different angles give different scores.
    for (int i = 0; i < 160 * 120; ++i)
        words[i] = 0xff000000u | quint32((i % 160) / 20 * 30) << 16 |
                   quint32((i / 160) / 15 * 30) << 8 | quint32((i * 7) % 256);
    view.setImage(ImageObject(main));
    view.setScanSampleW(6);
    view.setScanSampleH(6);
    view.setKoravelDistance(0.1);
    view.setKoravelRepeat(2);
    view.setUseRotationSteps(true);
    view.setRotationStartAngle(-30);
    view.setRotationStepAngle(12);
    view.setRotationStepCount(5);
    std::vector<std::shared_ptr<KVPicLibRec>> records;
    for (int r = 0; r < 150; ++r)
        records.push_back(solidRecord(0xff000000u | quint32(byte(random)) << 16 |
                                      quint32(byte(random)) << 8 | quint32(byte(random))));
    useLibrary(records);
    // Some tiles can hang over the canvas edge: x may start at -20, or at 620 with a width of up
    // to 90 on a canvas 640 wide.
    std::uniform_real_distribution<double> px(-20, 620), py(-20, 460), side(10, 90);
    std::vector<RectD> rects;
    for (int t = 0; t < 60; ++t)
        rects.push_back({px(random), py(random), side(random), side(random)});
    const auto tiles = addTiles(view, rects);

    // Must be computed before the render, which changes the tiles and the records' use counts that
    // the reference starts from.
    const auto reference =
        sequentialReference(matchingSnapshotOf(view), *library, view.image(), tiles);
    render(8);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(tiles[i]->isNotEmpty(), reference[i].has_value());
        if (!reference[i]) continue;
        EXPECT_EQ(tiles[i]->imageLibRecNo(), reference[i]->record);
        // Comparing bit patterns asks for the identical float, with no rounding tolerance; it
        // would even tell 0 from -0.
        EXPECT_EQ(std::bit_cast<quint32>(tiles[i]->angle()),
                  std::bit_cast<quint32>(reference[i]->angle));
        EXPECT_EQ(std::bit_cast<quint32>(tiles[i]->koravelScore()),
                  std::bit_cast<quint32>(reference[i]->score));
    }
}

TEST_F(Render, ReplacePicInLayerTakesTheRecordsPictureAndNumber) {
    greyCanvas(300, 100);
    useLibrary({solidRecord(grey(0)), solidRecord(grey(200), 6, 6, QStringLiteral("/gone/b.jpg"))});
    const auto tiles = addTiles(view, {{0, 0, 100.7, 50.2}, {100, 0, 80, 60}});

    EXPECT_TRUE(replacePicInLayer(view, *tiles[0], 1, true));
    EXPECT_EQ(tiles[0]->imageLibRecNo(), 1);
    EXPECT_TRUE(tiles[0]->isNotEmpty());
    // The tile's 100.7 x 50.2 is cut down to whole pixels, not rounded, which would have given a
    // width of 101.
    EXPECT_EQ(tiles[0]->layerImage()->bitmap().size(), QSize(100, 50));
    EXPECT_EQ(tiles[0]->imageName(), QStringLiteral("/gone/b.jpg"));
    EXPECT_EQ(tiles[0]->imageSourceRect(), (RectD{100, 0, 1000, 900}));
    EXPECT_EQ(tiles[0]->layerImage()->bitmap().wordAt(50, 25), grey(200));

    // The thumbnail scaled to exactly the tile's truncated size.
    EXPECT_TRUE(replacePicInLayer(view, *tiles[1], 0, view.image(), false));
    EXPECT_EQ(tiles[1]->imageLibRecNo(), 0);
    EXPECT_EQ(tiles[1]->layerImage()->bitmap().size(), QSize(80, 60));

    // A number outside the library changes nothing.
    for (qint32 bad : {-1, 2}) {
        // With two records the valid numbers are 0 and 1, so -1 and 2 are the nearest ones
        // outside. The tile keeps record 0 from the call before.
        EXPECT_FALSE(replacePicInLayer(view, *tiles[1], bad, true));
        EXPECT_EQ(tiles[1]->imageLibRecNo(), 0);
    }
    view.setLibraryData(nullptr);
    EXPECT_FALSE(replacePicInLayer(view, *tiles[1], 0, true));
}

TEST_F(Render, SortsReorderStablyRedrawAndPostNothing) {
    greyCanvas(300, 300);
    const auto tiles =
        addTiles(view, {{0, 0, 10, 10}, {100, 0, 10, 10}, {0, 200, 10, 10}, {200, 200, 10, 10}});
    // Two equal scores show whether ties keep their order, and one tile without a score shows
    // where such tiles go.
    tiles[0]->setKoravelScore(5);
    tiles[1]->setKoravelScore(TSLayer::kNoScore);
    tiles[2]->setKoravelScore(1);
    tiles[3]->setKoravelScore(5);
    const int posts = savedStatePosts;
    posted.clear();

    const auto order = [&] {
        std::vector<TSLayer*> result;
        for (const LayerPtr& layer : view.layers())
            result.push_back(layer.get());
        return result;
    };
    int redraws = listener.redraws;
    sortAsc(view);
    // A missing score ranks above the real ones, so that tile comes last here and first in the
    // descending sort.
    EXPECT_EQ(order(), (std::vector<TSLayer*>{tiles[2].get(), tiles[0].get(), tiles[3].get(),
                                              tiles[1].get()}));
    EXPECT_GT(listener.redraws, redraws);
    sortDesc(view);
    // Tiles 0 and 3 tie at 5 and keep their order. Merely reversing the ascending result would
    // have swapped them.
    EXPECT_EQ(order(), (std::vector<TSLayer*>{tiles[1].get(), tiles[0].get(), tiles[3].get(),
                                              tiles[2].get()}));
    redraws = listener.redraws;
    sortLeftRightTopBottom(view);
    // The row at y = 200 comes before the row at y = 0, so larger y counts as higher up; within a
    // row x ascends.
    EXPECT_EQ(order(), (std::vector<TSLayer*>{tiles[2].get(), tiles[3].get(), tiles[0].get(),
                                              tiles[1].get()}));
    EXPECT_GT(listener.redraws, redraws);
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(savedStatePosts, posts);
}

} // namespace
