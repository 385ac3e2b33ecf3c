/*
 * Exports a mosaic as a PSD with one layer per tile and a flattened composite. exportToPSD() takes
 * a snapshot of the scene, fixes the layout and refuses what can not be written, then hands both
 * to a worker. There exportToPSDInThread() begins a temporary file beside the document, draws
 * layers in parallel straight into the places the layout gives them, adds the composite in
 * sections, and finally commits or discards the file. The view's stop flag is polled along the
 * way, and the layers and the composite share one cache of file cuts.
 */
#include "export/LayeredPsdExport.h"

#include "canvas/TSView.h"
#include "export/ExportEngine.h"
#include "export/ExportFile.h"
#include "export/FilePictureCache.h"
#include "export/SectionRenderer.h"
#include "platform/Alerts.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace tessora {

namespace {

constexpr qint64 kCompositeSectionSide = 2000;
// The layer pictures drawn at once hold about this many bytes at most (one larger
// layer is drawn alone).
constexpr qint64 kLayerBytesInFlight = qint64(512) << 20;

// Bytes of layer pictures in flight, within a budget: a hold waits until its bytes fit,
// or until it is the only one.
class LayerMemory {
public:
    explicit LayerMemory(qint64 budget) : budget_(budget) {}

    class Hold {
    public:
        Hold(LayerMemory& memory, qint64 bytes) : memory_(memory), bytes_(bytes) {
            std::unique_lock lock(memory_.mutex_);
            memory_.freed_.wait(lock, [&] {
                // The first test lets a layer larger than the whole budget through once nothing
                // else is held; without it that layer would wait forever. A 20000 x 10000 layer
                // needs 800 million bytes, more than the 512 MiB allowed.
                return memory_.used_ == 0 || memory_.used_ + bytes_ <= memory_.budget_;
            });
            memory_.used_ += bytes_;
        }
        ~Hold() {
            {
                std::lock_guard lock(memory_.mutex_);
                memory_.used_ -= bytes_;
            }
            // All waiters are woken because they need different amounts: a single one woken might
            // still not fit while another would.
            memory_.freed_.notify_all();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        LayerMemory& memory_;
        qint64 bytes_;
    };

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    qint64 budget_;
    qint64 used_ = 0;
};

} // namespace

OutputFrame layeredPsdFrame(SizeD canvasSize, double scale) {
    OutputFrame frame;
    frame.scale = scale;
    const auto side = [&](double units) {
        const double pixels = units * scale;
        // A NaN or infinite side becomes 0, and the clamp keeps llround() within what 64 bits can
        // hold. Halves round away from zero: 100.5 units at scale 3 make 301.5, so 302 pixels.
        return std::isfinite(pixels) ? qint64(std::llround(std::clamp(pixels, -1e15, 1e15))) : 0;
    };
    frame.width = side(canvasSize.width);
    frame.height = side(canvasSize.height);
    return frame;
}

LayeredPsdLayout layeredPsdLayoutOf(const ExportScene& scene, const OutputFrame& frame) {
    const DrawingSettings& d = scene.drawing;
    const double margin =
        psdShadowMarginPixels(d.shadowBlurRadius * frame.scale, d.shadowOffsetX * frame.scale,
                              d.shadowOffsetY * frame.scale);
    std::vector<PsdLayerRect> rects;
    std::vector<QByteArray> names;
    rects.reserve(scene.tiles.size());
    names.reserve(scene.tiles.size());
    // Walks from the last tile to the first, so the bottom tile becomes layer 0. With 3 tiles,
    // layer 0 is tile 2 and layer 2 is tile 0, though each name is made from the tile's own index.
    // The drawing loop relies on this order to find its tile again.
    for (size_t i = scene.tiles.size(); i-- > 0;) {
        const ExportTile& tile = scene.tiles[i];
        rects.push_back(
            psdLayerRectForTile(tile.bounds, tile.angle, frame.scale, frame.height, margin));
        names.push_back(psdLayerName(i));
    }
    return LayeredPsdLayout(frame.width, frame.height, std::move(rects), std::move(names));
}

QString LayeredPsdExport::documentPath(const QString& chosenPath) {
    const qsizetype slash = chosenPath.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = chosenPath.lastIndexOf(QLatin1Char('.'));
    // The dot must come after at least one character of the file name, so "/a/.psd" counts as
    // having no extension and becomes "/a/.psd.psd". The comparison is case sensitive:
    // "mosaic.PSD" gets ".psd" added too.
    if (dot > slash + 1 && chosenPath.mid(dot + 1) == QLatin1String("psd")) return chosenPath;
    return chosenPath + QStringLiteral(".psd");
}

LayeredPsdExport::LayeredPsdExport(TSView& view) : view_(view) {}

LayeredPsdExport::~LayeredPsdExport() {
    // The worker's body uses this object and its view, so it is asked to stop and then waited for
    // before the members go.
    if (isExporting()) view_.setStopRendering(true);
    waitUntilFinished();
}

void LayeredPsdExport::waitUntilFinished() {
    joinServingMainQueue(worker_, [this] { return !isExporting(); });
}

bool LayeredPsdExport::exportToPSD(const QString& path, bool) {
    if (isExporting()) {
        logMessage(QStringLiteral("exportToPSD: an export is already running"));
        return false;
    }
    auto scene = exportSceneOf(view_);
    scene->skipEmptyLayers = false; // one layer for every tile
    const OutputFrame frame = layeredPsdFrame(scene->canvasSize, view_.outputScale());
    LayeredPsdLayout layout = layeredPsdLayoutOf(*scene, frame);
    // Decided before a worker or a file exists, so a refusal leaves nothing to undo.
    if (const std::optional<QString> refusal = layeredPsdRefusal(layout)) {
        AlertRequest alert;
        alert.message = QStringLiteral("Cannot export mosaic to Photoshop document");
        alert.informativeText = *refusal;
        alert.style = AlertRequest::Style::Critical;
        runAlert(alert);
        return false;
    }
    // Cleared here, before the worker exists, so that a Stop pressed at once is kept.
    view_.setStopRendering(false);
    // The body owns the scene and layout and copies the frame, because exportToPSD() returns while
    // the worker still needs them.
    auto body = [this, document = documentPath(path), scene = std::move(scene), frame,
                 layout = std::make_shared<LayeredPsdLayout>(std::move(layout))] {
        exportToPSDInThread(document, scene, frame, *layout);
    };
    if (!startWorkerThread(worker_, running_, std::move(body), QStringLiteral("exportToPSD"))) {
        runAlert(QStringLiteral("Cannot export mosaic to Photoshop document"),
                 QStringLiteral("The export could not be started: the system has no thread to "
                                "spare for it."));
        return false;
    }
    return true;
}

void LayeredPsdExport::exportToPSDInThread(const QString& document,
                                           std::shared_ptr<const ExportScene> scene,
                                           const OutputFrame& frame,
                                           const LayeredPsdLayout& layout) {
    running_.store(true);
    NotificationCenter& centre = view_.notificationCenter();
    const auto post = [&](const char* name, const QVariant& object = {}) {
        centre.postNotification(QString::fromLatin1(name), object, &view_);
    };
    const auto stopped = [this] { return view_.stopRendering(); };
    post("ProcedureProgressStarted");

    // Progress: one step per layer, and one per tile visit of the composite.
    const size_t tiles = layout.layers().size();
    const std::vector<PixelRect> sections = exportSections(frame, kCompositeSectionSide);
    // With 500 tiles and 6 sections the total is 500 x 7 = 3500 steps, of which the layers account
    // for 500.
    ExportProgress progress(double(tiles) * double(1 + sections.size()), [&](float fraction) {
        post("ProcedureProgressPercent", QVariant(fraction));
    });

    ExportFile file;
    bool ok = file.createBeside(document) && beginLayeredPsd(file, layout);
    // One set of cuts from the picture files for the layers and the composite: each file
    // is decoded once for the whole document.
    const auto files = std::make_shared<FilePictureCache>();

    // The layers, several at once: each goes to its own place in the file.
    if (ok && tiles > 0) {
        // hardware_concurrency() may return 0, which the clamp raises to 1. The upper limit is the
        // number of tiles, at most 64, so 3 tiles on 8 cores use 3 threads. The test for tiles > 0
        // above keeps that limit from falling below the lower one.
        const int threads =
            std::clamp(threads_ > 0 ? threads_ : int(std::thread::hardware_concurrency()), 1,
                       int(std::min<size_t>(tiles, 64)));
        LayerMemory memory(kLayerBytesInFlight);
        // Threads draw layer numbers from this counter, so each layer is taken by one thread and a
        // slow one does not hold up the rest.
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        SectionRenderer::Options options;
        options.transparentGround = true;
        options.drawMainImage = false;
        // The parallelism is across layers here, so each thread's own renderer is given a single
        // thread.
        options.threads = 1;
        options.filePictures = files;
        const auto drawLayers = [&] {
            SectionRenderer renderer(scene, frame, options);
            while (!failed.load() && !stopped()) {
                const size_t i = next.fetch_add(1);
                if (i >= tiles) break;
                const PsdLayerRect& r = layout.layers()[i];
                if (r.width > 0 && r.height > 0) {
                    // Four bytes per pixel. Declared before the picture, the hold is destroyed
                    // after it, so the bytes are given back only when the picture has gone.
                    const LayerMemory::Hold hold(memory, 4 * r.width * r.height);
                    ArgbBitmap picture = ArgbBitmap::create(int(r.width), int(r.height));
                    if (picture.isNull()) {
                        // Its planes stay zero: a transparent layer at its place.
                        logMessage(QStringLiteral("exportToPSD: unable to create the picture of "
                                                  "layer \"%1\" (%2 x %3 pixels)")
                                       .arg(QString::fromLatin1(layout.names()[i]))
                                       .arg(r.width)
                                       .arg(r.height));
                    } else {
                        // Layers run from the bottom up and tiles from the top down, so layer i
                        // shows tile tiles - 1 - i.
                        renderer.renderTileAlone(tiles - 1 - i, {r.left, r.top, r.width, r.height},
                                                 picture);
                        // The layout gives each layer its own offset, so threads need no order
                        // among themselves. After a failure the flag keeps the other threads from
                        // taking more layers.
                        if (!writePsdLayerChannels(file, layout.channelDataOffset(i), picture))
                            failed.store(true);
                    }
                }
                // Counted for empty layers and for pictures that could not be created as well, or
                // the progress would fall short of its total.
                progress.visited(1);
            }
        };
        WorkerPool pool(threads);
        pool.run(threads, [&](int) { drawLayers(); });
        // A stop is not a failure: ok may stay true with layers undrawn, which is why stopped() is
        // tested again before the composite and before the commit.
        ok = !failed.load() && !file.failed();
    }

    // The composite: the mosaic as the flat exports render it.
    if (ok && !stopped()) {
        SectionRenderer::Options options;
        // The layers leave the main image out; the composite shows it when the drawing settings
        // ask for a background.
        options.drawMainImage = scene->drawing.drawBackground;
        options.threads = threads_;
        options.filePictures = files;
        SectionRenderer renderer(scene, frame, options);
        const RenderOutcome outcome = renderBlocks(
            renderer, sections,
            [&](qint64 x, qint64 y, const RgbaBlock& block) {
                return placeTileInLayeredPsdComposite(file, layout, x, y, block);
            },
            stopped, progress);
        ok = outcome != RenderOutcome::Failed && !file.failed();
    }

    lastFileCutsMade_.store(files->made());
    lastPeakFileCacheBytes_.store(files->peakBytes());

    const QString stoppedName = QStringLiteral("ProcedureProgressStopped");
    // Tested before ok, so a stopped export raises no alert even when something failed as well. A
    // stop that arrives after this test no longer prevents the commit.
    if (stopped()) {
        file.discard();
        centre.postNotification(stoppedName, {}, &view_);
    } else if (!ok || !file.commitTo(document)) {
        // Needed when commitTo() was skipped because ok was false; after a failed commitTo(),
        // which has already discarded the file, it does nothing.
        file.discard(); // the reason is logged by the file
        showExportFailedAlert(document, stoppedName, centre, &view_);
    } else {
        centre.postNotification(stoppedName, {}, &view_);
    }
    // Cleared last, when the file has been committed or discarded and the closing notification
    // posted.
    running_.store(false);
}

} // namespace tessora
