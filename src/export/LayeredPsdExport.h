#pragma once

#include "export/ExportScene.h"
#include "export/LayeredPsdWriter.h"
#include "export/SectionPainting.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace tessora {

class TSView;

// The layered Photoshop export: one layer with transparency per tile, each tile drawn on
// its own (shadow, picture with its blending and correction, border) at the canvas's
// output scale into a layer just large enough for the turned tile with its shadow,
// placed with its centre on the tile's centre; the composite image is the rendered
// mosaic, so that readers that show only the composite show the mosaic too. The main
// image is not a layer.
//
// The document's layout is known before a pixel is drawn, so the file is sized once and
// every layer's planes, then the composite's sections, go straight to their places. It
// is written under a temporary name beside the document and renamed over it only when
// complete: a failed or stopped export leaves any old document as it was.
//
// Notifications, posted on the canvas's centre from the worker with the canvas as
// sender: "ProcedureProgressStarted", "ProcedureProgressPercent" (a float, 0 to 1) as
// the layers and the composite are done, "ProcedureProgressStopped" last. The canvas's
// stop flag (stopRendering) is polled between tiles and sections.
//
// The canvas must outlive the export. Main thread, except the worker body.
class LayeredPsdExport {
public:
    explicit LayeredPsdExport(TSView& view);
    // Stops a running export and waits for it (serving the main queue meanwhile).
    ~LayeredPsdExport();
    LayeredPsdExport(const LayeredPsdExport&) = delete;
    LayeredPsdExport& operator=(const LayeredPsdExport&) = delete;

    // The document's path for a path chosen in the save panel: the path itself when its
    // extension is "psd", else the path with ".psd" appended.
    static QString documentPath(const QString& chosenPath);

    // Takes the tiles and settings and starts the worker; returns at once. A document the
    // format cannot hold (too many tiles, sides or layer data too large) is refused with
    // an alert before anything is written or posted, as is a second export while one
    // runs: false then. `withAlpha` is not used.
    bool exportToPSD(const QString& path, bool withAlpha);

    // The worker body on the calling thread: writes the document at `documentPath` for
    // `scene` and `layout`.
    void exportToPSDInThread(const QString& documentPath, std::shared_ptr<const ExportScene> scene,
                             const OutputFrame& frame, const LayeredPsdLayout& layout);

    bool isExporting() const { return running_.load(); }
    void waitUntilFinished();

    // Threads that draw (0: one per hardware thread); the pixels do not depend on it.
    void setThreads(int threads) { threads_ = threads; }

    // Of the last export: how many cuts from picture files were made (files decoded) for
    // the layers and the composite together, and the most bytes of them kept at once.
    int lastFileCutsMade() const { return lastFileCutsMade_.load(); }
    qint64 lastPeakFileCacheBytes() const { return lastPeakFileCacheBytes_.load(); }

private:
    TSView& view_;
    int threads_ = 0;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<int> lastFileCutsMade_{0};
    std::atomic<qint64> lastPeakFileCacheBytes_{0};
};

// The document's frame at `scale` output pixels per canvas unit: W and H the canvas's
// sides times the scale, rounded.
OutputFrame layeredPsdFrame(SizeD canvasSize, double scale);

// The layout of the document for `scene` at `frame`: one layer per tile, bottom first,
// each grown on every side by the shadow's room in output pixels (whether or not the
// shadow is drawn), named "Tile N" with N the tile's place in the list from the top.
LayeredPsdLayout layeredPsdLayoutOf(const ExportScene& scene, const OutputFrame& frame);

} // namespace tessora
