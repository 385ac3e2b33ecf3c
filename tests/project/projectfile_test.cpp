/*
 * Runs ProjectFile against a real canvas: one Project saves to a temporary folder, and usually a
 * second one opens the result. The file is a little-endian version number, a settings record and
 * an image record, then, if there are tiles, their count and one record per tile. Opening has two
 * stages: openProjFromPath accepts or refuses the path, and waitForOpening must return before the
 * canvas is examined. A damaged file is thus reported by an alert although the open was accepted.
 * Alerts and panels are scripted, and the tests count what was shown.
 */
#include "canvas/TSProgressController.h"
#include "canvas/TSView.h"
#include "library/KVPicLibRec.h"
#include "library/LibraryFile.h"
#include "pictures/BitmapConversions.h"
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RecordContainer.h"
#include "project/ProjectFile.h"
#include "project/TSProjectSettings.h"
#include "support/KeptInputs.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <unistd.h>

using namespace tessora;

namespace {

// Names are matched as text, so the spelling must be exactly that of the poster. The sequences
// compared in the tests hold these five and leave out other notifications.
const char* const kWatched[] = {"TSProjectLoading", "SyncronizeTSControls",
                                "needToDisplayProjectName", "ProjectWasSaved",
                                "SinchronizeProjectSavedState"};

// The window around a canvas, as the project file sees it.
struct Window : ProjectWindow {
    QStringList titles;
    // Keeps the whole history and not just the last state, because hiding first and showing
    // afterwards is what the tests compare.
    std::vector<bool> hidden;
    int zooms = 0;
    // Runs inside setWindowTitle, after the title is recorded, so a test can act in the middle of
    // an opening. Empty unless a test sets it.
    std::function<void()> onTitle;
    void setWindowTitle(const QString& title) override {
        titles << title;
        if (onTitle) onTitle();
    }
    void setCanvasHidden(bool h) override { hidden.push_back(h); }
    void zoomToFit() override { ++zooms; }
};

// `shows` counts how often the sheet came up, while `up` is its present state: a sheet that was
// shown once and closed has 1 and false.
struct CountingSheet : ProgressSheet {
    int shows = 0;
    std::vector<double> values;
    bool up = false;
    void showSheet(QObject*) override {
        ++shows;
        up = true;
    }
    void showValue(double v) override { values.push_back(v); }
    void hideSheet() override { up = false; }
};

// A canvas on its own notification centre, with its project file, progress sheet and
// window; the document-state notifications are recorded with their objects.
struct Project {
    // The order of the members matters, as they are built from the top down and destroyed from the
    // bottom up. The view needs the centre, and the file needs the view, progress and window. The
    // tokens go before the lists their callbacks fill and before the centre.
    NotificationCenter centre;
    QStringList posted;
    QList<QVariant> objects;
    std::vector<ObserverToken> tokens;
    TSView view{&centre};
    CountingSheet sheet;
    TSProgressController progress{&sheet};
    Window window;
    ProjectFile file{view, &progress, &window};

