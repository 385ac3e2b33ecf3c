#include "MainRoad.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstdio>

namespace tessora::mainroad {

namespace {
std::atomic<bool> failed{false};
} // namespace

void reportFailure(const QString& message) {
    failed.store(true);
    std::fprintf(stderr, "tessora-mainroad: %s\n", qPrintable(message));
    std::fflush(stderr);
}

bool anyFailure() {
    return failed.load();
}

void PhaseClock::start() {
    bench::resetPeakResident();
    timer_.start();
}

void PhaseClock::finish(const QString& name, qint64 items) {
    const double seconds = double(timer_.nsecsElapsed()) / 1e9;
    std::printf("PHASE: %s items=%lld seconds=%.3f peak_rss_mb=%.1f\n", qPrintable(name),
                static_cast<long long>(items), seconds, bench::peakResidentMiB());
    std::fflush(stdout);
}

void serveMainQueueUntil(const std::function<bool()>& done) {
    if (!done()) {
        // The loop sleeps until a hand-over or the timer wakes it; the timer only looks
        // at `done`, whose change posts nothing.
        QEventLoop loop;
        QTimer check;
        check.setInterval(2);
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        check.start();
        loop.exec();
    }
    QCoreApplication::processEvents();
}

void limitSharedThreads(int threads) {
    // Qt scales and converts large pictures on its global pool.
    if (threads > 0) QThreadPool::globalInstance()->setMaxThreadCount(threads);
}

} // namespace tessora::mainroad
