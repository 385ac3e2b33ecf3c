// The zoomable page as the output sheet starts it: the canvas's export engine with type 4.

#include "canvas/TSView.h"
#include "export/ExportEngine.h"
#include "export/SectionRenderer.h"
#include "platform/NotificationCenter.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"
#include "tiles/TileFixtures.h"

#include "ZoomPyramidFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessora {
namespace {

// A tall canvas (1800 x 3240) with a main image and tiles over it, its export engine, and
// the short names of the progress notifications it posts.
struct PyramidCanvas {
    // The order of these members matters: view is built on the address of centre and engine on
    // view, and destruction runs in reverse, so neither outlives what it was built on.
    NotificationCenter centre;
    TSView view{&centre};
    ExportEngine engine{view};
    QStringList posted;
    std::vector<ObserverToken> tokens;
    std::function<void()> onPercent;
    QTemporaryDir dir;

    PyramidCanvas() {
        test::ensureApplication();
        for (const char* name :
             {kExportProgressStarted, kExportProgressStartedIndefinit,
              kExportProgressStoppedIndefinit, kExportProgressPercent, kExportProgressStopped})
            tokens.push_back(observeNotification(
                centre, QString::fromLatin1(name), [this](const Notification& n) {
                    posted << n.name.mid(int(strlen("ProcedureExportProgress")));
                    // Runs inside the notification handler, so a test can act in the middle of an
                    // export, as the stopped one does.
                    if (onPercent && n.name == QLatin1String(kExportProgressPercent)) onPercent();
                }));
        // 100 x 180 has the canvas's own proportions: 1800 / 100 = 3240 / 180 = 18.
        view.openMainImage(ImageObject(test::paintedBitmap(
                               100, 180, [](int c, int r) { return qRgb(c * 2, r, 255 - c); })),
                           QStringLiteral("main"));
        view.setDrawBackground(true);
        // The remainders scatter the layers in a repeatable way. Layer 5 lands at x = 1655, y =
        // 2885, turned by 5, and with its width of 260 runs past the right edge of the canvas.
        for (int i = 0; i < 24; ++i) {
            const LayerPtr layer =
                view.addLayerAtRect({double((i * 331) % 1700), double((i * 577) % 3100), 260, 200},
                                    (i * 37) % 90, false);
            layer->loadImage(ImageObject(test::wavesPicture(52 + i, 40 + i)), RectD{}, SizeD{},
                             QString());
        }
    }