    // The callbacks hold `this`, so a Project must stay where it was built and not be copied or
    // moved.
    Project() {
        for (const char* name : kWatched)
            tokens.push_back(observeNotification(centre, QString::fromLatin1(name),
                                                 [this](const Notification& n) {
                                                     // Both lists grow together, so objects.at(i) belongs
                                                     // to posted.at(i). A test that clears one and then
                                                     // uses both must clear the other too.
                                                     posted << n.name;
                                                     objects << n.object;
                                                 }));
    }
    // True means that the path was accepted and the opening has ended, not that the project was
    // loaded. For a damaged file it is true as well, and the alerts tell the difference.
    bool open(const QString& path) {
        if (!file.openProjFromPath(path)) return false;
        file.waitForOpening();
        return true;
    }
};

QImage gradient(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // Integer division keeps the parts below 255: with a width of 8 the last column has red 7 *
    // 255 / 8 = 223. A 1 by 1 picture is the single colour 0, 0, 90. The pixels are opaque, so
    // premultiplying does not alter them.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 90));
    return image;
}

ImageObject picture(int w, int h) {
    return ImageObject(argbBitmapRep(gradient(w, h)));
}

// A canvas with a main image, settings off their defaults and `tiles` small tiles.
void fill(TSView& view, int tiles, QSize pictureSize = QSize(4, 3)) {
    // The shape of this image sets the canvas size the tests expect: 8 by 6 with a width of 1800
    // gives a height of 1800 * 6 / 8 = 1350.
    view.openMainImage(picture(8, 6), QStringLiteral("/Pictures/main.png"));
    view.setDrawBackground(true);
    view.setDrawShadow(true);
    view.setBorderSize({1, 2, 3, 4});
    view.setBorderColor({1, 1, 0, 1});
    view.setDrawBorders(true);
    view.setUseBlending(true);
    view.setBlendingPercent(0.31);
    view.setUseCorrection(false);
    view.setCorrectionPercent(0.25);
    view.setShadowBlurRadius(5);
    view.setShadowOffsetX(1);
    view.setShadowOffsetY(-1);
    // Each tile gets its own x and its own image name, so a changed order shows in the
    // comparisons.
    for (int i = 0; i < tiles; ++i) {
        // Added on top, so the last added is index 0.
        LayerPtr tile = view.addLayerAtRect({10.0 * i, 20, 30, 40}, i, false);
        tile->setLayerImage(picture(pictureSize.width(), pictureSize.height()));
        tile->setImageName(QStringLiteral("/Pictures/Trip/img%1.jpg").arg(i));
    }
}

// Fixes the byte order whatever the machine's own is: 1000 is 0x3E8 and becomes E8 03 00 00.
QByteArray int32(qint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

// A record is the archive's length as an int32, without the four bytes of the length itself,
// followed by the archive.
QByteArray record(const QByteArray& archive) {
    return int32(qint32(archive.size())) + archive;
}

// What the open project is, to tell that a failed open left it alone.
struct Snapshot {
    // Addresses, not contents: tiles that were rebuilt with the same values still count as a
    // change. They are compared and not followed.
    std::vector<const TSLayer*> tiles;
    QString name;
    SizeD size;
    std::optional<QByteArray> image;
    bool modified;
    explicit Snapshot(const TSView& v)
        : name(v.projectName()), size(v.defaultSize()), image(v.backUpImageData()),
          modified(v.isModifyed()) {
        for (const LayerPtr& l : v.layers())
            tiles.push_back(l.get());
    }
    bool operator==(const Snapshot&) const = default;
};

class ProjectFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(dir.isValid());
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    // The list of shown alerts grows through the whole test, so a check inside a loop has to
    // compare with the count taken before the step.
    test::ScriptedAlerts alerts;
    test::ScriptedPanels panels;
};

TEST_F(ProjectFileTest, AProjectWithoutTilesEndsAfterTheImageRecord) {
    Project p;
    fill(p.view, 0);
    const QString file = path(QStringLiteral("empty.tsproj"));
    ASSERT_TRUE(p.file.saveProjToPath(file));
    const QByteArray bytes = test::fileBytes(file);
    test::keepTestOutput(QStringLiteral("no-tiles.tsproj"), bytes);

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Looks at the raw bytes without moving the buffer, so a wrong byte order cannot hide behind a
    // reader that makes the same mistake. The reads after it each move on by one item and so
    // follow the layout.
    EXPECT_EQ(bytes.left(4), QByteArray("\xE8\x03\x00\x00", 4));
    EXPECT_EQ(readInt32FromHandle(buffer), 1000);
    const auto settings = readArchivedRecordOf<TSProjectSettings>(buffer);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->backgroundColor, Colour::white());
    EXPECT_EQ(settings->defaultSize, (SizeD{1800, 1350}));
    EXPECT_EQ(settings->borderColor, (Colour{1, 1, 0, 1}));
    EXPECT_FALSE(settings->libraryName);
    EXPECT_EQ(readArchivedDataRecord(buffer), p.view.backUpImageData());
    // Without tiles not even a count of 0 follows, so the end of the file at this place is a valid
    // project and not a damaged one.
    EXPECT_TRUE(buffer.atEnd());

    Project q;
    ASSERT_TRUE(q.open(file));
    EXPECT_TRUE(q.view.layers().empty());
    EXPECT_EQ(q.view.projectName(), file);
    // Equal bytes, not just an equal picture: the image data is carried over without being encoded
    // again.
    EXPECT_EQ(q.view.backUpImageData(), p.view.backUpImageData());
    ASSERT_TRUE(q.view.image());
    EXPECT_EQ(q.view.image()->bitmap().width(), 8);
    EXPECT_EQ(alerts.shown().size(), 0);
}

