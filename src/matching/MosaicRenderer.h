#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace tessora {

class TSView;
struct MatchingSnapshot;

// The canvas's matching settings, size and signature grid, as a render takes them.
// Main thread.
MatchingSnapshot matchingSnapshotOf(const TSView& view);

// The Render command and its worker for one canvas. The worker matches the tiles in
// list order (MosaicMatcher) and hands each winner on: its picture is decoded by a small
// pool while matching goes on, and the tiles are filled on the main thread, in list
// order, one synchronous hand-over each. A stop (stopRendering, polled before every
// tile) leaves exactly the tiles before it filled.
//
// Notifications, on the canvas's centre with the canvas as sender: the command posts
// "WeLoadedLibrary" (no library) or "ProjectWasCanged" (render starts); the worker posts
// "ProcedureProgressStarted", "ProcedureProgressPercent" (a float, tile index / tile
// count) before each tile, then "ProcedureProgressStopped", "ProcedureRenderingEnd" and
// "ProjectWasCanged", with the canvas's redraw queued on the main thread between the
// first two.
//
// The canvas must outlive the renderer. Main thread, except the worker body.
class MosaicRenderer {
public:
    // `participants`: threads matching the records of one tile, the worker included
    // (0: one per hardware thread); the winners' pictures are decoded on at most as many.
    explicit MosaicRenderer(TSView& view, int participants = 0);
    // Stops a running render and waits for it (serving the main queue meanwhile).
    ~MosaicRenderer();
    MosaicRenderer(const MosaicRenderer&) = delete;
    MosaicRenderer& operator=(const MosaicRenderer&) = delete;

    // The Render command: without an open library or without tiles it shows the alert
    // that says so; otherwise it clears the stop flag and starts the worker. A command
    // while a render runs is ignored (logged).
    void renderAllLayersWithRotation();

    // The worker body, on the calling thread. The command runs it on a thread of its own;
    // it expects the stop flag cleared by its caller.
    void renderAllLayersWithRotation_thread();

    bool isRendering() const { return running_.load(); }
    // Waits for the running render to end. On the main thread it keeps serving the main
    // queue meanwhile, since the worker hands every tile over there.
    void waitUntilFinished();

private:
    TSView& view_;
    int participants_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    // Dropped with the renderer, so that a queued redraw never reaches a dead canvas.
    std::shared_ptr<TSView*> alive_;
};

} // namespace tessora
