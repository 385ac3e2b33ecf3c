#include "platform/MainQueue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using tessora::test::ensureApplication;
using tessora::test::processEventsUntil;

class MainQueue : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = ensureApplication();
        // Leftovers of an earlier test (and the end of a quit) are handled first.
        QCoreApplication::sendPostedEvents();
    }
    QThread* mainThread() const { return app_->thread(); }
    QCoreApplication* app_ = nullptr;
};

TEST_F(MainQueue, OnTheMainThreadSyncIsADirectCallAndAsyncIsQueued) {
    EXPECT_TRUE(tessora::isMainThread());
    bool ran = false;
    EXPECT_TRUE(tessora::runOnMainSync([&] { ran = true; }));
    EXPECT_TRUE(ran);

    bool later = false;
    tessora::runOnMainAsync([&] { later = true; });
    EXPECT_FALSE(later); // never run re-entrantly inside the caller
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(later);
}

TEST_F(MainQueue, SyncFromWorkersRunsOnMainAndReturnsAfterIt) {
    constexpr int kWorkers = 4;
    constexpr int kCalls = 200;
    std::atomic<int> finished{0};
    std::atomic<int> offMain{0};
    std::atomic<int> notYetVisible{0};
    std::atomic<int> workerWasMain{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&] {
            if (tessora::isMainThread()) ++workerWasMain;
            for (int i = 0; i < kCalls; ++i) {
                int value = -1; // the worker's own state, written by the main thread
                const bool ran = tessora::runOnMainSync([&] {
                    if (QThread::currentThread() != mainThread()) ++offMain;
                    value = i;
                });
                if (!ran || value != i) ++notYetVisible;
            }
            ++finished;
        });
    const bool allDone = processEventsUntil([&] { return finished == kWorkers; });
    ASSERT_TRUE(allDone) << "sync hand-over never completed";
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(offMain.load(), 0);
    EXPECT_EQ(notYetVisible.load(), 0);
    EXPECT_EQ(workerWasMain.load(), 0);
}

TEST_F(MainQueue, AsyncFromAWorkerRunsOnMainInOrder) {
    constexpr int kCalls = 500;
    std::vector<int> order; // touched on the main thread only
    std::atomic<int> offMain{0};
    std::thread worker([&] {
        for (int i = 0; i < kCalls; ++i)
            tessora::runOnMainAsync([&, i] {
                if (QThread::currentThread() != mainThread()) ++offMain;
                order.push_back(i);
            });
    });
    worker.join();
    ASSERT_TRUE(processEventsUntil([&] { return order.size() == size_t(kCalls); }));
    for (int i = 0; i < kCalls; ++i)
        ASSERT_EQ(order[size_t(i)], i);
    EXPECT_EQ(offMain.load(), 0);
}

std::chrono::nanoseconds threadCpuTime() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The main thread waits for a worker that sleeps most of a second and hands one call
// over meanwhile: it serves that call, and sleeps instead of spinning a core. (Spinning,
// it spends about as much processor time as the worker sleeps.)
TEST_F(MainQueue, WaitingForAWorkerServesTheQueueAndSleeps) {
    using namespace std::chrono_literals;
    const auto sleepingWorker = [](std::atomic<bool>& running, bool& handedOver) {
        return [&] {
            std::this_thread::sleep_for(300ms);
            handedOver = tessora::runOnMainSync([] {});
            std::this_thread::sleep_for(300ms);
            running.store(false);
        };
    };
    const struct {
        const char* name;
        std::function<void(std::thread&, std::atomic<bool>&)> wait;
    } waits[] = {
        {"joinServingMainQueue",
         [](std::thread& worker, std::atomic<bool>& running) {
             tessora::joinServingMainQueue(worker, [&] { return !running.load(); });
         }},
        {"the tests' processEventsUntil",
         [](std::thread& worker, std::atomic<bool>& running) {
             EXPECT_TRUE(processEventsUntil([&] { return !running.load(); }));
             worker.join();
         }},
    };
    for (const auto& wait : waits) {
        SCOPED_TRACE(wait.name);
        std::thread worker;
        std::atomic<bool> running{false};
        bool handedOver = false;
        ASSERT_TRUE(tessora::startWorkerThread(worker, running, sleepingWorker(running, handedOver),
                                               QStringLiteral("test")));
        const auto before = threadCpuTime();
        wait.wait(worker, running);
        const auto spent = threadCpuTime() - before;
        EXPECT_FALSE(worker.joinable());
        EXPECT_TRUE(handedOver);
        EXPECT_LT(spent, 150ms) << "the waiting thread spun";
    }
}

// The worker keeps handing calls over while the application quits and the main thread
// then waits for it: the worker must be let go instead of blocking for ever.
TEST_F(MainQueue, QuittingReleasesSyncCallersAndEventsResumeLater) {
    struct Shared {
        std::atomic<bool> refused{false};
        std::atomic<int> ran{0};
        std::promise<void> finished;
    };
    auto shared = std::make_shared<Shared>();
    std::future<void> finished = shared->finished.get_future();
    std::thread worker([shared] {
        while (!shared->refused) {
            if (!tessora::runOnMainSync([shared] { ++shared->ran; })) shared->refused = true;
        }
        shared->finished.set_value();
    });

    QTimer::singleShot(50, app_, &QCoreApplication::quit);
    QCoreApplication::exec();
    // The main thread no longer processes events, as when main() goes on to tear down.
    if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        worker.detach();
        FAIL() << "the worker stayed blocked after the application quit";
    }
    worker.join();
    EXPECT_TRUE(shared->refused);

    // Once the main thread takes up events again, hand-overs work as before.
    QCoreApplication::sendPostedEvents();
    std::atomic<bool> done{false};
    bool ran = false;
    std::thread again([&] {
        ran = tessora::runOnMainSync([] {});
        done = true;
    });
    const bool completed = processEventsUntil([&] { return done.load(); });
    if (!completed) {
        again.detach();
        FAIL() << "sync hand-over did not resume";
    }
    again.join();
    EXPECT_TRUE(ran);
}

// The body of the test below, run in a child process: 0 when all went as it should.
int handOverWithoutApplication() {
    if (QCoreApplication::instance()) return 10;
    bool sync = false, async = false, worker = false;
    if (!tessora::runOnMainSync([&] { sync = true; }) || !sync) return 11;
    tessora::runOnMainAsync([&] { async = true; });
    if (!async) return 12;
    std::thread([&] { worker = tessora::runOnMainSync([] {}); }).join();
    if (!worker) return 13;

    {
        int argc = 1;
        char name[] = "tests_platform";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
    }
    // The application has gone: nothing runs on a worker in its place.
    bool late = false, refused = false;
    std::thread([&] {
        refused = !tessora::runOnMainSync([&] { late = true; });
        tessora::runOnMainAsync([&] { late = true; });
    }).join();
    return refused && !late ? 0 : 14;
}

// A fresh process, so that no application exists yet.
TEST(MainQueueDeathTest, WithoutApplicationRunsDirectlyAndAfterItDrops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(handOverWithoutApplication()), ::testing::ExitedWithCode(0), "");
}

} // namespace