TEST_F(ProjectFileTest, TilesKeepTheirOrderAndSettingsComeBack) {
    Project p;
    fill(p.view, 3);
    const QString file = path(QStringLiteral("three.tsproj"));
    ASSERT_TRUE(p.file.saveProjToPath(file));
    test::keepTestOutputFile(QStringLiteral("three-tiles.tsproj"), file);

    QFile handle(file);
    ASSERT_TRUE(handle.open(QIODevice::ReadOnly));
    // Steps over the version, the settings and the image to reach the tile count.
    readInt32FromHandle(handle);
    readArchivedRecordBytes(handle);
    readArchivedRecordBytes(handle);
    EXPECT_EQ(readInt32FromHandle(handle), 3);
    for (int i = 0; i < 3; ++i) {
        const auto tile = readArchivedRecordOf<TSLayer>(handle);
        ASSERT_TRUE(tile);
        // The file holds the tiles in the order of the view's list, starting at index 0. Of three
        // tiles, the one added last, with x = 20, comes first.
        EXPECT_EQ(tile->bounds(), p.view.layers()[i]->bounds());
    }
    EXPECT_TRUE(handle.atEnd());

    Project q;
    // Set to the opposite of the saved value, so the false found below must come from the file.
    q.view.setUseCorrection(true);
    const double stampBefore = q.view.previewTimeStamp();
    ASSERT_TRUE(q.open(file));
    ASSERT_EQ(q.view.layers().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(q.view.layers()[i]->bounds(), p.view.layers()[i]->bounds());
        EXPECT_EQ(q.view.layers()[i]->imageName(), p.view.layers()[i]->imageName());
        // The owner must be the canvas that opened the file, not the one that saved it.
        EXPECT_EQ(q.view.layers()[i]->ownerView(), &q.view);
    }
    EXPECT_TRUE(q.view.drawBackground());
    EXPECT_EQ(q.view.defaultSize(), (SizeD{1800, 1350}));
    EXPECT_EQ(q.view.borderSize(), (RectD{1, 2, 3, 4}));
    EXPECT_EQ(q.view.borderColor(), (Colour{1, 1, 0, 1}));
    EXPECT_TRUE(q.view.useBlending());
    // This is the float nearest to 0.31 written as a double, as the saved value passes through a
    // float. The 0.25 of the correction is exact in binary and comes back unchanged.
    EXPECT_EQ(q.view.blendingPercent(), 0.3100000023841858);
    EXPECT_FALSE(q.view.useCorrection());
    EXPECT_EQ(q.view.correctionPercent(), 0.25);
    EXPECT_EQ(q.view.shadowBlurRadius(), 5);
    EXPECT_EQ(q.view.shadowOffsetY(), -1);
    EXPECT_GT(q.view.previewTimeStamp(), stampBefore);
    // Loading changes the tiles and settings of the canvas, yet the result must count as
    // unmodified.
    EXPECT_FALSE(q.view.isModifyed());
    // Hidden while the tiles arrive, shown again after the zoom to fit.
    EXPECT_EQ(q.window.hidden, (std::vector<bool>{true, false}));
    EXPECT_EQ(q.window.zooms, 1);
    EXPECT_EQ(q.window.titles, QStringList{QStringLiteral("Opening three project...")});
    EXPECT_EQ(q.sheet.shows, 1);
    EXPECT_FALSE(q.sheet.up);
}

// Covers what the single checks miss: a reversed tile order or an image encoded anew would change
// the bytes. Rounding 0.31 to a float does no harm, since rounding it a second time gives the same
// float.
TEST_F(ProjectFileTest, SavedReopenedAndSavedAgainIsByteIdentical) {
    Project p;
    fill(p.view, 4);
    const QString first = path(QStringLiteral("first.tsproj"));
    ASSERT_TRUE(p.file.saveProjToPath(first));

    Project q;
    ASSERT_TRUE(q.open(first));
    const QString second = path(QStringLiteral("second.tsproj"));
    ASSERT_TRUE(q.file.saveProjToPath(second));
    EXPECT_EQ(test::fileBytes(first), test::fileBytes(second));
}