    // Returns false when the engine refuses the export, and true once a started one has ended,
    // even if it was stopped or failed. The width reaches the engine through the view, and posted
    // holds the names of the latest run alone.
    bool run(const QString& page, qint32 width) {
        posted.clear();
        view.setOutputWidthInPixels(width);
        if (!engine.exportToFile(page, kExportZoomPyramid)) return false;
        // The export goes on after exportToFile returns, so events are processed until it is over.
        // A timeout fails the test here but does not skip the wait below.
        EXPECT_TRUE(test::processEventsUntil([&] { return !engine.isExporting(); }));
        engine.waitUntilFinished();
        return true;
    }
};

// Sections run from the top of the picture: every tile of the top level is exactly the
// JPEG of its place in the picture the engine renders, whatever the sections it was drawn
// in (a section of the wrong row or column would show another part).
TEST(ZoomPyramidEngine, ExportsThePageWithTilesOfTheRenderedPicture) {
    PyramidCanvas c;
    const QString page = c.dir.filePath(QStringLiteral("tall.html"));
    ASSERT_TRUE(c.run(page, 2500));
    EXPECT_EQ(c.posted.mid(0, 3),
              (QStringList{QStringLiteral("Started"), QStringLiteral("StartedIndefinit"),
                           QStringLiteral("StoppedIndefinit")}));
    EXPECT_EQ(c.posted.last(), QStringLiteral("Stopped"));
    EXPECT_GT(c.posted.count(QStringLiteral("Percent")), 10);
    EXPECT_EQ(c.view.exportType(), kExportZoomPyramid);
    // 2048 is eight tiles of 256, so a section border never cuts through a top-level tile.
    EXPECT_EQ(c.view.outputSectionSize().width, 2048);
    ASSERT_TRUE(QFileInfo::exists(page));
    const QString folder = c.dir.filePath(QStringLiteral("tall"));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/scripts/leaflet.js")));
    test::keepTestOutputFolder(QStringLiteral("zoompyramid-engine"), c.dir.path());

    // The height follows from the canvas's proportions: 3240 * 2500 / 1800 = 4500.
    const OutputFrame frame = exportOutputFrame(c.view.defaultSize(), 2500);
    ASSERT_EQ(frame.height, 4500);
    PyramidLevelTable table;
    computePyramidLevels(2500, 4500, table);
    // The filter drops the scripts and ImageProperties.xml, which the table does not count.
    EXPECT_EQ(test::filesBelow(folder).filter(QStringLiteral("TileGroup")).size(), table.total);

    SectionRenderer::Options options;
    options.drawMainImage = true;
    SectionRenderer renderer(exportSceneOf(c.view), frame, options);
    ArgbBitmap picture = ArgbBitmap::create(2500, 4500);
    // Drawn as one area, so the reference does not depend on how the export divides the picture
    // into sections.
    ASSERT_TRUE(renderer.renderArea({0, 0, 2500, 4500}, picture));
    const PyramidLevel& top = table.levels[size_t(table.topLevel)];
    for (qint64 row = 0; row < top.tilesDown; ++row)
        for (qint64 column = 0; column < top.tilesAcross; ++column) {
            // Edge tiles are cut to the picture, not padded: the last column is 2500 - 9 * 256 =
            // 196 pixels wide, the last row 4500 - 17 * 256 = 148 high.
            const QRect region = QRect(int(column) * 256, int(row) * 256, 256, 256)
                                     .intersected(QRect(0, 0, 2500, 4500));
            QFile tile(table.tilePath(folder, table.topLevel, column, row));
            ASSERT_TRUE(tile.open(QIODevice::ReadOnly));
            // Comparing bytes leaves no tolerance: a different pixel or another JPEG quality shows
            // up.
            EXPECT_TRUE(tile.readAll() ==
                        *encodeJpeg(picture, region, kPyramidJpegQuality, nullptr))
                << column << ", " << row;
        }
}

// The three parts share one canvas and one list of alerts, so the expected count grows from 0 to 2
// to 3, while run empties posted each time.
TEST(ZoomPyramidEngine, StoppedRefusedAndFailedExports) {
    PyramidCanvas c;
    test::ScriptedAlerts alerts;

    // Stopped: no page, no alert.
    c.onPercent = [&] { c.view.setStopRendering(true); };
    const QString page = c.dir.filePath(QStringLiteral("m.html"));
    ASSERT_TRUE(c.run(page, 2500));
    // Otherwise the last run would also ask to stop at its first percent.
    c.onPercent = nullptr;
    EXPECT_EQ(c.posted.last(), QStringLiteral("Stopped"));
    EXPECT_FALSE(QFileInfo::exists(page));
    EXPECT_TRUE(alerts.shown().isEmpty());

    // Refused before anything starts.
    EXPECT_FALSE(c.run(page, 2105344));
    // The width is acceptable here, so the missing extension alone causes the refusal.
    EXPECT_FALSE(c.run(c.dir.filePath(QStringLiteral("noextension")), 1000));
    ASSERT_EQ(alerts.shown().size(), 2);
    EXPECT_EQ(alerts.shown()[0].message,
              QStringLiteral("The mosaic is too large for a zoomable page"));
    EXPECT_EQ(alerts.shown()[1].message, QStringLiteral("Cannot export mosaic"));
    EXPECT_TRUE(c.posted.isEmpty());

    // Tiles that cannot be written are shown, and the run still ends.
    const QString other = c.dir.filePath(QStringLiteral("other.html"));
    // At 1000 x 1800 the pyramid has 32 + 8 + 2 + 1 = 43 tiles, all in group 0, which holds up to
    // 256, so blocking that group hits every tile.
    ASSERT_TRUE(test::blockTileGroup(c.dir.filePath(QStringLiteral("other")), 0));
    ASSERT_TRUE(c.run(other, 1000));
    ASSERT_EQ(alerts.shown().size(), 3);
    EXPECT_EQ(alerts.shown()[2].message, QStringLiteral("Cannot create file"));
    EXPECT_TRUE(alerts.shown()[2].informativeText.startsWith(
        QStringLiteral("Cannot export mosaic into ") + other))
        << alerts.shown()[2].informativeText.toStdString();
    EXPECT_EQ(c.posted.last(), QStringLiteral("Stopped"));
}

} // namespace
} // namespace tessora
