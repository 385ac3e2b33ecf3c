#pragma once

#include "export/ExportScene.h"
#include "export/SectionBlock.h"
#include "export/SectionPainting.h"
#include "export/SectionRenderer.h"

#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tessora {

class TSView;

// The file types the output sheet offers (the signed integer it stores).
enum ExportFileType : qint64 {
    kExportJpeg = 0,
    kExportTiff = 1,
    kExportTiffWithTransparency = 2,
    kExportFlatPsb = 3,
    kExportZoomPyramid = 4,
    kExportLayeredPsd = 5,
};

// The names of the export's progress notifications, which the output sheet observes.
inline constexpr const char* kExportProgressStarted = "ProcedureExportProgressStarted";
inline constexpr const char* kExportProgressStartedIndefinit =
    "ProcedureExportProgressStartedIndefinit";
inline constexpr const char* kExportProgressStoppedIndefinit =
    "ProcedureExportProgressStoppedIndefinit";
inline constexpr const char* kExportProgressPercent = "ProcedureExportProgressPercent";
inline constexpr const char* kExportProgressStopped = "ProcedureExportProgressStopped";

// The fraction of tile visits done (a section goes through every tile), handed to `post`
// whenever it has grown by more than 0.01 since the last one; from any thread.
class ExportProgress {
public:
    ExportProgress(double total, std::function<void(float fraction)> post)
        : total_(total), post_(std::move(post)) {}

    void visited(qint64 count) {
        std::lock_guard lock(mutex_);
        if (!(total_ > 0) || count <= 0) return;
        done_ += double(count);
        // The fraction before the last of these visits, as each visit reports it.
        const float fraction = float((done_ - 1) / total_);
        if (fraction - last_ > 0.01f) {
            last_ = fraction;
            post_(fraction);
        }
    }

private:
    std::mutex mutex_;
    double total_;
    double done_ = 0;
    float last_ = 0;
    std::function<void(float)> post_;
};

// Renders `areas` and hands the part of each that lies on the picture to `place`, in
// the writers' order (R, G, B, A, premultiplied) with the column and row of its top-left
// pixel, from worker threads and for several areas at once. A place that fails stops the
// render: Failed then, as when an area could not be drawn.
RenderOutcome renderBlocks(SectionRenderer& renderer, const std::vector<PixelRect>& areas,
                           const std::function<bool(qint64 x, qint64 y, const RgbaBlock&)>& place,
                           const std::function<bool()>& stopRequested, ExportProgress& progress);

// The canvas's tiles and settings as an export draws them, taken on the main thread.
std::shared_ptr<ExportScene> exportSceneOf(const TSView& view);

// One export as the worker runs it: everything read from the canvas beforehand.
struct ExportRequest {
    QString path;
    qint64 type = kExportTiff;
    OutputFrame frame;
    std::shared_ptr<const ExportScene> scene;
};

// The alert of an export whose file could not be created or written ("Cannot create
// file", naming `path`), handed to the main thread synchronously; after it, when
// `notification` is not empty, that notification is posted there on `centre` by `sender`.
class NotificationCenter;
void showExportFailedAlert(const QString& path, const QString& notification,
                           NotificationCenter& centre, const void* sender);

// The export of a canvas to one picture file: JPEG, TIFF (white or transparent ground)
// or flat PSB, at the output width set on the canvas. The picture is rendered in square
// sections (several at once) and each section is written at its place in a file laid
// out whole beforehand, so the picture is never held whole in memory.
//
// Notifications, each posted on the canvas's centre inside a synchronous hand-over to
// the main thread: "ProcedureExportProgressStarted" with
// "ProcedureExportProgressStartedIndefinit"; "ProcedureExportProgressStoppedIndefinit"
// once the file is laid out; "ProcedureExportProgressPercent" (a float, 0 to 1) as the
// sections go; for a JPEG a second StartedIndefinit and StoppedIndefinit around the
// encoding; "ProcedureExportProgressStopped" last.
//
// Files are written under a temporary name beside the chosen path and renamed over it
// at the end, so a failed export never leaves a damaged file in place of an old one;
// failures are shown in the "Cannot create file" alert. A stopped TIFF or PSB keeps what
// was drawn (white or transparent elsewhere); a stopped JPEG leaves nothing.
//
// The canvas must outlive the engine. Main thread, except the worker body.
class ExportEngine {
public:
    explicit ExportEngine(TSView& view);
    // Stops a running export and waits for it (serving the main queue meanwhile).
    ~ExportEngine();
    ExportEngine(const ExportEngine&) = delete;
    ExportEngine& operator=(const ExportEngine&) = delete;

    // Stores the type on the canvas, takes the scene and starts the worker; returns at
    // once. Sizes the file type cannot hold, a canvas without area, and types this engine
    // does not write are refused with an alert before anything starts: false then.
    bool exportToFile(const QString& path, qint64 type);

    // The worker body on the calling thread. exportToFile runs it on a thread of its own,
    // after the checks that may refuse the request.
    void exportToFileInThread(const ExportRequest& request);
    // The same for the zoomable page (kExportZoomPyramid): sections of 2048 pixels from the
    // top of the picture cut into a tile pyramid beside the page (ZoomPyramidExport.cpp).
    void exportToZoomifyPyramidInThread(const ExportRequest& request);

    bool isExporting() const { return running_.load(); }
    // Waits for the running export to end, serving the main queue meanwhile when called
    // on the main thread (the worker hands every notification over there).
    void waitUntilFinished();

    // Internal parameters: the section side in pixels (the pixels do not depend on it)
    // and the threads that render (0: one per hardware thread).
    void setSectionSide(qint64 side) { sectionSide_ = side; }
    void setThreads(int threads) { threads_ = threads; }

    static constexpr qint64 kSectionSide = 2000;

    // Of the last export: the most bytes of tile pictures kept for tiles spanning
    // sections, and how many tile pictures were made; the most bytes of cuts from picture
    // files kept for tiles sharing them, and how many cuts were made (files decoded).
    qint64 lastPeakPictureCacheBytes() const { return lastPeakCacheBytes_.load(); }
    int lastPicturesMade() const { return lastPicturesMade_.load(); }
    qint64 lastPeakFileCacheBytes() const { return lastPeakFileCacheBytes_.load(); }
    int lastFileCutsMade() const { return lastFileCutsMade_.load(); }

private:
    // The reason the request cannot be exported, as an alert's message and text; empty
    // when it can.
    static std::pair<QString, QString> refusal(const ExportRequest& request);
    void post(std::initializer_list<const char*> names, const QVariant& object = {});
    void noteCounts(const SectionRenderer& renderer);

    TSView& view_;
    qint64 sectionSide_ = kSectionSide;
    int threads_ = 0;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<qint64> lastPeakCacheBytes_{0};
    std::atomic<int> lastPicturesMade_{0};
    std::atomic<qint64> lastPeakFileCacheBytes_{0};
    std::atomic<int> lastFileCutsMade_{0};
};

} // namespace tessora