TEST_F(ProjectFileTest, SavingAndOpeningPostTheirSequencesAndClearTheModifiedMark) {
    Project p;
    fill(p.view, 1);
    p.view.setIsModifyed(true);
    const QString file = path(QStringLiteral("seq.tsproj"));
    // Filling the canvas and marking it may post as well, so both lists start empty right before
    // the save.
    p.posted.clear();
    p.objects.clear();
    ASSERT_TRUE(p.file.saveProjToPath(file));
    EXPECT_EQ(p.posted, (QStringList{QStringLiteral("TSProjectLoading"),
                                     QStringLiteral("needToDisplayProjectName"),
                                     QStringLiteral("ProjectWasSaved"),
                                     QStringLiteral("SinchronizeProjectSavedState")}));
    EXPECT_EQ(p.objects.first().toString(), file);
    EXPECT_FALSE(p.view.isModifyed());
    EXPECT_EQ(p.view.projectName(), file);

    Project q;
    q.view.setIsModifyed(true);
    ASSERT_TRUE(q.open(file));
    // The tile list is emptied first (which reports the edit), then the reading's own.
    EXPECT_EQ(
        q.posted,
        (QStringList{QStringLiteral("SinchronizeProjectSavedState"),
                     QStringLiteral("TSProjectLoading"), QStringLiteral("SyncronizeTSControls"),
                     QStringLiteral("needToDisplayProjectName"), QStringLiteral("ProjectWasSaved"),
                     QStringLiteral("SinchronizeProjectSavedState")}));
    // The path comes with TSProjectLoading, which is the second entry here and was the first when
    // saving.
    EXPECT_EQ(q.objects.at(1).toString(), file);
    EXPECT_FALSE(q.view.isModifyed());
}

TEST_F(ProjectFileTest, AProjectWithoutMainImageKeepsTheCanvasImage) {
    Project p;
    p.view.removeMainImage();
    p.view.addLayerAtRect({0, 0, 10, 10}, 0, false);
    const QString file = path(QStringLiteral("noimage.tsproj"));
    ASSERT_TRUE(p.file.saveProjToPath(file));
    QFile handle(file);
    ASSERT_TRUE(handle.open(QIODevice::ReadOnly));
    readInt32FromHandle(handle);
    readArchivedRecordBytes(handle);
    const auto image = readArchivedRecordBytes(handle);
    ASSERT_TRUE(image);
    // The image record is present even without an image and holds an archive with a nil root, so
    // the tile count keeps its place after two records.
    EXPECT_TRUE(KeyedUnarchiver::rootIsNil(*image));

    Project q;
    fill(q.view, 0);
    const auto kept = q.view.backUpImageData();
    ASSERT_TRUE(q.open(file));
    // A nil image means that the canvas keeps its own, while tiles and settings are replaced. The
    // size below is therefore the project's 1800 by 1800, not the 1800 by 1350 that matches the
    // kept image.
    EXPECT_EQ(q.view.backUpImageData(), kept);
    EXPECT_TRUE(q.view.image());
    EXPECT_EQ(q.view.layers().size(), 1u);
    EXPECT_EQ(q.view.defaultSize(), (SizeD{1800, 1800}));
}

TEST_F(ProjectFileTest, TheLibraryNamedInTheProjectIsReopenedOrTheOpenOneClosed) {
    const QString library = path(QStringLiteral("pics.tslib"));
    auto rec = std::make_shared<KVPicLibRec>();
    rec->setScanData(QByteArray(4 * 6 * 6, '\x40'));
    rec->setPicName(QStringLiteral("/Pictures/a.jpg"));
    ASSERT_TRUE(saveLibraryToNewName(library, {rec}, 1, 1, 6, 6));

    Project p;
    fill(p.view, 1);
    // Opened before the first save and closed before the second, so that one file names the
    // library and the other names none.
    ASSERT_TRUE(p.view.openLibFromPath(library, false));
    const QString with = path(QStringLiteral("with.tsproj"));
    ASSERT_TRUE(p.file.saveProjToPath(with));
    p.view.closeLibrary();
    const QString without = path(QStringLiteral("without.tsproj"));
    ASSERT_TRUE(p.file.saveProjToPath(without));

    Project q;
    ASSERT_TRUE(q.open(with));
    EXPECT_EQ(q.view.libraryName(), library);
    ASSERT_TRUE(q.view.libraryData());
    EXPECT_EQ(q.view.libraryData()->size(), 1u);
    // Must be opened on the same canvas, after the first file: only with a library open can the
    // test show that it gets closed.
    ASSERT_TRUE(q.open(without));
    EXPECT_FALSE(q.view.libraryData());
    EXPECT_TRUE(q.view.libraryName().isEmpty());
}

