/*
 * Carries a zoomable export from the size check to the final alert. The engine method wraps its
 * section renderer in a callback, and the writing function hands that callback the grid of
 * sections and has each delivered bitmap cut into tiles. Only when the rendering has finished are
 * the coarser levels built, because they are read back from tiles on disk; the properties, the
 * scripts and the page follow. What went wrong travels back as text in the result, and the engine
 * method logs and shows it.
 */
#include "export/ZoomPyramidExport.h"

#include "canvas/TSView.h"
#include "export/ExportEngine.h"
#include "export/SectionRenderer.h"
#include "export/ZoomPyramidPage.h"
#include "platform/Alerts.h"
#include "platform/Log.h"

#include <QDir>
#include <QLocale>

#include <algorithm>

namespace tessora {

// For example, 5000 x 3000 pixels give three columns and two rows; the last section starts at
// (4096, 2048) and is clipped to 904 x 952.
std::vector<PyramidSection> zoomPyramidSections(qint32 width, qint32 height) {
    std::vector<PyramidSection> sections;
    if (width < 1 || height < 1) return sections;
    const int side = kPyramidSectionSide;
    // The counters are 64-bit because the product that ends the loop can pass the largest 32-bit
    // side: a height of 2147483647 is only left behind at 2147483648.
    for (qint64 row = 0; row * side < height; ++row)
        for (qint64 column = 0; column * side < width; ++column) {
            const int x = int(column * side);
            const int y = int(row * side);
            sections.push_back(
                {column, row, QRect(x, y, std::min(side, width - x), std::min(side, height - y))});
        }
    return sections;
}

std::pair<QString, QString> zoomPyramidRefusal(const QString& pagePath, qint64 width,
                                               qint64 height) {
    if (zoomPyramidFolderForPage(pagePath).isEmpty())
        return {QStringLiteral("Cannot export mosaic"),
                QStringLiteral("The page %1 needs a name with an extension, such as "
                               "\"mosaic.html\": its tiles go into a folder of that name "
                               "without the extension.")
                    .arg(pagePath)};
    if (width < 1 || height < 1)
        return {QStringLiteral("Cannot export mosaic"),
                QStringLiteral("At this output size the mosaic has no pixels.")};
    // The comparison is made on the 64-bit sizes. Passing it is what lets the caller narrow both
    // sides to 32 bits without loss.
    if (std::max(width, height) > kPyramidMaxSide)
        return {QStringLiteral("The mosaic is too large for a zoomable page"),
                QStringLiteral("A zoomable page can show at most %1 pixels on the longer side; "
                               "this mosaic would be %2 x %3 pixels. Please choose a smaller "
                               "size.")
                    .arg(QLocale(QLocale::English).toString(kPyramidMaxSide))
                    .arg(width)
                    .arg(height)};
    return {};
}

ZoomPyramidExportResult writeZoomPyramidExport(const ZoomPyramidExportRequest& request,
                                               const PyramidAreaRenderer& render) {
    using Outcome = ZoomPyramidExportResult::Outcome;
    ZoomPyramidExportResult result;
    const auto [message, informative] =
        zoomPyramidRefusal(request.pagePath, request.width, request.height);
    // A refusal returns before the writer exists, so nothing on disk has been touched and `folder`
    // stays empty.
    if (!message.isEmpty()) {
        result.outcome = Outcome::Refused;
        result.message = message;
        result.informativeText = informative;
        return result;
    }
    result.folder = zoomPyramidFolderForPage(request.pagePath);
    PyramidLevelTable table;
    // The returned top level can be ignored: the refusal above has already ruled out the sizes for
    // which the table would stay empty.
    computePyramidLevels(qint32(request.width), qint32(request.height), table);

    const std::vector<PyramidSection> sections = zoomPyramidSections(table.width, table.height);
    std::vector<QRect> areas;
    areas.reserve(sections.size());
    // `areas` keeps the order of `sections`, so the index that comes back with a bitmap also finds
    // its column and row.
    for (const PyramidSection& section : sections)
        areas.push_back(section.area);

    // The callback below may run on several threads at once. That works because cutting a section
    // only reads the writer's members and queues jobs, while the counts are atomic.
    ZoomPyramidWriter writer(table, result.folder, kPyramidJpegQuality, request.threads);
    const bool finished = render(areas, [&](size_t index, const ArgbBitmap& pixels) {
        if (index < sections.size())
            writer.writeTopLevelTilesForSection(pixels, sections[index].column,
                                                sections[index].row);
    });
    // Tiles may still be queued when the renderer returns. Waiting here makes the counts final
    // before a stopped export reports them.
    writer.waitForTiles();
    if (!finished) {
        result.outcome = Outcome::Stopped;
        result.tilesWritten = writer.tilesWritten();
        result.tilesFailed = writer.tilesFailed();
        return result;
    }

    // This returns with the queue empty, so the two counts read next cover every level.
    writer.buildLowerPyramidLevels();
    result.tilesWritten = writer.tilesWritten();
    result.tilesFailed = writer.tilesFailed();
    // Failures are collected rather than ending the export at the first one, so the user reads
    // about all of them in one alert.
    QStringList failures;
    if (result.tilesFailed > 0)
        failures << QStringLiteral("%1 of its %2 tiles could not be written.")
                        .arg(result.tilesFailed)
                        .arg(table.total);
    if (!writeImagePropertiesXML(table, result.folder))
        failures << QStringLiteral("Its ImageProperties.xml could not be written.");
    // The page lies beside the folder, not in it, but it is skipped too when the folder cannot be
    // made, since its links lead there.
    if (!QDir().mkpath(result.folder)) {
        failures << QStringLiteral("Its folder could not be created.");
    } else {
        if (!copyViewerScripts(result.folder))
            failures << QStringLiteral("The viewer scripts could not be copied into it.");
        if (!writeLeafletHTMLPage(request.pagePath, result.folder, table.width, table.height))
            failures << QStringLiteral("The page %1 could not be written.").arg(request.pagePath);
    }

    result.outcome = failures.isEmpty() ? Outcome::Written : Outcome::Failed;
    if (!failures.isEmpty()) {
        result.message = QStringLiteral("Cannot create file");
        // The three texts go into a single arg() call, which fills all places in one pass; chained
        // calls would take a "%2" inside a path for a place to fill.
        result.informativeText =
            QStringLiteral("Cannot export mosaic into %1.\n\nThe zoomable mosaic in %2 is "
                           "incomplete: %3\n\nPlease be sure that you have enough free disk "
                           "space and write permissions or try to save into another location.")
                .arg(request.pagePath, result.folder, failures.join(QLatin1Char(' ')));
    }
    return result;
}

void ExportEngine::exportToZoomifyPyramidInThread(const ExportRequest& request) {
    running_.store(true);
    post({kExportProgressStarted, kExportProgressStartedIndefinit});
    const OutputFrame& frame = request.frame;
    SectionRenderer::Options options;
    options.drawMainImage = request.scene->drawing.drawBackground; // on white
    options.threads = threads_;
    SectionRenderer renderer(request.scene, frame, options);
    const size_t sections = zoomPyramidSections(qint32(frame.width), qint32(frame.height)).size();
    // The total counts each scene tile once per section: 1000 tiles over 6 sections make 6000
    // visits.
    ExportProgress progress(
        double(request.scene->tiles.size()) * double(sections),
        [&](float fraction) { post({kExportProgressPercent}, QVariant(fraction)); });
    post({kExportProgressStoppedIndefinit});

    ZoomPyramidExportRequest pyramid;
    pyramid.pagePath = request.path;
    pyramid.width = frame.width;
    pyramid.height = frame.height;
    pyramid.threads = threads_;
    RenderControl control;
    control.stopRequested = [&] { return view_.stopRendering(); };
    control.tilesVisited = [&](qint64 count) { progress.visited(count); };
    // Starts as Finished because a refused export never calls the renderer, and its own message
    // must not be replaced by the drawing failure below.
    RenderOutcome rendered = RenderOutcome::Finished;
    // The lambdas capture locals by reference, which holds because the call returns only after
    // rendering and writing are over. The rectangles are converted in order, so the indices still
    // match the sections.
    const ZoomPyramidExportResult result = writeZoomPyramidExport(
        pyramid, [&](const std::vector<QRect>& areas,
                     const std::function<void(size_t, const ArgbBitmap&)>& deliver) {
            std::vector<PixelRect> pixels;
            pixels.reserve(areas.size());
            for (const QRect& a : areas)
                pixels.push_back({a.x(), a.y(), a.width(), a.height()});
            rendered = renderer.renderAreas(pixels, deliver, control);
            return rendered == RenderOutcome::Finished;
        });
    noteCounts(renderer);

    // Holes in a pyramid look like success in the browser: say so.
    QString message = result.message;
    QString informative = result.informativeText;
    // The writing function sees only "not finished" and returns no text for it. The outcome kept
    // outside the lambda tells the two cases apart: a failed drawing gets its message here, a stop
    // by the user passes without an alert.
    if (rendered == RenderOutcome::Failed) {
        message = QStringLiteral("Cannot export mosaic");
        informative = QStringLiteral("The mosaic could not be drawn for %1.").arg(request.path);
    }
    if (!message.isEmpty()) {
        logMessage(QStringLiteral("exportToZoomifyPyramidInThread: %1").arg(informative));
        AlertRequest alert;
        alert.message = message;
        alert.informativeText = informative;
        alert.style = AlertRequest::Style::Critical;
        runAlert(alert);
    }
    post({kExportProgressStopped});
    // Cleared last, after the alert and the final progress post, so the flag covers the whole
    // export.
    running_.store(false);
}

} // namespace tessora
