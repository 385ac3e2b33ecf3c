#include "platform/MainQueue.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

namespace tessora {

namespace {

// What the main queue knows of the application's life. `quitting` is set when the
// event loop returns and cleared again if the main thread processes events once more;
// `gone` once the application object is being destroyed.
struct QueueState {
    std::mutex mutex;
    std::condition_variable changed;
    QCoreApplication* watched = nullptr;
    bool quitting = false;
    bool gone = false;
};

QueueState& queueState() {
    static QueueState state;
    return state;
}

struct SyncCall {
    std::function<void()> fn;
    bool started = false;
    bool done = false;
    bool abandoned = false; // the caller gave up waiting; never run it
};

void applicationDestroying() {
    QueueState& state = queueState();
    {
        std::lock_guard lock(state.mutex);
        state.watched = nullptr;
        state.quitting = true;
        state.gone = true;
    }
    state.changed.notify_all();
}

void watchApplication(QCoreApplication* app) {
    if (!app) return;
    QueueState& state = queueState();
    {
        std::lock_guard lock(state.mutex);
        if (state.watched == app) return;
        state.watched = app;
        state.quitting = false;
        state.gone = false;
    }
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [app] {
        QueueState& state = queueState();
        {
            std::lock_guard lock(state.mutex);
            state.quitting = true;
        }
        state.changed.notify_all();
        // Runs only if the main thread takes up events again, which means it is no
        // longer on its way out.
        QMetaObject::invokeMethod(
            app,
            [] {
                QueueState& state = queueState();
                std::lock_guard lock(state.mutex);
                if (!state.gone) state.quitting = false;
            },
            Qt::QueuedConnection);
    });
    // Called by the application's destructor while instance() is still valid.
    qAddPostRoutine(applicationDestroying);
}

void watchCurrentApplication() {
    watchApplication(QCoreApplication::instance());
}

// Watch every application from its construction on, so that quitting is seen even
// before the first hand-over.
Q_COREAPP_STARTUP_FUNCTION(watchCurrentApplication)

bool applicationGone() {
    QueueState& state = queueState();
    std::lock_guard lock(state.mutex);
    return state.gone;
}

void runSyncCall(const std::shared_ptr<SyncCall>& call) {
    QueueState& state = queueState();
    {
        std::lock_guard lock(state.mutex);
        if (call->abandoned) return;
        call->started = true;
    }
    call->fn();
    {
        std::lock_guard lock(state.mutex);
        call->done = true;
    }
    state.changed.notify_all();
}

} // namespace

bool isMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

bool runOnMainSync(std::function<void()> fn) {
    if (!fn) return true;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // No loop to hand over to. After the application has gone, interface code must
        // not run on a worker any more, so the call is dropped.
        if (applicationGone()) return false;
        fn();
        return true;
    }
    if (QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    watchApplication(app);

    QueueState& state = queueState();
    auto call = std::make_shared<SyncCall>();
    call->fn = std::move(fn);
    {
        std::lock_guard lock(state.mutex);
        if (state.quitting) return false;
    }
    QMetaObject::invokeMethod(
        app, [call] { runSyncCall(call); }, Qt::QueuedConnection);

    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return call->done || (state.quitting && !call->started); });
    if (call->done) return true;
    call->abandoned = true;
    return false;
}

void runOnMainAsync(std::function<void()> fn) {
    if (!fn) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        if (!applicationGone()) fn();
        return;
    }
    watchApplication(app);
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void wakeMainQueue() {
    runOnMainAsync([] {});
}

bool serveMainQueueUntil(const std::function<bool()>& done, std::chrono::milliseconds recheck,
                         QDeadlineTimer deadline) {
    if (done()) return true;
    // A running timer wakes the waiting loop by itself; it needs no slot.
    QTimer timer;
    timer.start(std::max(recheck, std::chrono::milliseconds(1)));
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void joinServingMainQueue(std::thread& worker, const std::function<bool()>& finished) {
    if (!worker.joinable()) return;
    if (isMainThread() && QCoreApplication::instance()) serveMainQueueUntil(finished);
    worker.join();
}

bool applyOnMainThread(const QString& operation, std::function<void()> change) {
    if (runOnMainSync(std::move(change))) return true;
    logMessage(operation + QStringLiteral(": the application is quitting, change dropped"));
    return false;
}

bool startWorkerThread(std::thread& worker, std::atomic<bool>& running, std::function<void()> body,
                       const QString& operation) {
    if (worker.joinable()) worker.join();
    running.store(true);
    try {
        worker = std::thread([body = std::move(body)] {
            body();
            wakeMainQueue(); // a main thread waiting for the end joins at once
        });
    } catch (const std::system_error& error) {
        running.store(false);
        logMessage(operation + QStringLiteral(": can not start a thread: %1")
                                   .arg(QString::fromLocal8Bit(error.what())));
        return false;
    }
    return true;
}

} // namespace tessora