TEST_F(ProjectFileTest, EveryTruncationLeavesTheOpenProjectAsItWas) {
    Project p;
    // Tiny pictures keep the file short, as the loop below opens it about once for each of its
    // bytes.
    fill(p.view, 2, QSize(1, 1));
    const QString file = path(QStringLiteral("whole.tsproj"));
    ASSERT_TRUE(p.file.saveProjToPath(file));
    const QByteArray whole = test::fileBytes(file);
    // The one cut that is itself a whole project: the end of the image record.
    QBuffer buffer;
    buffer.setData(whole);
    buffer.open(QIODevice::ReadOnly);
    readInt32FromHandle(buffer);
    readArchivedRecordBytes(buffer);
    readArchivedRecordBytes(buffer);
    // Reading the version and two records leaves the position right after the image record, where
    // a project without tiles ends.
    const qint64 tileLess = buffer.pos();

    Project q;
    fill(q.view, 1);
    q.view.setProjectName(QStringLiteral("/Projects/open.tsproj"));
    q.view.setIsModifyed(true);
    // Taken after the name and the mark are set, so a refused opening that lost either of them
    // would be noticed.
    const Snapshot before(q.view);
    const QString cutFile = path(QStringLiteral("cut.tsproj"));
    ScopedLogCapture log;
    int refused = 0;
    for (qint64 cut = 0; cut < whole.size(); ++cut) {
        if (cut == tileLess) continue;
        ASSERT_TRUE(test::writeFileBytes(cutFile, whole.left(cut)));
        ASSERT_TRUE(q.open(cutFile));
        // A fatal check, so the loop stops at the first bad cut and names it instead of failing
        // again for the cuts that follow.
        ASSERT_TRUE(Snapshot(q.view) == before) << "cut at " << cut;
        ++refused;
    }
    // One alert for each refused cut, no more and no fewer. The cuts run from 0 to one less than
    // the size and one is skipped, which makes the file's size minus one.
    EXPECT_EQ(alerts.shown().size(), refused);
    EXPECT_TRUE(alerts.shown().first().informativeText.contains(QStringLiteral("damaged")));
    EXPECT_FALSE(q.sheet.up);

    // Comes last because this cut does open, and so replaces the project that the snapshot
    // describes.
    ASSERT_TRUE(test::writeFileBytes(cutFile, whole.left(tileLess)));
    ASSERT_TRUE(q.open(cutFile));
    EXPECT_TRUE(q.view.layers().empty());
    EXPECT_EQ(q.view.projectName(), cutFile);
}

