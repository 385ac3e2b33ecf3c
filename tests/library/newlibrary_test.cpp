/*
 * Drives the library builder from the press of Make to the saved file, with scripted panels and
 * alerts in place of the user. A build runs on while make() processes events, and the builder
 * reports to a RecordingListener whose lists are compared afterwards. Answers have to be scripted
 * before the build starts, since the panel and the closing question come up during it. The cases
 * are a refused start, a finished build, a stopped build followed by another to the same path, and
 * a write that fails.
 */
#include "library/KVNewLibrary.h"
#include "library/LibraryFixtures.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessora;
using namespace tessora::test;

namespace {

// Notes what the builder reports, in order. The status, progress and counter notifications carry
// no value, so each reads it back from the builder. It can also press Stop from inside a progress
// report.
struct RecordingListener : KVNewLibraryListener {
    explicit RecordingListener(KVNewLibrary& builder) : builder(builder) {}
    void statusHintChanged() override { statuses << builder.statusHint(); }
    void progressChanged() override {
        const BuilderProgress& p = builder.libraryCreationProgress();
        // A hidden or indeterminate bar is passed over, so only a percentage on show can trigger
        // the stop.
        if (stopAtPercent >= 0 && p.visible && !p.indeterminate && p.value >= stopAtPercent)
            builder.stopMakingProcess();
    }
    void fileCounterTextChanged() override { counters << builder.fileCounterText(); }
    void endSheet() override { ++sheetsEnded; }
    void openLibrary(const QString& path) override { opened << path; }

    KVNewLibrary& builder;
    QStringList statuses;
    QStringList counters;
    QStringList opened;
    int sheetsEnded = 0;
    // Negative means that the build is not stopped.
    double stopAtPercent = -1;
};

class NewLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        // Delivers what is still queued from before, while no listener is attached, so that it is
        // not recorded as part of this test.
        QCoreApplication::sendPostedEvents();
        builder.setListener(&listener);
    }

    // The folder goes to the front, so the one added last comes first. It is selected because a
    // build needs at least one marked source.
    void addFolder(const QString& path) {
        auto folder = std::make_shared<KVLibSourceRec>();
        folder->setAlbumName(path);
        folder->setLibraryPath(path);
        folder->setSelected(true);
        builder.imageFoldersArray().insert(builder.imageFoldersArray().begin(), folder);
    }

    // Make, the save panel answered with `path`, and the build run to its end.
    void make(const QString& path) {
        // Scripted first, because makeNewLibrary itself asks for the path.
        panels.choose(path);
        builder.makeNewLibrary();
        // makeNewLibrary returns while the build is still going, so events are processed until it
        // is over.
        ASSERT_TRUE(processEventsUntil([&] { return !builder.isBuilding(); }));
        builder.waitUntilFinished();
        QCoreApplication::sendPostedEvents(); // the hand-overs queued last
    }

    // A file that can not be opened reads as empty, so a missing library does not equal the
    // non-empty bytes the tests expect.
    static QByteArray contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    ScriptedAlerts alerts;
    ScriptedPanels panels;
    KVNewLibrary builder;
    // Declared after the builder because it is constructed with a reference to it.
    RecordingListener listener{builder};
};

} // namespace

