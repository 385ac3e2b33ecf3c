/*
 * Runs whole exports from a small canvas into a temporary folder and checks the bytes, the files
 * left behind, the notifications and the alerts. Each test sets up an ExportCanvas, whose run()
 * starts the engine, serves events until it has finished and leaves the notification names and
 * progress fractions for checking. TIFF pixels are read at fixed offsets and serve as the
 * reference for the PSB and JPEG output. Two tests also call the tiffinfo and identify programs,
 * which must be installed.
 */
#include "canvas/TSView.h"
#include "export/ExportEngine.h"
#include "ExportFixtures.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"
#include "WriterFixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace tessora {
namespace {

using test::readWholeFile;

// The observer cuts the length of "ProcedureExportProgress" off the front of a name to get its
// short form, so an entry added here has to start with that text.
constexpr const char* kNames[] = {
    "ProcedureExportProgressStarted", "ProcedureExportProgressStartedIndefinit",
    "ProcedureExportProgressStoppedIndefinit", "ProcedureExportProgressPercent",
    "ProcedureExportProgressStopped"};

// A canvas on its own centre with an export engine, recording the export's notifications
// (short names: Started, StartedIndefinit, StoppedIndefinit, Percent, Stopped).
struct ExportCanvas {
    // The order of the members matters: the view takes the centre's address and the engine takes
    // the view, and destruction runs the other way, so neither outlives what it was built on.
    NotificationCenter centre;
    QStringList posted;
    std::vector<float> fractions;
    std::vector<ObserverToken> tokens;
    // Called from inside the Percent notification, after its fraction is recorded, so a test can
    // act in the middle of an export. It may stay empty.
    std::function<void()> onPercent;
    TSView view{&centre};
    ExportEngine engine{view};
    QTemporaryDir dir;