TEST_F(ProjectFileTest, DamagedRecordsAreRefusedWithTheirReason) {
    TSProjectSettings settings;
    const QByteArray settingsRecord = record(KeyedArchiver::archivedDataWithRootObject(settings));
    // A nil image is valid, so rows that use it fail because of their other record.
    const QByteArray nilImage = record(KeyedArchiver::archivedDataWithNilRoot());
    TSLayer tile;
    tile.setBounds({0, 0, 5, 5});
    const QByteArray tileRecord = record(KeyedArchiver::archivedDataWithRootObject(tile));
    TSProjectSettings huge;
    // A finite number, so a test for infinity or NaN would not catch it; the size needs a limit as
    // well.
    huge.defaultSize = {1800, 1e300};
    TSProjectSettings notANumber;
    // Comparisons with NaN are false, so a check that merely asks whether a value is too small or
    // too large would let it through.
    notANumber.shadowOffsetX = std::nan("");
    // Everything before the tile count, in good order. Rows that start with it can fail only in
    // the count or in the tiles.
    const QByteArray head = int32(1000) + settingsRecord + nilImage;
    struct Row {
        const char* what;
        QByteArray bytes;
        const char* reason;
    };
    // Each row has one fault and a part of the text its alert must hold, so a refusal for another
    // reason fails the test. The tile number counts from 1, and bytes follow the length -5 so that
    // the length is at fault and not the end of the file.
    const Row rows[] = {
        {"a tile where the settings belong", int32(1000) + tileRecord + nilImage,
         "holds no project settings"},
        {"absurd canvas size",
         int32(1000) + record(KeyedArchiver::archivedDataWithRootObject(huge)) + nilImage,
         "impossible values"},
        {"a shadow that is no number",
         int32(1000) + record(KeyedArchiver::archivedDataWithRootObject(notANumber)) + nilImage,
         "impossible values"},
        {"a colour where the image belongs",
         int32(1000) + settingsRecord +
             record(KeyedArchiver::archivedDataWithRootColour(Colour::black())),
         "holds no picture data"},
        {"image bytes that are no picture",
         int32(1000) + settingsRecord +
             record(KeyedArchiver::archivedDataWithRootData(QByteArray("II*\0junk", 8))),
         "could not be decoded"},
        {"a negative tile count", head + int32(-1), "negative"},
        {"more tiles than the file can hold", head + int32(1 << 30) + tileRecord,
         "can hold at most"},
        {"settings where a tile belongs", head + int32(2) + tileRecord + settingsRecord,
         "tile 2 of 2 holds no tile"},
        {"a negative record length", head + int32(1) + int32(-5) + QByteArray(8, '\0'),
         "has the length -5"},
        {"a record longer than the file", head + int32(1) + int32(1000) + QByteArray(10, 'x'),
         "claims 1000 bytes"},
    };
    // One canvas serves all rows, so damage done by any of them would also show in the rows after
    // it.
    Project q;
    fill(q.view, 2);
    const Snapshot before(q.view);
    const QString file = path(QStringLiteral("bad.tsproj"));
    ScopedLogCapture log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(test::writeFileBytes(file, row.bytes));
        const qsizetype shown = alerts.shown().size();
        ASSERT_TRUE(q.open(file));
        ASSERT_EQ(alerts.shown().size(), shown + 1);
        EXPECT_TRUE(alerts.shown().last().informativeText.contains(QString::fromUtf8(row.reason)))
            << alerts.shown().last().informativeText.toStdString();
        EXPECT_TRUE(Snapshot(q.view) == before);
        // The title set for the opening is given back to the open project.
        EXPECT_EQ(q.posted.last(), QStringLiteral("needToDisplayProjectName"));
    }

    // Any version number is accepted, and bytes after the last tile are not read.
    ASSERT_TRUE(test::writeFileBytes(file, int32(7) + settingsRecord + nilImage + int32(1) +
                                               tileRecord + QByteArray("trailing")));
    ASSERT_TRUE(q.open(file));
    EXPECT_EQ(q.view.layers().size(), 1u);
    // Still one alert per row: the last file opened without any.
    EXPECT_EQ(alerts.shown().size(), std::size(rows));
}

TEST_F(ProjectFileTest, MissingPathsAndFoldersAreRefused) {
    Project q;
    ScopedLogCapture log;
    // Called directly, as nothing is to be awaited: these paths are refused before an opening
    // starts, so the call returns false and no progress sheet appears.
    EXPECT_FALSE(q.file.openProjFromPath(path(QStringLiteral("nothing.tsproj"))));
    EXPECT_FALSE(q.file.openProjFromPath(dir.path()));
    EXPECT_FALSE(q.file.isOpening());
    ASSERT_EQ(alerts.shown().size(), 2);
    EXPECT_TRUE(alerts.shown().at(0).informativeText.contains(QStringLiteral("no file")));
    EXPECT_TRUE(alerts.shown().at(1).informativeText.contains(QStringLiteral("folder")));
    EXPECT_EQ(q.sheet.shows, 0);
}