TEST_F(NewLibrary, MakeNeedsACheckedSourceBeforeItAsksForAName) {
    builder.makeNewLibrary();
    ASSERT_EQ(alerts.shown().size(), 1);
    EXPECT_EQ(alerts.shown()[0].message, QStringLiteral("No folders or albums selected"));
    EXPECT_EQ(alerts.shown()[0].informativeText,
              QStringLiteral("Please mark folders and/or albums that you want to include in the "
                             "new library with checkboxes."));
    EXPECT_EQ(alerts.shown()[0].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(panels.shown().isEmpty());

    // One single photo is enough; Cancel in the save panel starts nothing.
    builder.separateImagesArray() << dir.filePath(QStringLiteral("one.jpg"));
    builder.setLastFolderForSaving(dir.path());
    panels.cancel();
    // one.jpg was not written to the folder and still no alert follows, so the panel comes up
    // without a check of the sources on disk.
    builder.makeNewLibrary();
    ASSERT_EQ(panels.shown().size(), 1);
    const PanelRequest& save = panels.shown()[0];
    EXPECT_EQ(save.kind, PanelRequest::Kind::Save);
    EXPECT_EQ(save.title, QStringLiteral("Save Koravel Library"));
    EXPECT_EQ(save.allowedExtensions, QStringList{QStringLiteral("tslib")});
    EXPECT_TRUE(save.canCreateDirectories);
    EXPECT_EQ(save.directory, dir.path());
    EXPECT_FALSE(builder.isBuilding());
    // Still the one alert from the first call.
    EXPECT_EQ(alerts.shown().size(), 1);
}

TEST_F(NewLibrary, BuildWritesTheLibraryOffersToOpenItAndRestoresTheSheet) {
    const QString pictures = dir.filePath(QStringLiteral("pictures"));
    for (int i = 0; i < 12; ++i)
        writePictureBelow(pictures, QStringLiteral("p%1.png").arg(i, 2, 10, QLatin1Char('0')), i);
    // Listed but not indexed: 13 files are needed and 12 records result.
    writeFileBelow(pictures, QStringLiteral("broken.jpg"), "not a picture");
    addFolder(pictures);
    builder.setNewRatioX(4);
    builder.setNewRatioY(3);
    builder.setIndexingThreads(0);
    const QString path = dir.filePath(QStringLiteral("Trip.tslib"));
    // The number is the position of the button in the alert: 0 opens the library, 1 makes one
    // more.
    alerts.answer(0); // open the library and close the sheet

    make(path);
    // The same records as one thread indexing the same list.
    const std::atomic<bool> noStop{false};
    // Uses the builder's own file list and settings, so that the way of running the scan is the
    // only difference.
    const LibraryIndexResult reference =
        scanPicsFromArray(builder.neededFilesArray(), builder.settings(), noStop, {}, 1);
    QBuffer expected;
    expected.open(QIODevice::WriteOnly);
    ASSERT_TRUE(writeLibrary(expected, reference.records, 4, 3, 6, 6));
    const QByteArray written = contents(path);
    EXPECT_EQ(written, expected.data());
    EXPECT_EQ(builder.neededFilesArray().size(), 13u);
    EXPECT_EQ(builder.newLibraryArray().size(), 12u);
    keepTestOutput(QStringLiteral("builder-trip.tslib"), written);

    // Compared letter by letter, so a new wording in the builder has to be entered here as well.
    EXPECT_EQ(
        listener.statuses,
        (QStringList{QStringLiteral("Koravel counts images that must be indexed. Please wait..."),
                     QStringLiteral("Koravel indexes images. Please wait... If you want to stop "
                                    "indexing, pless Stop button."),
                     QStringLiteral("Library \"Trip.tslib\" was created and saved. Press Close "
                                    "button quit this window.")}));
    // A counter comes with every fifth file; the next would be 15, past the 13.
    EXPECT_EQ(listener.counters,
              (QStringList{QStringLiteral("5 / 13"), QStringLiteral("10 / 13")}));
    ASSERT_EQ(alerts.shown().size(), 1);
    EXPECT_EQ(alerts.shown()[0].message, QStringLiteral("Library \"Trip.tslib\" was saved."));
    EXPECT_EQ(alerts.shown()[0].buttons,
              (QStringList{QStringLiteral("Open the library and close this panel"),
                           QStringLiteral("Make one more libray")}));
    EXPECT_EQ(listener.sheetsEnded, 1);
    EXPECT_EQ(listener.opened, QStringList{path});
    EXPECT_FALSE(builder.disableMakeButton());
    EXPECT_FALSE(builder.disableFolderTable());
    EXPECT_FALSE(builder.enableStopButton());
    EXPECT_EQ(builder.libraryCreationProgress(), BuilderProgress{});
}

TEST_F(NewLibrary, StoppedBuildWritesNothingAndTheNextBuildRunsAgain) {
    const QString pictures = dir.filePath(QStringLiteral("pictures"));
    for (int i = 0; i < 12; ++i)
        writePictureBelow(pictures, QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')), i);
    addFolder(pictures);
    // One thread fixes the stopping point: 50 percent comes with the seventh of 12 files, with
    // five still to go.
    builder.setIndexingThreads(1);
    const QString path = dir.filePath(QStringLiteral("old.tslib"));
    writeFileBelow(dir.path(), QStringLiteral("old.tslib"), "the library that was there");

    listener.stopAtPercent = 6 * 100.0 / 12; // reported once the seventh file is done
    make(path);
    // A stop must leave the earlier library as it was and no partial file beside it. The listing
    // takes files only, so the pictures folder does not appear in it.
    EXPECT_EQ(contents(path), QByteArray("the library that was there"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.tslib")});
    EXPECT_EQ(
        listener.statuses.last(),
        QStringLiteral("Procedure was stopped by user. Library \"old.tslib\" was not saved."));
    EXPECT_TRUE(alerts.shown().isEmpty()); // no closing question
    EXPECT_FALSE(builder.disableMakeButton());

    // The flag applies to one build only.
    listener.stopAtPercent = -1;
    alerts.answer(1); // make one more
    // The same path again, so this build replaces the old file, which was not a library at all.
    make(path);
    EXPECT_EQ(readLibraryFile(path).records->size(), 12u);
    EXPECT_EQ(alerts.shown().size(), 1);
    EXPECT_TRUE(listener.opened.isEmpty());
}

TEST_F(NewLibrary, FailedWriteIsReportedNotAnnouncedAsSaved) {
    builder.separateImagesArray() << writePictureBelow(dir.path(), QStringLiteral("a.png"), 1);
    // The folder does not exist and the builder is not to create it, so the write fails.
    const QString path = dir.filePath(QStringLiteral("missing-folder/new.tslib"));
    make(path);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(builder.statusHintColour(), KVNewLibrary::StatusColour::Red);
    // Only the beginning is compared, which leaves the rest of the message free.
    EXPECT_TRUE(
        builder.statusHint().startsWith(QStringLiteral("Library \"new.tslib\" was not saved.")))
        << builder.statusHint().toStdString();
    // The failure is the only alert; the question whether to open the library is not asked.
    ASSERT_EQ(alerts.shown().size(), 1);
    EXPECT_EQ(alerts.shown()[0].message, QStringLiteral("Library \"new.tslib\" was not saved."));
    EXPECT_FALSE(alerts.shown()[0].informativeText.isEmpty());
    EXPECT_TRUE(listener.opened.isEmpty());
}
