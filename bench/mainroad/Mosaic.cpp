/*
 * Runs a whole mosaic without a window: it checks the paths, opens the main image and the library
 * on a TSView, lays a grid of tiles, matches pictures to them, then writes the exports and the
 * project. All steps work on the one view, so their order is fixed: tiles need the image and
 * library, and exports need the filled tiles. Each step is timed between clock.start() and
 * clock.finish(), which also takes a count of the work done. Failures end the run with 1, whether
 * a call returns false or anyFailure() tells of an alert.
 */
#include "MainRoad.h"

#include "canvas/TSView.h"
#include "export/ExportEngine.h"
#include "export/SectionRenderer.h"
#include "matching/MosaicRenderer.h"
#include "platform/UserDefaults.h"
#include "project/ProjectFile.h"
#include "tools/TSAddLayersController.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace tessora::mainroad {

namespace {

// The canvas's alerts are the program's failures.
class CanvasReporter : public TSViewListener {
public:
    void showAlert(const QString& message, const QString& informativeText) override {
        reportFailure(informativeText.isEmpty() ? message
                                                : message + QStringLiteral(": ") + informativeText);
    }
};

// Takes the path of a file that need not exist yet and tests only the folder it would go into. A
// relative path counts from the current directory, so "out/a.jpg" needs a folder "out" there.
bool folderExistsFor(const QString& path) {
    return QFileInfo(QFileInfo(path).absolutePath()).isDir();
}

} // namespace