TEST_F(ProjectFileTest, FifosAreRefusedWithoutWaitingForAWriter) {
    Project q;
    fill(q.view, 2);
    const Snapshot before(q.view);
    const QString fifo = path(QStringLiteral("pipe.tsproj"));
    // Opening a pipe for reading normally blocks until somebody writes, which would hang the test.
    // The link to it is tried too, so the check must look at what the name leads to.
    ASSERT_TRUE(test::makeFifoAndLink(fifo));
    ScopedLogCapture log;
    for (const QString& name : {fifo, fifo + QStringLiteral("-link")}) {
        SCOPED_TRACE(name.toStdString());
        const qsizetype shown = alerts.shown().size();
        // Unlike a folder, the pipe is accepted as a path and refused during the opening, so the
        // result is true and the alert carries the reason.
        ASSERT_TRUE(q.open(name));
        ASSERT_EQ(alerts.shown().size(), shown + 1);
        EXPECT_TRUE(
            alerts.shown().last().informativeText.contains(QStringLiteral("no regular file")));
        EXPECT_TRUE(Snapshot(q.view) == before);
    }
}

TEST_F(ProjectFileTest, AFailedWriteKeepsTheOldFileTheNameAndTheMark) {
    Project p;
    // The pictures are large enough to take the project past the 4096 bytes allowed below, so the
    // save breaks off while writing.
    fill(p.view, 3, QSize(40, 40));
    const QString target = path(QStringLiteral("kept.tsproj"));
    const QByteArray old("the previous project");
    ASSERT_TRUE(test::writeFileBytes(target, old));
    p.view.setProjectName(QStringLiteral("/Projects/old.tsproj"));
    p.view.setIsModifyed(true);
    ScopedLogCapture log;

    // A file system that refuses to let the file grow past 4 KB, as a full disk does.
    {
        const test::ScopedFileSizeLimit limit(4096);
        // Without a working limit the save would succeed and replace the old file, and the checks
        // below would mislead.
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(p.file.saveProjToPath(target));
    }

    // A folder in the way of the file, and a folder that is a plain file.
    EXPECT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.tsproj")));
    EXPECT_FALSE(p.file.saveProjToPath(path(QStringLiteral("folder.tsproj"))));
    EXPECT_FALSE(p.file.saveProjToPath(path(QStringLiteral("kept.tsproj/inside.tsproj"))));

    // A folder without write permission (root writes anyway, so only for other users).
    int expectedAlerts = 3;
    if (geteuid() != 0) {
        const QString locked = path(QStringLiteral("locked"));
        ASSERT_TRUE(QDir().mkdir(locked));
        // Reading and entering stay allowed, writing does not, so no file can be created in the
        // folder.
        ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        EXPECT_FALSE(p.file.saveProjToPath(locked + QStringLiteral("/p.tsproj")));
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ++expectedAlerts;
    }

    // The old bytes survive all the failed saves, so the target may be replaced only once the new
    // project is complete.
    EXPECT_EQ(test::fileBytes(target), old);
    EXPECT_EQ(p.view.projectName(), QStringLiteral("/Projects/old.tsproj"));
    EXPECT_TRUE(p.view.isModifyed());
    EXPECT_TRUE(p.posted.isEmpty() || !p.posted.contains(QStringLiteral("ProjectWasSaved")));
    // One alert for each failed save: three, or four when the locked folder was tried too.
    EXPECT_EQ(alerts.shown().size(), expectedAlerts);
    EXPECT_EQ(alerts.shown().first().message, QStringLiteral("Can not save the project"));
    // No temporary file is left behind.
    QStringList left = QDir(dir.path()).entryList(QDir::Files);
    // Only files are listed, so the folders made above do not count.
    EXPECT_EQ(left, QStringList{QStringLiteral("kept.tsproj")});
}

TEST_F(ProjectFileTest, StoppingAnOpeningLeavesAnEmptyUnnamedCanvas) {
    Project p;
    fill(p.view, 20, QSize(1, 1));
    const QString file = path(QStringLiteral("stop.tsproj"));
    ASSERT_TRUE(p.file.saveProjToPath(file));

    Project q;
    fill(q.view, 2);
    // Gives the canvas a name, so that the empty name found below is an effect of the stop.
    q.view.setProjectName(QStringLiteral("/Projects/open.tsproj"));
    // The stop action arrives while the file is read (the title is set as reading starts).
    q.window.onTitle = [&] { q.view.setStopRendering(true); };
    q.posted.clear();
    ASSERT_TRUE(q.open(file));
    // A stop is not treated like a damaged file: the former project does not come back, and its
    // tiles, image and name are gone.
    EXPECT_TRUE(q.view.layers().empty());
    EXPECT_FALSE(q.view.image());
    EXPECT_TRUE(q.view.projectName().isEmpty());
    EXPECT_FALSE(q.view.isModifyed());
    // An opening hides the canvas, and a stop must show it again as well.
    EXPECT_EQ(q.window.hidden.back(), false);
    EXPECT_EQ(
        q.posted.mid(q.posted.size() - 3),
        (QStringList{QStringLiteral("ProjectWasSaved"), QStringLiteral("needToDisplayProjectName"),
                     QStringLiteral("SinchronizeProjectSavedState")}));
    EXPECT_FALSE(q.sheet.up);
}

