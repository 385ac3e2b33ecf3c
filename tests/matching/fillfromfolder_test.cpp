/*
 * Checks how a folder's pictures are handed out to the canvas's tiles, at three levels: the pure
 * plan of tile and picture indices, the listing of picture files, and whole fills on a real
 * canvas. The whole fills write small solid pictures to a temporary folder, run a FolderFill over
 * it and compare the file names the tiles then show, in list order. Most of them call the fill
 * directly on a worker thread while the test's thread handles events; the last goes through the
 * menu command with scripted alerts and panels. The fixture also counts project change
 * notifications.
 */
#include "matching/FillFromFolder.h"

#include "library/LibraryFixtures.h"
#include "MatchingFixtures.h"
#include "support/ScriptedDialogs.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessora;
using namespace tessora::test;

namespace {

// A solid picture whose colour tells which one it is.
QString writeSolidPicture(const QString& root, const QString& name, int index) {
    // The file is first written empty to get its full path, then the save below replaces it with
    // the encoded picture.
    const QString path = writeFileBelow(root, name, {});
    QImage image(16, 12, QImage::Format_RGB32);
    // Both varying channels stay within 0 to 255 for indexes 0 to 12; index 9 gives red 180 and
    // green 75.
    image.fill(qRgb(20 * index, 255 - 20 * index, 90));
    image.save(path, QFileInfo(name).suffix() == QStringLiteral("png") ? "PNG" : "JPEG");
    return path;
}

// Strips the root and the slash after it; a path outside the root stays whole, so a wrong folder
// shows up in a failed comparison.
QStringList relative(const QStringList& paths, const QString& root) {
    QStringList out;
    for (const QString& path : paths)
        out << (path.startsWith(root + u'/') ? path.mid(root.size() + 1) : path);
    return out;
}

// The sheet as the progress controller drives it, on the main thread.
struct RecordingSheet : ProgressSheet {
    void showSheet(QObject* window) override {
        ++shows;
        shownOver = window;
    }
    void showValue(double percent) override { values.push_back(percent); }
    void hideSheet() override { ++hides; }
    int shows = 0;
    int hides = 0;
    QObject* shownOver = nullptr;
    std::vector<double> values;
};

// A canvas of 800 x 600 with a grey main image, its own notification centre and a temporary folder
// for each test.
class FillFromFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        // Delivers events left over from before, so that they cannot reach this test's counts.
        QCoreApplication::sendPostedEvents();
        view.setDefaultSize({800, 600});
        view.setImage(solidImage(80, 60, grey(100)));
        tokens.push_back(observeNotification(centre, QStringLiteral("ProjectWasCanged"),
                                             [this](const Notification&) { ++changes; }));
    }

    // Tiles are 50 wide at a pitch of 60, so they never overlap: the third spans x 120 to 170
    // before the margin of 10. The list order runs from left to right.
    void tiles(int count) {
        std::vector<RectD> rects;
        for (int i = 0; i < count; ++i)
            rects.push_back({double(10 + 60 * i), 10, 50, 40});
        addTiles(view, rects);
    }

    // Five pictures, 0 to 4 in name order.
    QStringList fivePictures() {
        QStringList paths;
        for (int i = 0; i < 5; ++i)
            paths << writeSolidPicture(dir.path(), QStringLiteral("pic%1.jpg").arg(i), i);
        return paths;
    }

    // The file each tile shows, in list order ("" for a tile without one).
    QStringList shown() const {
        QStringList files;
        for (const LayerPtr& layer : view.layers())
            files << (layer->isNotEmpty()
                          ? relative({layer->imageName().value_or(QString())}, dir.path())[0]
                          : QString());
        return files;
    }

    // This thread keeps handling events while the worker fills, so work handed to it can be
    // carried out; joining at once would hold that up. The last call delivers what was posted just
    // before the worker ended, so the counts are complete when this returns.
    void run(FolderFill& fill) {
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            fill.createListAndFillLayers_thread();
            finished = true;
        });
        ASSERT_TRUE(processEventsUntil([&] { return finished.load(); }));
        worker.join();
        QCoreApplication::sendPostedEvents();
    }

    QTemporaryDir dir;
    // Members are destroyed in reverse order, so the observer tokens and the view go before the
    // centre they were made with.
    NotificationCenter centre;
    TSView view{&centre};
    std::vector<ObserverToken> tokens;
    std::atomic<int> changes{0};
};

} // namespace