int runMosaic(const MosaicOptions& o) {
    if (!QFileInfo(o.main).isFile()) {
        reportFailure(QStringLiteral("there is no main image at %1").arg(o.main));
        return 1;
    }
    if (!QFileInfo(o.library).isFile()) {
        reportFailure(QStringLiteral("there is no library at %1").arg(o.library));
        return 1;
    }
    // Output folders are checked before anything is opened, so a mistyped one fails at once and
    // not after a long render.
    for (const ExportOption& e : o.exports)
        if (!folderExistsFor(e.path)) {
            reportFailure(QStringLiteral("there is no folder for the export %1").arg(e.path));
            return 1;
        }
    if (!o.project.isEmpty() && !folderExistsFor(o.project)) {
        reportFailure(QStringLiteral("there is no folder for the project %1").arg(o.project));
        return 1;
    }

    // The canvas as the application starts it, with settings of its own rather than the
    // user's, so that a run does not depend on who runs it.
    QTemporaryDir settingsFolder;
    // The file lies in a temporary folder that is removed when settingsFolder goes out of scope,
    // so settingsFolder is declared first and outlives the view.
    const UserDefaults defaults(settingsFolder.filePath(QStringLiteral("settings.ini")));
    TSView view;
    CanvasReporter reporter;
    view.setListener(&reporter);
    view.awakeFromNib(defaults);
    // Plain tiles (no border, shadow, blending or correction) over a white ground: the
    // mosaic alone, as other mosaic programs make it.
    DrawingSettings drawing;
    drawing.drawBorders = false;
    drawing.drawShadow = false;
    view.setDrawingSettings(drawing);

    PhaseClock clock;
    clock.start();
    if (!view.openMainImage(QFileInfo(o.main).absoluteFilePath())) return 1;
    // Widened to 64 bits before the multiplication, so that the product of two int sides can not
    // overflow.
    const qint64 mainPixels =
        view.image() ? qint64(view.image()->bitmap().width()) * view.image()->bitmap().height() : 0;
    clock.finish(QStringLiteral("open-main-image"), mainPixels);

    clock.start();
    // An alert may come even where the call returns true, so both are checked. The general message
    // is added only when nothing more exact was reported.
    if (!view.openLibFromPath(QFileInfo(o.library).absoluteFilePath(), false) || anyFailure()) {
        if (!anyFailure())
            reportFailure(QStringLiteral("can not open the library %1").arg(o.library));
        return 1;
    }
    const qint64 records = view.libraryData() ? qint64(view.libraryData()->size()) : 0;
    if (records == 0) {
        reportFailure(QStringLiteral("the library %1 holds no pictures").arg(o.library));
        return 1;
    }
    clock.finish(QStringLiteral("open-library"), records);

    // A grid of square tiles across the canvas, no gaps, through the sheet's OK road.
    clock.start();
    {
        TSAddLayersController addLayers(view, &view.notificationCenter());
        AddLayersSettings pattern;
        pattern.patternType = kPatternGrid;
        pattern.columnsCount = o.columns;
        pattern.cellAspectX = pattern.cellAspectY = 1;
        pattern.gapRow = pattern.gapColumn = 0;
        pattern.addToExisted = false;
        addLayers.setSettings(pattern);
        if (!addLayers.addLayersWithPattern()) return 1;
        // The main queue is served for as long as the work runs; waitUntilFinished() comes only
        // after isRunning() has turned false. The render and the exports below wait in the same
        // way.
        serveMainQueueUntil([&] { return !addLayers.isRunning(); });
        addLayers.waitUntilFinished();
    }
    const qint64 tiles = qint64(view.layers().size());
    if (tiles == 0) {
        reportFailure(QStringLiteral("the grid of %1 columns laid no tiles").arg(o.columns));
        return 1;
    }
    clock.finish(QStringLiteral("add-layers"), tiles);

    // Starts from the view's own settings, so a repeat or distance that was not given keeps the
    // value it has there.
    MatchingSettings matching = view.matchingSettings();
    if (o.repeat) matching.koravelRepeat = *o.repeat;
    if (o.distance) matching.koravelDistance = float(*o.distance);
    matching.useRotationSteps = o.rotation;
    if (o.rotation) {
        matching.rotationStartAngle = o.rotationStart;
        matching.rotationStepAngle = o.rotationStep;
        matching.rotationStepCount = o.rotationCount;
    }
    view.setMatchingSettings(matching);

    clock.start();
    {
        MosaicRenderer renderer(view, o.threads);
        renderer.renderAllLayersWithRotation();
        serveMainQueueUntil([&] { return !renderer.isRendering(); });
        renderer.waitUntilFinished();
    }
    if (anyFailure()) return 1;
    // Counts the tiles that got a picture. Fewer than all is no failure: it is told on stderr and
    // the exit status stays as it was.
    const qint64 filled = std::count_if(view.layers().begin(), view.layers().end(),
                                        [](const LayerPtr& layer) { return layer->isNotEmpty(); });
    clock.finish(QStringLiteral("render"), filled);
    if (filled < tiles)
        std::fprintf(stderr, "tessora-mainroad: %lld of %lld tiles got no picture\n",
                     static_cast<long long>(tiles - filled), static_cast<long long>(tiles));

    ExportEngine engine(view);
    engine.setThreads(o.threads);
    for (const ExportOption& e : o.exports) {
        clock.start();
        // The width is set anew for each export, and the frame is worked out from the same width
        // to give the pixel count for the clock. One engine serves all exports, so each must
        // finish before the next starts.
        view.setOutputWidthInPixels(e.width);
        const OutputFrame frame = exportOutputFrame(view.defaultSize(), e.width);
        if (!engine.exportToFile(QFileInfo(e.path).absoluteFilePath(), e.type)) return 1;
        serveMainQueueUntil([&] { return !engine.isExporting(); });
        engine.waitUntilFinished();
        if (anyFailure()) return 1;
        clock.finish(QStringLiteral("export-") + e.typeName, frame.width * frame.height);
    }

    if (!o.project.isEmpty()) {
        clock.start();
        ProjectFile projectFile(view);
        if (!projectFile.saveProjToPath(QFileInfo(o.project).absoluteFilePath())) return 1;
        clock.finish(QStringLiteral("save-project"), tiles);
    }
    // Catches an alert raised while the project was saved, even though the save itself returned
    // true.
    return anyFailure() ? 1 : 0;
}

} // namespace tessora::mainroad