TEST_F(ProjectFileTest, ProgressGetsAboutAHundredValuesWhateverTheTileCount) {
    for (const int count : {50, 1000}) {
        SCOPED_TRACE(count);
        Project p;
        fill(p.view, count, QSize(1, 1));
        const QString file = path(QStringLiteral("progress%1.tsproj").arg(count));
        ASSERT_TRUE(p.file.saveProjToPath(file));
        Project q;
        ASSERT_TRUE(q.open(file));
        ASSERT_EQ(q.view.layers().size(), size_t(count));
        // The start's and the stop's zeros around the job's own values. A value is sent
        // when a hundredth more is read and drawn when it moves the bar by more than one
        // point, so some of those about a hundred sends are not drawn.
        const size_t values = q.sheet.values.size() - 2;
        // With 50 tiles each one is two hundredths of the whole, more than a point, so all 50
        // values are drawn. With 1000 a tile is a tenth of a point, and the sends lie so close to
        // one point apart that some are skipped.
        if (count == 50)
            EXPECT_EQ(values, 50u);
        else
            EXPECT_TRUE(values >= 45 && values <= 100) << values;
    }
}

TEST_F(ProjectFileTest, PanelsNameTheProjectAndSaveChangesAsksOnlyForANewOne) {
    Project p;
    fill(p.view, 1);
    // The answer has to be queued before the call that shows the panel.
    panels.cancel();
    EXPECT_FALSE(p.file.saveChanges());
    ASSERT_EQ(panels.shown().size(), 1);
    // A copy, as the list it comes from grows with the panels that follow.
    const PanelRequest save = panels.shown().first();
    EXPECT_EQ(save.kind, PanelRequest::Kind::Save);
    EXPECT_EQ(save.title, QStringLiteral("Save Tessora Project"));
    EXPECT_EQ(save.allowedExtensions, QStringList{QStringLiteral("tsproj")});
    EXPECT_TRUE(save.canCreateDirectories);
    EXPECT_EQ(save.suggestedName, QStringLiteral("New Project"));

    panels.choose(path(QStringLiteral("My Mosaic")));
    EXPECT_TRUE(p.file.saveChanges());
    // The name was chosen without an extension, so the save has to add it.
    const QString saved = path(QStringLiteral("My Mosaic.tsproj"));
    EXPECT_EQ(p.view.projectName(), saved);
    EXPECT_TRUE(QFile::exists(saved));

    p.view.setIsModifyed(true);
    EXPECT_TRUE(p.file.saveChanges()); // no panel: the project has its file
    // Two panels so far, the cancelled one and the one that chose the name. The last saveChanges
    // added none but did save, as the cleared mark shows.
    EXPECT_EQ(panels.shown().size(), 2);
    EXPECT_FALSE(p.view.isModifyed());

    panels.cancel();
    EXPECT_FALSE(p.file.saveProject());
    // saveProject asks even when the project has a file, and suggests that file's name without
    // folder and extension.
    EXPECT_EQ(panels.shown().last().suggestedName, QStringLiteral("My Mosaic"));

    Project q;
    panels.choose(saved);
    ASSERT_TRUE(q.file.openProject());
    q.file.waitForOpening();
    const PanelRequest open = panels.shown().last();
    EXPECT_EQ(open.kind, PanelRequest::Kind::Open);
    EXPECT_EQ(open.title, QStringLiteral("Open Tessora Project"));
    EXPECT_EQ(open.allowedExtensions, QStringList{QStringLiteral("tsproj")});
    EXPECT_FALSE(open.allowsMultipleSelection);
    EXPECT_FALSE(open.canCreateDirectories);
    EXPECT_EQ(q.view.projectName(), saved);
    EXPECT_EQ(q.view.layers().size(), 1u);
}

} // namespace