// Each step pairs a tile index with a picture index. With empty-only, two pictures and tiles 1 and
// 3 filled, tile 0 takes picture 0, tile 2 takes picture 1, and tile 4 gets no step because the
// pictures have run out.
TEST(FolderFillPlan, WhichTileGetsWhichPicture) {
    struct Case {
        const char* name;
        std::vector<bool> shows;
        std::size_t pictures;
        bool emptyOnly;
        bool cycling;
        std::vector<std::pair<std::size_t, std::size_t>> steps;
    };
    const std::vector<bool> eightEmpty(8, false);
    // The last case turns cycling on with no pictures: there is nothing to start again from, so
    // the plan must be empty.
    const std::vector<Case> cases = {
        {"five pictures for eight tiles",
         eightEmpty,
         5,
         false,
         false,
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {"cycling starts again",
         eightEmpty,
         5,
         false,
         true,
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 0}, {6, 1}, {7, 2}}},
        {"a filled tile uses up no picture",
         {false, true, false, true, false},
         2,
         true,
         false,
         {{0, 0}, {2, 1}}},
        {"filled tiles are filled again without empty-only",
         {false, true, false},
         5,
         false,
         false,
         {{0, 0}, {1, 1}, {2, 2}}},
        {"no picture", eightEmpty, 0, false, true, {}},
    };
    for (const Case& c : cases) {
        std::vector<FolderFillStep> want;
        for (auto [target, picture] : c.steps)
            want.push_back({target, picture});
        EXPECT_EQ(planFolderFill(c.shows, c.pictures, c.emptyOnly, c.cycling), want) << c.name;
    }
}

// The files hold only an "x", so the listing has to go by name and not by decoding. Names starting
// with "._" and those whose last suffix is no picture type are left out, and C.tif comes after
// b.JPG, where a case-sensitive sort would put it first.
TEST_F(FillFromFolder, PicturesAreRegularFilesSortedWithoutCase) {
    const QString root = dir.path();
    for (const char* name :
         {"b.JPG", "a.png", "C.tif", "x.jpeg.txt", "._d.jpg", "noext", "sub/B2.gif", "sub/._e.png"})
        writeFileBelow(root, QString::fromLatin1(name), "x");
    // A directory with a picture's suffix must not be listed.
    QDir(root).mkpath(QStringLiteral("folder.jpg"));
    EXPECT_EQ(relative(picturesForFolderFill(root, false), root),
              names({"a.png", "b.JPG", "C.tif"}));
    // A subfolder's pictures sort among the others by their full paths.
    EXPECT_EQ(relative(picturesForFolderFill(root, true), root),
              names({"a.png", "b.JPG", "C.tif", "sub/B2.gif"}));
    EXPECT_TRUE(picturesForFolderFill(root + QStringLiteral("/none"), true).isEmpty());
}

TEST_F(FillFromFolder, TilesTakeThePicturesInOrderThenRunOutOrStartAgain) {
    tiles(8);
    fivePictures();
    RecordingSheet sheet;
    TSProgressController progress(&sheet);
    QObject window;
    FolderFill fill(view, &progress, &window, 3);
    fill.setCreateListAndFillLayers_folder(dir.path());
    run(fill);
    EXPECT_EQ(shown(),
              names({"pic0.jpg", "pic1.jpg", "pic2.jpg", "pic3.jpg", "pic4.jpg", "", "", ""}));
    EXPECT_EQ(fill.picsFromFolder().size(), 5);
    // One sheet and one change notification for the whole fill, not one for each tile.
    EXPECT_EQ(sheet.shows, 1);
    EXPECT_EQ(sheet.shownOver, &window);
    EXPECT_EQ(sheet.hides, 1);
    EXPECT_EQ(changes.load(), 1);
    // The tile's picture is the file decoded for it, with its background mean.
    const LayerPtr& first = view.layers()[0];
    EXPECT_TRUE(first->backgroundMeanRGBColor().has_value());
    EXPECT_EQ(first->imageSourceSize(), (SizeD{16, 12}));

    // The same again gives the same tiles the same pictures; with cycling 5 to 7 get 0 to 2.
    fill.setCreateListAndFillLayers_cyclingReuse(true);
    run(fill);
    EXPECT_EQ(shown(), names({"pic0.jpg", "pic1.jpg", "pic2.jpg", "pic3.jpg", "pic4.jpg",
                              "pic0.jpg", "pic1.jpg", "pic2.jpg"}));
}

