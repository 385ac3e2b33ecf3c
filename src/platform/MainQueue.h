#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// Hand-over of work to the main thread: the thread of the QCoreApplication, whose event
// loop runs the posted calls. Workers are plain std::threads that build their results
// locally and hand interface changes over through these functions.
//
// Without a QCoreApplication there is no main loop to hand over to: both functions then
// run `fn` at once on the calling thread (tools and tests without an application). Once
// an application has existed and is being or has been destroyed, calls are dropped
// instead: interface code must not run on a worker during shutdown.

namespace tessora {

// True on the application's thread, and on any thread while no application exists.
bool isMainThread();

// Runs `fn` on the main thread and returns once it has run. On the main thread itself
// it is a direct call. From another thread the call is queued on the main event loop
// and the caller blocks until it has run.
//
// Returns false, without running `fn`, when the application is quitting: once its event
// loop has returned (aboutToQuit) or the application object is being destroyed, the
// main thread may be waiting for this very worker, so blocking would deadlock. Waiting
// callers are released at that moment too. A worker that blocks here while the main
// thread waits for it for any other reason deadlocks: that is the caller's design error.
bool runOnMainSync(std::function<void()> fn);

// runOnMainSync for a change a worker hands to the model: a change dropped because the
// application is quitting is logged under `operation`.
bool applyOnMainThread(const QString& operation, std::function<void()> change);

// Queues `fn` on the main event loop and returns at once; on the main thread it is
// queued too, never run re-entrantly. Calls still queued when the application object
// is destroyed are dropped.
void runOnMainAsync(std::function<void()> fn);

// Makes a main thread that sleeps in serveMainQueueUntil look at its condition again at
// once: a worker calls it after changing what the main thread waits for. From any thread.
void wakeMainQueue();

// Serves the main queue until `done` holds, sleeping while no event comes: the thread
// wakes for each event (a hand-over, a wakeMainQueue) and at least every `recheck`, for
// conditions that change without posting anything. False once `deadline` has passed
// with `done` still false. Main thread of an application only.
bool serveMainQueueUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds recheck = std::chrono::milliseconds(20),
                         QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

// Waits for `worker` to end (nothing when it is not joinable). On the main thread of an
// application it keeps serving the main queue until `finished` answers true, since the
// worker may be waiting there for a hand-over; it sleeps meanwhile. A worker started by
// startWorkerThread wakes it when it ends; another one should call wakeMainQueue last.
void joinServingMainQueue(std::thread& worker, const std::function<bool()>& finished);

// Starts `body` on `worker` (joining the worker's finished thread first) with `running`
// set before the thread exists, so that a caller asking at once sees it running; `body`
// clears it when it ends, and the thread wakes the main queue after it. False, logged with
// `operation` first and `running` cleared, when the system refuses a thread.
bool startWorkerThread(std::thread& worker, std::atomic<bool>& running, std::function<void()> body,
                       const QString& operation);

} // namespace tessora