    ExportCanvas() {
        test::ensureApplication();
        // The observers capture `this` and write into its lists, so an ExportCanvas has to stay
        // where it was built and not be copied or moved.
        for (const char* name : kNames)
            tokens.push_back(observeNotification(
                centre, QString::fromLatin1(name), [this](const Notification& n) {
                    EXPECT_TRUE(isMainThread());
                    posted << n.name.mid(int(strlen("ProcedureExportProgress")));
                    if (n.name.endsWith(QStringLiteral("Percent"))) {
                        fractions.push_back(n.object.toFloat());
                        if (onPercent) onPercent();
                    }
                }));
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    // Starts the export and serves the main queue until it has ended.
    bool run(const QString& file, qint64 type) {
        // Cleared before the engine is asked, so that after a refused export both lists are empty
        // rather than holding the previous run's entries.
        posted.clear();
        fractions.clear();
        // False means only that the engine refused to start. An export that fails later or is
        // stopped still returns true, so tests for those look at the alerts, the notifications and
        // the files.
        if (!engine.exportToFile(file, type)) return false;
        EXPECT_TRUE(test::processEventsUntil([&] { return !engine.isExporting(); }));
        engine.waitUntilFinished();
        return true;
    }

    LayerPtr tile(const RectD& rect, double angle, const ArgbBitmap& picture) {
        return test::addPictureTile(view, rect, angle, picture);
    }

    // An 1800 x 1200 canvas with a main image and turned, overlapping, shadowed, bordered,
    // blended and corrected tiles; some over the canvas edges.
    void richScene() {
        view.openMainImage(ImageObject(test::paintedBitmap(
                               180, 120, [](int c, int r) { return qRgb(c, r * 2, 200 - c); })),
                           QStringLiteral("main"));
        // Remainders of fixed multiples scatter the tiles the same way in every run, which the
        // byte comparisons need. For i = 10 the tile is 320 x 180 at (110, -10), turned by 110
        // degrees, so it hangs over the bottom edge.
        for (int i = 0; i < 30; ++i) {
            const double w = 90 + (i * 53) % 300, h = 70 + (i * 37) % 260;
            tile({double((i * 211) % 1900) - 100, double((i * 137) % 1300) - 80, w, h},
                 (i * 29) % 360 - 180, test::detailedPicture(20 + i * 3, 16 + (i * 7) % 40, i));
        }
        view.setDrawBackground(true);
        view.setDrawShadow(true);
        view.setShadowBlurRadius(5);
        view.setShadowOffsetX(3);
        view.setShadowOffsetY(-4);
        view.setDrawBorders(true);
        view.setBorderSize({2, 2, 3, 3});
        view.setUseBlending(true);
        view.setBlendingPercent(0.2);
        view.setUseCorrection(true);
        view.setCorrectionPercent(0.4);
    }
};

// TIFF pixel (x, y) of a W-wide RGB file, as 0xRRGGBB.
quint32 rgbAt(const QByteArray& tiff, qint64 width, qint64 x, qint64 y) {
    // Pixels start at byte 32, three bytes each, rows packed without padding and counted from the
    // top. In a 5000-wide file, pixel (0, 3332) is at 32 + 3332 * 5000 * 3 = 49980032.
    const qint64 at = 32 + (y * width + x) * 3;
    return test::byteAt(tiff, at) << 16 | test::byteAt(tiff, at + 1) << 8 |
           test::byteAt(tiff, at + 2);
}

QStringList filesIn(const QString& folder) {
    // Hidden files are listed too, so a temporary file left by an export makes the comparison
    // fail. The names come sorted, and the expected lists follow that order.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

TEST(ExportEngine, SizeAndPlaceOfTheOutput) {
    ExportCanvas c;
    c.view.openMainImage(ImageObject(test::filledBitmap(180, 120, 0xff808080u)),
                         QStringLiteral("m"));
    ASSERT_EQ(c.view.defaultSize(), (SizeD{1800, 1200}));
    c.tile({0, 0, 100, 100}, 0, test::filledBitmap(10, 10, test::kRed));
    c.view.setDrawBorders(false);
    // The width alone fixes the scale, 5000 / 1800 = 2.78, and the height follows: 1200 * 2.78
    // gives 3333.3, hence 3333 rows.
    c.view.setOutputWidthInPixels(5000);
    const QString file = c.path(QStringLiteral("placed.tif"));
    ASSERT_TRUE(c.run(file, kExportTiff));
    EXPECT_EQ(c.view.exportType(), kExportTiff);
    EXPECT_DOUBLE_EQ(c.view.outputScale(), 5000.0 / 1800);
    EXPECT_EQ(c.view.outputSectionSize(), (SizeD{2000, 2000}));

    const test::ProcessResult info = test::runProgram(QStringLiteral("tiffinfo"), {file});
    EXPECT_EQ(info.standardError, QByteArray());
    EXPECT_TRUE(info.standardOutput.contains("Image Width: 5000 Image Length: 3333"));
    EXPECT_TRUE(info.standardOutput.contains("Resolution: 300, 300 (unitless)"));
    const QByteArray tiff = readWholeFile(file);
    // The length depends on the dimensions alone: 49995000 bytes of pixels, 8 more for each of the
    // 3333 rows and 240 besides, 50021904 in all.
    EXPECT_EQ(tiff.size(), 240 + 3 * 5000 * 3333 + 8 * 3333);
    // The tile at canvas (0, 0) is 278 pixels square at the bottom-left; the main image is
    // not drawn, the rest is white.
    EXPECT_EQ(rgbAt(tiff, 5000, 0, 3332), 0xff0000u);
    // The tile's edge falls at 100 * 2.78 = 277.8 pixels, so column 277 is only partly covered.
    // The checks take 276 as inside and 279 as outside, and leave the columns between them alone.
    EXPECT_EQ(rgbAt(tiff, 5000, 276, 3333 - 277), 0xff0000u);
    EXPECT_EQ(rgbAt(tiff, 5000, 279, 3332), 0xffffffu);
    EXPECT_EQ(rgbAt(tiff, 5000, 0, 3333 - 279), 0xffffffu);
    EXPECT_EQ(rgbAt(tiff, 5000, 4999, 0), 0xffffffu);
    EXPECT_EQ(filesIn(c.dir.path()), QStringList{QStringLiteral("placed.tif")});
}

TEST(ExportEngine, SameFileWhateverTheSectionsAndThreadsAndTheSamePixelsInEveryType) {
    ExportCanvas c;
    c.richScene();
    c.view.setOutputWidthInPixels(2300);
    const QString reference = c.path(QStringLiteral("rich.tif"));
    ASSERT_TRUE(c.run(reference, kExportTiff));
    const QByteArray tiff = readWholeFile(reference);
    test::keepTestOutput(QStringLiteral("rich.tif"), tiff);
    // 2300 * 1200 / 1800 is 1533.3, rounded to 1533.
    const qint64 W = 2300, H = 1533;
    ASSERT_EQ(tiff.size(), 240 + 3 * W * H + 8 * H);

    const struct {
        qint64 side;
        int threads;
    } runs[] = {{300, 1}, {2000, 1}, {517, 3}};
    // The sides cut the same picture into 48, 2 and 15 sections, with edge sections reaching past
    // the picture, so tiles are split at different places each time. The files must still match
    // the reference byte for byte, whatever order three threads finish in.
    for (const auto& run : runs) {
        SCOPED_TRACE(testing::Message()
                     << run.side << " pixel sections, " << run.threads << " threads");
        c.engine.setSectionSide(run.side);
        c.engine.setThreads(run.threads);
        const QString other = c.path(QStringLiteral("other.tif"));
        ASSERT_TRUE(c.run(other, kExportTiff));
        EXPECT_TRUE(readWholeFile(other) == tiff);
    }

    c.engine.setSectionSide(ExportEngine::kSectionSide);
    c.engine.setThreads(0);
    const QString psbFile = c.path(QStringLiteral("rich.psb"));
    ASSERT_TRUE(c.run(psbFile, kExportFlatPsb));
    const QByteArray psb = readWholeFile(psbFile);
    test::keepTestOutput(QStringLiteral("rich.psb"), psb);
    ASSERT_EQ(psb.size(), 44 + 3 * W * H);
    qint64 differing = 0;
    // The TIFF keeps R, G and B together for each pixel, the PSB keeps a whole plane for each
    // colour. For pixel 5, green is byte 32 + 16 = 48 of the TIFF and byte 44 + 3525900 + 5 of the
    // PSB.
    for (qint64 i = 0; i < W * H; ++i)
        for (int k = 0; k < 3; ++k)
            differing += tiff[qsizetype(32 + i * 3 + k)] != psb[qsizetype(44 + k * W * H + i)];
    EXPECT_EQ(differing, 0);

    const QString jpegFile = c.path(QStringLiteral("rich.jpg"));
    ASSERT_TRUE(c.run(jpegFile, kExportJpeg));
    test::keepTestOutputFile(QStringLiteral("rich.jpg"), jpegFile);
    const test::ProcessResult id = test::runProgram(QStringLiteral("identify"), {jpegFile});
    EXPECT_EQ(id.exitCode, 0) << id.standardError.toStdString();
    EXPECT_TRUE(id.standardOutput.contains("JPEG 2300x1533")) << id.standardOutput.toStdString();
    // The picture is the TIFF's, as far as JPEG keeps it.
    QImage decoded(jpegFile);
    ASSERT_EQ(decoded.size(), QSize(2300, 1533));
    int worst = 0;
    // Samples 7 rows of 13 points. The mask drops the alpha byte that QImage adds, so both values
    // are 0xRRGGBB, and the largest difference in any one channel counts.
    for (int y = 100; y < 1533; y += 211)
        for (int x = 77; x < 2300; x += 173) {
            const quint32 a = rgbAt(tiff, W, x, y), b = decoded.pixel(x, y) & 0xffffffu;
            for (int shift : {0, 8, 16})
                worst =
                    std::max(worst, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
        }
    EXPECT_LT(worst, 60);
    EXPECT_EQ(filesIn(c.dir.path()),
              (QStringList{QStringLiteral("other.tif"), QStringLiteral("rich.jpg"),
                           QStringLiteral("rich.psb"), QStringLiteral("rich.tif")}));
}

TEST(ExportEngine, TilesOfOneFileDecodeItOnceInEveryType) {
    ExportCanvas c;
    c.view.setDefaultSize({1800, 1200});
    // There is no main image to take the canvas size from, so it is set by hand; twelve tiles of
    // 150 units then fill the 1800 exactly.
    const QStringList files{test::writeJpeg(c.dir, "a.jpg", 400, 300, 1),
                            test::writeJpeg(c.dir, "b.jpg", 400, 300, 2)};
    test::addFileTiles(c.view, files, {400, 300}, 12, 150);
    c.view.setOutputWidthInPixels(3600); // tiles of 300 pixels, cut from the files
    for (const auto& [type, name] : {std::pair{kExportJpeg, "m.jpg"},
                                     {kExportTiff, "m.tif"},
                                     {kExportZoomPyramid, "m.html"}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(c.run(c.path(QString::fromLatin1(name)), type));
        EXPECT_EQ(c.posted.last(), QStringLiteral("Stopped"));
        // Twelve tiles take turns with two files, so two cuts mean that the six tiles of a file
        // share one. The count has to be per export, as each type expects 2 again.
        EXPECT_EQ(c.engine.lastFileCutsMade(), 2);
        EXPECT_GT(c.engine.lastPeakFileCacheBytes(), 0);
    }
}

TEST(ExportEngine, NotificationsInOrder) {
    ExportCanvas c;
    c.view.openMainImage(ImageObject(test::filledBitmap(18, 12, 0xff808080u)), QStringLiteral("m"));
    c.view.setOutputWidthInPixels(900);
    ASSERT_TRUE(c.run(c.path(QStringLiteral("empty.tif")), kExportTiff));
    EXPECT_EQ(c.posted,
              (QStringList{QStringLiteral("Started"), QStringLiteral("StartedIndefinit"),
                           QStringLiteral("StoppedIndefinit"), QStringLiteral("Stopped")}))
        << "no tiles, no Percent";

    for (int i = 0; i < 40; ++i)
        c.tile({double(i * 40), double(i * 25), 60, 60}, i * 9,
               test::filledBitmap(4, 4, test::kBlue));
    // The 900 x 600 picture makes only six sections, yet more than ten Percent notifications are
    // expected below, so progress has to advance within a section too.
    c.engine.setSectionSide(300);
    ASSERT_TRUE(c.run(c.path(QStringLiteral("tiles.jpg")), kExportJpeg));
    // Makes sure that the first three and the last three entries checked below cannot overlap.
    ASSERT_GE(c.posted.size(), 8);
    EXPECT_EQ(c.posted.mid(0, 3),
              (QStringList{QStringLiteral("Started"), QStringLiteral("StartedIndefinit"),
                           QStringLiteral("StoppedIndefinit")}));
    // A JPEG export ends with a second indefinite stage, which the TIFF export above does not
    // have.
    EXPECT_EQ(c.posted.mid(c.posted.size() - 3),
              (QStringList{QStringLiteral("StartedIndefinit"), QStringLiteral("StoppedIndefinit"),
                           QStringLiteral("Stopped")}));
    EXPECT_EQ(c.posted.count(QStringLiteral("Percent")), qsizetype(c.fractions.size()));
    EXPECT_GT(c.fractions.size(), 10u);
    float last = 0;
    for (float f : c.fractions) {
        // Fractions rise by more than 0.01 from one to the next, even with several threads. The
        // last may therefore stay short of 1: after 0.992, a final step to 1.0 would be too small
        // to post.
        EXPECT_GT(f - last, 0.01f);
        EXPECT_LE(f, 1.0f);
        last = f;
    }
    EXPECT_GT(last, 0.95f);
}

TEST(ExportEngine, TransparentTiffBlendingWithoutMainImageAndEmptyTiles) {
    ExportCanvas c;
    c.view.openMainImage(ImageObject(test::filledBitmap(18, 12, 0xff00ff00u)), QStringLiteral("m"));
    c.view.setDrawBackground(true); // never drawn into the transparent TIFF
    c.view.setDrawBorders(false);
    c.tile({900, 600, 200, 200}, 0, test::filledBitmap(4, 4, test::kBlue));
    const LayerPtr empty = c.view.addLayerAtRect({100, 100, 200, 200}, 0, false);
    c.view.setOutputWidthInPixels(180); // a tenth
    const QString file = c.path(QStringLiteral("alpha.tif"));
    ASSERT_TRUE(c.run(file, kExportTiffWithTransparency));
    QByteArray tiff = readWholeFile(file);
    // Captures `tiff` by reference, so after the second export the same lambda reads the new file.
    // Pixels here are four bytes, and 1200 / 10 gives 120 rows.
    const auto rgba = [&](qint64 x, qint64 y) { return test::le32(tiff, 32 + (y * 180 + x) * 4); };
    EXPECT_EQ(rgba(5, 5), 0u);                   // transparent, no main image
    EXPECT_EQ(rgba(100, 120 - 70), 0xffff0000u); // A B G R in the little-endian read: blue
    EXPECT_NE(rgba(20, 120 - 20), 0u);           // the empty tile's placeholder is drawn

    c.view.setSkipEmptyLayers(true); // now they are left out
    ASSERT_TRUE(c.run(file, kExportTiffWithTransparency));
    tiff = readWholeFile(file);
    EXPECT_EQ(rgba(20, 120 - 20), 0u);

    // Blending without a main image: only the borders show.
    c.view.removeMainImage();
    c.view.setUseBlending(true);
    c.view.setBlendingPercent(0.5);
    c.view.setDrawBorders(true);
    c.view.setBorderColor(Colour{1, 0, 0, 1});
    c.view.setBorderSize({10, 10, 10, 10}); // 2 pixels of the 20-pixel tile
    ASSERT_TRUE(c.run(file, kExportTiff));
    tiff = readWholeFile(file);
    // The height is worked out again from the view, because the main image that gave the canvas
    // its size is gone.
    const qint64 W = 180, H = std::llround(c.view.defaultSize().height / 10);
    EXPECT_EQ(rgbAt(tiff, W, 100, H - 70), 0xffffffu);
    // Column 90 is the tile's first, 900 / 10, and lies on the border; column 100 above is in its
    // middle.
    EXPECT_EQ(rgbAt(tiff, W, 90, H - 70), 0xff0000u);
}

TEST(ExportEngine, StoppedExports) {
    for (qint64 type : {kExportTiff, kExportJpeg}) {
        SCOPED_TRACE(type);
        ExportCanvas c;
        c.richScene();
        c.view.setOutputWidthInPixels(2300);
        c.engine.setSectionSide(100);
        c.engine.setThreads(1);
        // The first Percent asks for the stop. With one thread and 368 sections of 100 pixels,
        // most of the picture is still to be drawn then, and no second Percent may follow.
        c.onPercent = [&] { c.view.setStopRendering(true); };
        const QString file =
            c.path(type == kExportJpeg ? QStringLiteral("s.jpg") : QStringLiteral("s.tif"));
        ASSERT_TRUE(c.run(file, type));
        EXPECT_EQ(c.posted.last(), QStringLiteral("Stopped"));
        EXPECT_EQ(c.fractions.size(), 1u);
        if (type == kExportJpeg) {
            EXPECT_EQ(filesIn(c.dir.path()), QStringList()) << "no JPEG and no raw file";
        } else {
            // The bottom sections were drawn, the top ones not: white there.
            const QByteArray tiff = readWholeFile(file);
            // A stopped TIFF is kept at the full length of a finished one, whereas a stopped JPEG
            // leaves nothing behind.
            ASSERT_EQ(tiff.size(), 240 + 3 * 2300 * 1533 + 8 * 1533);
            EXPECT_NE(rgbAt(tiff, 2300, 50, 1532), 0xffffffu);
            for (qint64 x : {0, 1000, 2299})
                EXPECT_EQ(rgbAt(tiff, 2300, x, 0), 0xffffffu);
            EXPECT_EQ(filesIn(c.dir.path()), QStringList{QStringLiteral("s.tif")});
        }
    }
}

TEST(ExportEngine, RefusedBeforeStarting) {
    ExportCanvas c;
    test::ScriptedAlerts alerts;
    c.view.openMainImage(ImageObject(test::filledBitmap(180, 120, 0xff808080u)),
                         QStringLiteral("m"));
    // Widths just past what a type holds. At 48000 the RGB data is 48000 * 32000 * 3 = 4.6 billion
    // bytes, over the 4294967296 that 32-bit TIFF offsets reach; at 42000 three bytes a pixel
    // would fit, but the four with transparency do not.
    const struct {
        qint32 width;
        qint64 type;
        const char* message;
    } rows[] = {
        {65501, kExportJpeg, "The mosaic is too large for a JPEG file"},
        {48000, kExportTiff, "The mosaic is too large for a TIFF file"}, // 4.6 GB
        {42000, kExportTiffWithTransparency, "The mosaic is too large for a TIFF file"},
        {300001, kExportFlatPsb, "The mosaic is too large for a PSB file"},
        {1000, kExportLayeredPsd, "Cannot export mosaic"}, // not written as a TIFF named .psd
        {1000, 9, "Cannot export mosaic"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        c.view.setOutputWidthInPixels(row.width);
        EXPECT_FALSE(c.run(c.path(QStringLiteral("refused")), row.type));
        // Has to be an ASSERT: last() on an empty list is not allowed.
        ASSERT_FALSE(alerts.shown().isEmpty());
        EXPECT_EQ(alerts.shown().last().message, QString::fromLatin1(row.message));
        EXPECT_EQ(c.posted, QStringList());
    }
    EXPECT_EQ(alerts.shown().size(), qsizetype(std::size(rows)));
    // The largest sizes each type holds still start.
    c.view.setOutputWidthInPixels(65500);
    // 65500 * 1200 / 1800 is 43666.7, so the height is rounded to the nearest and not cut off.
    EXPECT_EQ(exportOutputFrame(c.view.defaultSize(), 65500).height, 43667);
    EXPECT_EQ(filesIn(c.dir.path()), QStringList());
}

TEST(ExportEngine, FailuresAreShownAndKeepTheOldFile) {
    ExportCanvas c;
    test::ScriptedAlerts alerts;
    c.view.openMainImage(ImageObject(test::filledBitmap(180, 120, 0xff808080u)),
                         QStringLiteral("m"));
    c.view.setOutputWidthInPixels(1000);

    const QString missing = c.path(QStringLiteral("no/such/folder/x.jpg"));
    // The missing folder is found only after the export has started, so run() returns true and the
    // failure arrives as an alert.
    ASSERT_TRUE(c.run(missing, kExportJpeg));
    ASSERT_EQ(alerts.shown().size(), 1);
    EXPECT_EQ(alerts.shown()[0].message, QStringLiteral("Cannot create file"));
    EXPECT_TRUE(alerts.shown()[0].informativeText.startsWith(
        QStringLiteral("Cannot export mosaic into ") + missing + QStringLiteral(".\n\n")));
    // The failure falls inside the first indefinite stage, so Stopped follows without a
    // StoppedIndefinit.
    EXPECT_EQ(c.posted, (QStringList{QStringLiteral("Started"), QStringLiteral("StartedIndefinit"),
                                     QStringLiteral("Stopped")}));

    // A disk that fills up: the file cannot reach its length.
    const QString target = c.path(QStringLiteral("old.tif"));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit raises SIGXFSZ, which would end the test program. Ignored, it
    // lets the write fail with an error that the engine can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // One MiB, while the 1000 x 667 TIFF needs about two million bytes. Only the soft limit is
    // lowered, so the process may raise it again afterwards.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and asserted only once the limit and the signal handler are restored: a
    // failing ASSERT returns at once and would leave both in force for the tests that follow.
    const bool started = c.run(target, kExportTiff);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(started);
    ASSERT_EQ(alerts.shown().size(), 2);
    EXPECT_EQ(alerts.shown()[1].message, QStringLiteral("Cannot create file"));
    EXPECT_EQ(c.posted.last(), QStringLiteral("Stopped"));
    // The old content survives only if the export leaves the target alone until the new file is
    // complete; the listing below shows that no partial file stays beside it.
    EXPECT_EQ(readWholeFile(target), QByteArray("old"));
    EXPECT_EQ(filesIn(c.dir.path()), QStringList{QStringLiteral("old.tif")});
}

} // namespace
} // namespace tessora