TEST_F(FillFromFolder, EmptyOnlyAndSelectedOnly) {
    tiles(5);
    fivePictures();
    // The picture lies in a subfolder, which this fill does not search, so it cannot turn up among
    // the pictures handed out.
    view.layers()[1]->loadImageFromFile(
        writeSolidPicture(dir.path(), QStringLiteral("kept/k.png"), 9));
    view.setFillEmptyOnly(true);
    FolderFill fill(view, nullptr, nullptr, 2);
    fill.setCreateListAndFillLayers_folder(dir.path());
    run(fill);
    EXPECT_EQ(shown(), names({"pic0.jpg", "kept/k.png", "pic1.jpg", "pic2.jpg", "pic3.jpg"}));

    // Only the selected tiles, in list order whatever the order of selection.
    view.setFillEmptyOnly(false);
    view.addToSelection(view.layers()[4]);
    view.addToSelection(view.layers()[2]);
    fill.setCreateListAndFillLayers_selectedOnly(true);
    run(fill);
    // Tile 2 takes pic0 and tile 4 takes pic1, although tile 4 was selected first; the other three
    // keep what the first fill gave or left them.
    EXPECT_EQ(shown(), names({"pic0.jpg", "kept/k.png", "pic0.jpg", "pic2.jpg", "pic1.jpg"}));
}

TEST_F(FillFromFolder, FolderWithoutPicturesChangesNoTileButMarksTheProject) {
    tiles(2);
    writeFileBelow(dir.path(), QStringLiteral("readme.txt"), "x");
    RecordingSheet sheet;
    TSProgressController progress(&sheet);
    FolderFill fill(view, &progress);
    fill.setCreateListAndFillLayers_folder(dir.path());
    run(fill);
    EXPECT_EQ(shown(), names({"", ""}));
    EXPECT_EQ(sheet.shows, 0);
    // The notification comes even though no tile changed, while the sheet is never shown.
    EXPECT_EQ(changes.load(), 1);
}

TEST_F(FillFromFolder, CommandAsksForTilesThenForAFolderWithItsOptions) {
    ScriptedAlerts alerts;
    ScriptedPanels panels;
    FolderFill fill(view);
    fill.loadLayersFromFolderAction();
    ASSERT_EQ(alerts.shown().size(), 1);
    EXPECT_EQ(alerts.shown()[0].message, QStringLiteral("There are no layers to fill"));
    EXPECT_TRUE(alerts.shown()[0].informativeText.startsWith(
        QStringLiteral("Please add some layers to project first.\n\nWhen filling layers from "
                       "folder the program inserts images into layers.")));
    // Without tiles the command ends at the alert and no folder panel opens.
    EXPECT_TRUE(panels.shown().isEmpty());

    tiles(3);
    fivePictures();
    // The selected-only option: hidden without a selection, offered for one tile, ticked
    // for two or more. Cancel, or a path that is no folder, starts nothing.
    struct Step {
        int selected;
        bool visible;
        bool checked;
    };
    for (const Step& step : {Step{0, false, false}, Step{1, true, false}, Step{2, true, true}}) {
        view.clearSelection();
        for (int i = 0; i < step.selected; ++i)
            view.addToSelection(view.layers()[std::size_t(i)]);
        // The answer is queued before the command runs, since the panel takes it while the command
        // is under way.
        panels.cancel();
        fill.loadLayersFromFolderAction();
        const PanelRequest& request = panels.shown().last();
        EXPECT_EQ(request.kind, PanelRequest::Kind::Folder);
        ASSERT_EQ(request.checkboxes.size(), 4);
        EXPECT_EQ(request.checkboxes[0].visible, step.visible) << step.selected;
        EXPECT_EQ(request.checkboxes[0].checked, step.checked) << step.selected;
        // The boxes come in the order selected only, empty only, subfolders, cycling, as the
        // accepted panel further down shows.
        EXPECT_FALSE(request.checkboxes[2].checked);
        EXPECT_FALSE(request.checkboxes[3].checked);
    }
    panels.choose(dir.filePath(QStringLiteral("pic0.jpg")));
    fill.loadLayersFromFolderAction();
    EXPECT_FALSE(fill.isFilling());

    // OK on the folder, selected only (two selected) and cycling ticked, empty-only set.
    panels.choose({dir.path()}, {true, true, false, true});
    // The selection of two tiles left by the loop's last step still holds, so tiles 0 and 1 are
    // filled and the third stays empty. Cycling changes nothing here, with five pictures for two
    // tiles.
    fill.loadLayersFromFolderAction();
    ASSERT_TRUE(processEventsUntil([&] { return !fill.isFilling(); }));
    fill.waitUntilFinished();
    EXPECT_TRUE(view.fillEmptyOnly());
    EXPECT_TRUE(fill.createListAndFillLayers_selectedOnly());
    EXPECT_TRUE(fill.createListAndFillLayers_cyclingReuse());
    EXPECT_FALSE(fill.createListAndFillLayers_withSubdirs());
    EXPECT_EQ(shown(), names({"pic0.jpg", "pic1.jpg", ""}));
    // The cancelled panels and the refused path added no notification; the one counted belongs to
    // the accepted fill.
    EXPECT_EQ(changes.load(), 1);
}
