/*
 * Turns a canvas into one picture file, in two halves. On the calling thread, exportToFile checks
 * the request, copies the tiles and settings into an ExportScene and starts the worker. The worker
 * lays out the file, has the sections rendered by several threads, writes each at its own place
 * and then commits or discards the result. The halves share two flags: running_, which says that
 * an export is under way, and the canvas's stop flag, which the worker polls. Progress and alerts
 * go through synchronous calls on the main thread, so whoever waits there for the worker must keep
 * serving its queue.
 */
#include "export/ExportEngine.h"

#include "canvas/TSView.h"
#include "export/ExportFile.h"
#include "export/FilePictureCache.h"
#include "export/JpegExport.h"
#include "export/PsbWriter.h"
#include "export/SectionRenderer.h"
#include "export/TiffWriter.h"
#include "export/ZoomPyramidExport.h"
#include "platform/Alerts.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <QImage>
#include <QLocale>

namespace tessora {

namespace {

constexpr quint32 kResolution = 300;
// In TIFF, unit 1 means no absolute unit, so the resolution value gives readers no print size.
constexpr quint16 kResolutionUnitNone = 1;

// The block's rows in the writers' order, R, G, B, A (premultiplied), only the part on
// the picture; `at` receives where that part starts.
QImage filePixels(const ArgbBitmap& section, const PixelRect& area, const OutputFrame& frame,
                  PixelRect& at) {
    // Set even when nothing overlaps, so that the caller can tell a block off the picture (empty
    // `at`) from a conversion that failed (null image, `at` not empty).
    at = area.intersected({0, 0, frame.width, frame.height});
    if (at.isEmpty()) return {};
    // Skips the rows and columns that lie off the picture. An area starting at x = -10, y = 0
    // gives at.x = 0, so the first byte is 10 pixels, or 40 bytes, into the section.
    const uchar* first =
        section.constBits() + ((at.y - area.y) * section.width() + (at.x - area.x)) * 4;
    // This image only borrows the section's memory. The conversion below makes pixels of its own,
    // so the result stays valid after the section is gone.
    const QImage view(first, int(at.width), int(at.height), section.bytesPerRow(),
                      QImage::Format_ARGB32_Premultiplied);
    return view.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

// The choice of layout must match prepareFile case by case, as each block is written into the
// layout made there. Plain TIFF is the default in both.
bool placeSection(ExportFile& file, qint64 type, const OutputFrame& frame, qint64 x, qint64 y,
                  const RgbaBlock& block) {
    const qint64 w = frame.width, h = frame.height;
    switch (type) {
    case kExportJpeg:
        return placeTileInRawRgb(file, w, h, x, y, block);
    case kExportTiffWithTransparency:
        return placeTileInRgbaTiff(file, w, h, x, y, block);
    case kExportFlatPsb:
        return placeTileInFlatPsb(file, w, h, x, y, block);
    default:
        return placeTileInRgbTiff(file, w, h, x, y, block);
    }
}

// Lays the file out whole: header, final length and the ground.
bool prepareFile(ExportFile& file, qint64 type, const OutputFrame& frame) {
    const qint64 w = frame.width, h = frame.height;
    switch (type) {
    case kExportJpeg:
        // No ground is painted here: a stopped or failed JPEG export throws the raw file away, so
        // its undrawn parts are never seen.
        return reserveRawRgbFile(file, w, h);
    case kExportTiffWithTransparency: // the zero pixel area is fully transparent
        return writeRgbaTiffHeader(file, w, h, kResolution, kResolutionUnitNone);
    case kExportFlatPsb:
        return writeFlatPsbHeader(file, w, h) != 0 &&
               fillFlatPsbRect(file, w, h, 0, 0, w, h, 255, 255, 255);
    default:
        // Zero bytes would read as black in RGB, so the ground is painted white before any section
        // is drawn. The header must succeed first.
        return writeRgbTiffHeader(file, w, h, kResolution, kResolutionUnitNone) &&
               fillRgbTiffRect(file, w, h, 0, 0, w, h, 255, 255, 255);
    }
}

// SI units count in thousands: 4,500,000,000 bytes become "4.5 GB". The locale is fixed because
// the alert around the number is in English.
QString bytesText(qint64 bytes) {
    return QLocale(QLocale::English).formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace

RenderOutcome renderBlocks(SectionRenderer& renderer, const std::vector<PixelRect>& areas,
                           const std::function<bool(qint64, qint64, const RgbaBlock&)>& place,
                           const std::function<bool()>& stopRequested, ExportProgress& progress) {
    const OutputFrame& frame = renderer.frame();
    std::atomic<bool> placeFailed{false};
    RenderControl control;
    // A failed write is passed to the renderer as a stop request, so the remaining areas are not
    // rendered for a file that is already lost.
    control.stopRequested = [&] { return placeFailed.load() || stopRequested(); };
    control.tilesVisited = [&](qint64 count) { progress.visited(count); };
    const RenderOutcome outcome = renderer.renderAreas(
        areas,
        [&](size_t i, const ArgbBitmap& section) {
            PixelRect at;
            const QImage pixels = filePixels(section, areas[i], frame, at);
            if (at.isEmpty()) return;
            // The block points into `pixels` and is valid only during the call to `place`.
            const RgbaBlock block{pixels.constBits(), pixels.width(), pixels.height(),
                                  pixels.bytesPerLine()};
            if (pixels.isNull() || !place(at.x, at.y, block)) placeFailed.store(true);
        },
        control);
    // The renderer saw a failed write merely as a stop, so its own outcome is overruled here.
    return placeFailed.load() ? RenderOutcome::Failed : outcome;
}

// The worker draws from this copy and does not go back to the layers. A tile without an image name
// gets an empty one.
std::shared_ptr<ExportScene> exportSceneOf(const TSView& view) {
    auto scene = std::make_shared<ExportScene>();
    scene->canvasSize = view.defaultSize();
    scene->mainImage = view.image();
    scene->tiles.reserve(view.layers().size());
    for (const LayerPtr& layer : view.layers()) {
        ExportTile t;
        t.bounds = layer->bounds();
        t.angle = layer->angle();
        t.imageSourceRect = layer->imageSourceRect();
        t.imageSourceSize = layer->imageSourceSize();
        t.picture = layer->layerImage();
        t.imageName = layer->imageName().value_or(QString());
        t.meanColour = layer->meanRGBColor();
        t.backgroundMeanColour = layer->backgroundMeanRGBColor();
        t.isNotEmpty = layer->isNotEmpty();
        t.fitted = layer->fittedPictureRect();
        scene->tiles.push_back(std::move(t));
    }
    scene->drawing = view.drawingSettings();
    scene->shadowColour = view.shadow().colour;
    scene->skipEmptyLayers = view.skipEmptyLayers();
    return scene;
}

void showExportFailedAlert(const QString& path, const QString& notification,
                           NotificationCenter& centre, const void* sender) {
    AlertRequest alert;
    alert.message = QStringLiteral("Cannot create file");
    alert.informativeText =
        QStringLiteral("Cannot export mosaic into %1.\n\nPlease be sure that you have enough free "
                       "disk space and write permissions or try to save into anoter location")
            .arg(path);
    alert.style = AlertRequest::Style::Critical;
    // The alert and the notification share one hand-over, so observers hear of the end only after
    // runAlert has returned. Capturing by reference works because the call is synchronous.
    if (!runOnMainSync([&] {
            runAlert(alert);
            if (!notification.isEmpty()) centre.postNotification(notification, {}, sender);
        }))
        logMessage(QStringLiteral("showExportFailedAlert: the application is quitting"));
}

ExportEngine::ExportEngine(TSView& view) : view_(view) {}

// The stop flag belongs to the canvas, which outlives the engine, so it is left alone when nothing
// runs. The wait is unconditional: destroying a std::thread that is still joinable ends the
// program.
ExportEngine::~ExportEngine() {
    if (isExporting()) view_.setStopRendering(true);
    waitUntilFinished();
}

// A plain join on the main thread could deadlock, with the worker waiting for the main thread to
// take a notification and the main thread waiting for the worker.
void ExportEngine::waitUntilFinished() {
    joinServingMainQueue(worker_, [this] { return !isExporting(); });
}

// All names go out in order within one hand-over. The sender is the canvas, not the engine, so
// observers must filter by the view.
void ExportEngine::post(std::initializer_list<const char*> names, const QVariant& object) {
    NotificationCenter& centre = view_.notificationCenter();
    if (!runOnMainSync([&] {
            for (const char* name : names)
                centre.postNotification(QString::fromLatin1(name), object, &view_);
        }))
        logMessage(QStringLiteral("exportToFileInThread: the application is quitting"));
}

// Called once rendering has ended, also for a stopped or failed export. If the file could not be
// laid out, the numbers of the export before remain.
void ExportEngine::noteCounts(const SectionRenderer& renderer) {
    lastPeakCacheBytes_.store(renderer.peakPictureCacheBytes());
    lastPicturesMade_.store(renderer.picturesMade());
    lastPeakFileCacheBytes_.store(renderer.filePictures().peakBytes());
    lastFileCutsMade_.store(renderer.filePictures().made());
}

// An empty message means accepted. The type is checked first, and the zoom pyramid leaves at once
// with its own size rules.
std::pair<QString, QString> ExportEngine::refusal(const ExportRequest& request) {
    const qint64 w = request.frame.width, h = request.frame.height;
    const QString size = QStringLiteral("%1 x %2").arg(w).arg(h);
    switch (request.type) {
    case kExportJpeg:
    case kExportTiff:
    case kExportTiffWithTransparency:
    case kExportFlatPsb:
        break;
    case kExportZoomPyramid:
        return zoomPyramidRefusal(request.path, w, h);
    default:
        return {QStringLiteral("Cannot export mosaic"),
                QStringLiteral("This export does not write files of type %1.").arg(request.type)};
    }
    if (w < 1 || h < 1)
        return {QStringLiteral("Cannot export mosaic"),
                QStringLiteral("At this output size the mosaic has no pixels.")};
    // The limit holds for each side, not the area: 70,000 x 10 pixels are refused too.
    if (request.type == kExportJpeg && (w > kJpegMaxSide || h > kJpegMaxSide))
        return {QStringLiteral("The mosaic is too large for a JPEG file"),
                QStringLiteral("A JPEG image can be at most 65,500 pixels wide and high; this "
                               "mosaic would be %1 pixels. Please choose a smaller size, or "
                               "export it as a TIFF or PSB file.")
                    .arg(size)};
    // Channels per pixel, one byte each. A picture of 30,000 x 40,000 pixels takes 3.6 billion
    // bytes with three channels but 4.8 billion with four, so it fits only without transparency.
    const int p = request.type == kExportTiffWithTransparency ? 4 : 3;
    if ((request.type == kExportTiff || request.type == kExportTiffWithTransparency) &&
        !streamingTiffCanHold(w, h, p))
        return {QStringLiteral("The mosaic is too large for a TIFF file"),
                QStringLiteral("A TIFF file must stay below 4 GB; this mosaic would need %1 "
                               "(%2 pixels). Please choose a smaller size, or export it as a PSB "
                               "file.")
                    .arg(bytesText(streamingTiffFileSize(w, h, p)), size)};
    if (request.type == kExportFlatPsb && !flatPsbCanHold(w, h))
        return {QStringLiteral("The mosaic is too large for a PSB file"),
                QStringLiteral("A PSB image can be at most 300,000 pixels wide and high; this "
                               "mosaic would be %1 pixels. Please choose a smaller size.")
                    .arg(size)};
    return {};
}

bool ExportEngine::exportToFile(const QString& path, qint64 type) {
    if (isExporting()) {
        logMessage(QStringLiteral("exportToFile: an export is already running"));
        return false;
    }
    // Stored before the checks, so a refused export still leaves its type on the canvas.
    view_.setExportType(type);
    ExportRequest request;
    request.path = path;
    request.type = type;
    request.frame = exportOutputFrame(view_.defaultSize(), view_.outputWidthInPixels());
    const auto [message, informative] = refusal(request);
    if (!message.isEmpty()) {
        logMessage(QStringLiteral("exportToFile: refused %1: %2").arg(path, informative));
        runAlert(message, informative);
        return false;
    }
    request.scene = exportSceneOf(view_);
    view_.setOutputScale(request.frame.scale);
    const bool pyramid = type == kExportZoomPyramid;
    // The pyramid has a fixed section side; setSectionSide does not affect it.
    const double side = double(pyramid ? kPyramidSectionSide : sectionSide_);
    view_.setOutputSectionSize({side, side});
    // Cleared here, before the worker exists, so that a Stop pressed at once is kept.
    view_.setStopRendering(false);
    // The request is captured by value because the thread outlives this call; its shared pointer
    // keeps the scene alive.
    const bool started = startWorkerThread(
        worker_, running_,
        [this, request, pyramid] {
            if (pyramid)
                exportToZoomifyPyramidInThread(request);
            else
                exportToFileInThread(request);
        },
        QStringLiteral("exportToFile"));
    if (!started)
        runAlert(QStringLiteral("Cannot export mosaic"),
                 QStringLiteral("The export could not be started: the system has no thread to "
                                "spare for it."));
    return started;
}

void ExportEngine::exportToFileInThread(const ExportRequest& request) {
    // Set here as well, since this body may also be called directly.
    running_.store(true);
    const qint64 type = request.type;
    const OutputFrame& frame = request.frame;
    const ExportScene& scene = *request.scene;
    NotificationCenter& centre = view_.notificationCenter();
    const auto fail = [&] {
        showExportFailedAlert(request.path, QString::fromLatin1(kExportProgressStopped), centre,
                              &view_);
        // Cleared after the last hand-over to the main thread, since waiters take it as the end of
        // the export. Observers of the stopped notification therefore still find isExporting()
        // true.
        running_.store(false);
    };
    post({kExportProgressStarted, kExportProgressStartedIndefinit});

    // The JPEG is made from a raw file beside the chosen path; the others are written
    // under a temporary name and renamed over the chosen path at the end.
    const bool jpeg = type == kExportJpeg;
    ExportFile file;
    const bool created = jpeg ? file.create(request.path + QStringLiteral(".temp"))
                              : file.createBeside(request.path);
    if (!created || !prepareFile(file, type, frame)) {
        file.discard();
        fail();
        return;
    }

    SectionRenderer::Options options;
    options.transparentGround = type == kExportTiffWithTransparency;
    options.drawMainImage = scene.drawing.drawBackground && type != kExportTiffWithTransparency;
    options.threads = threads_;
    SectionRenderer renderer(request.scene, frame, options);
    const std::vector<PixelRect> areas = exportSections(frame, sectionSide_);
    // Each section visits every tile: 500 tiles in 12 sections make 6000 visits, so one section is
    // worth about 8 percent. Without tiles the total is 0 and no percentage is posted. The
    // callback runs under the progress object's lock, so other threads reporting visits wait until
    // the main thread has taken the notification.
    ExportProgress progress(double(scene.tiles.size()) * double(areas.size()), [&](float fraction) {
        post({kExportProgressPercent}, QVariant(fraction));
    });
    post({kExportProgressStoppedIndefinit});

    const RenderOutcome outcome = renderBlocks(
        renderer, areas,
        [&](qint64 x, qint64 y, const RgbaBlock& block) {
            return placeSection(file, type, frame, x, y, block);
        },
        [&] { return view_.stopRendering(); }, progress);
    // Read once after rendering, so a stop that arrives just after the last section still prevents
    // the JPEG from being encoded.
    const bool stopped = view_.stopRendering();
    noteCounts(renderer);
    // A stop is not a failure; only write errors and areas that could not be drawn count.
    bool failed = file.failed() || outcome == RenderOutcome::Failed;

    if (jpeg) {
        // Posted even when the encoding is skipped, so that the pair stays balanced for observers.
        post({kExportProgressStartedIndefinit});
        if (!failed && !stopped) {
            ExportFile out;
            const auto stop = [&] { return view_.stopRendering(); };
            if (out.createBeside(request.path) &&
                encodeRawRgbAsJpeg(file, frame.width, frame.height, out, kExportJpegQuality,
                                   stop)) {
                failed = !out.commitTo(request.path);
            } else {
                // The encoder also gives up when the user stops it. With the stop flag set this
                // ends quietly; without it, the same result raises the alert.
                failed = !view_.stopRendering();
                out.discard();
            }
        }
        file.discard(); // the raw file goes, stopped or not
        post({kExportProgressStoppedIndefinit});
    } else if (failed) {
        file.discard();
    } else {
        // A stopped file is kept as far as it was drawn.
        failed = !file.commitTo(request.path);
    }
    if (failed) {
        logMessage(QStringLiteral("exportToFileInThread: export to %1 failed: %2")
                       .arg(request.path, file.errorString()));
        fail();
        return;
    }
    post({kExportProgressStopped});
    running_.store(false);
}

} // namespace tessora
