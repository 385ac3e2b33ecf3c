/*
 * Checks how fractions reported by a job become movements of a progress bar, possibly from another
 * thread. The controller passes start, values and stop to a sheet, here one that records each call
 * and its thread. Fractions are queued to the main thread, so the tests deliver posted events
 * before reading the value, while start and stop take effect before they return.
 */
#include "canvas/TSProgressController.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <future>
#include <vector>

using namespace tessora;

namespace {

// Records what the sheet was told, and on which thread.
class RecordingSheet : public ProgressSheet {
public:
    // The recorder has no lock of its own; it relies on the controller making these calls on the
    // main thread, which the recorded thread list lets a test prove.
    void showSheet(QObject* window) override {
        shown = true;
        this->window = window;
        threads.push_back(QThread::currentThread());
    }
    void showValue(double percent) override {
        values.push_back(percent);
        threads.push_back(QThread::currentThread());
    }
    void hideSheet() override {
        shown = false;
        threads.push_back(QThread::currentThread());
    }
    bool shown = false;
    QObject* window = nullptr;
    std::vector<double> values;
    std::vector<QThread*> threads;
};

class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        // Queued calls need an application object. Delivering what is already posted keeps
        // leftovers of an earlier test out of this one.
        test::ensureApplication();
        QCoreApplication::sendPostedEvents();
    }
    void settle() { QCoreApplication::sendPostedEvents(); }
    // Declared before the controller, which holds its address, so that it is destroyed after it.
    RecordingSheet sheet;
    TSProgressController progress{&sheet};
};

TEST_F(Progress, TheBarMovesOnlyForwardAndByMoreThanOnePoint) {
    struct Step {
        double fraction;
        double bar;
    };
    // The bar moves when a fraction lies more than one point ahead of it. Thus 0.01 is exactly one
    // point and changes nothing, 0.505 is half a point beyond 50 and is ignored, and even the
    // final 1.0 leaves the bar at 99.5.
    const Step steps[] = {
        {0.005, 0}, {0.01, 0},   {0.0101, 0.0101 * 100}, {0.5, 50},
        {0.3, 50},  {0.505, 50}, {0.995, 99.5},          {1.0, 99.5},
    };
    progress.startProgressForWindow(nullptr);
    EXPECT_TRUE(sheet.shown);
    EXPECT_EQ(progress.value(), 0);
    for (const Step& step : steps) {
        progress.setProgressPercent(step.fraction);
        settle();
        EXPECT_DOUBLE_EQ(progress.value(), step.bar) << step.fraction;
    }
    EXPECT_NEAR(0.0101 * 100, 1.01, 1e-12);
    // Only the moves forward were drawn: the start's 0, then 1.01, 50, 99.5.
    EXPECT_EQ(sheet.values.size(), 4u);

    progress.stopProgress();
    EXPECT_FALSE(sheet.shown);
    EXPECT_EQ(progress.value(), 0);
    EXPECT_EQ(sheet.values.back(), 0);
}

TEST_F(Progress, AFractionOfAFinishedJobDoesNotMoveTheNextOne) {
    progress.startProgressForWindow(nullptr);
    progress.setProgressPercent(0.8); // still queued when the job ends
    progress.stopProgress();
    progress.setProgressPercent(0.9); // after the stop, before the next start
    progress.startProgressForWindow(nullptr);
    // Delivers the fractions queued before the second start. Both 0.8 and 0.9 belong to no running
    // job and have to be dropped, or the new bar would begin near its end.
    settle();
    EXPECT_EQ(progress.value(), 0);
    EXPECT_TRUE(sheet.shown);

    // The new job's own fractions still count.
    progress.setProgressPercent(0.25);
    settle();
    EXPECT_EQ(progress.value(), 25);
    progress.stopProgress();
}

TEST_F(Progress, AWorkerReturnsFromStartAndStopOnceTheMainThreadHasDoneThem) {
    QObject window;
    auto job = std::async(std::launch::async, [&] {
        progress.startProgressForWindow(&window);
        // Reading this from the worker is in order because start has returned, and it returns once
        // the main thread has shown the sheet.
        const bool shownWhenStarted = sheet.shown;
        for (int i = 1; i <= 1000; ++i)
            progress.setProgressPercent(double(i) / 1000);
        progress.stopProgress();
        return shownWhenStarted && !sheet.shown;
    });
    // The main thread must keep handling events here. Waiting directly on the future would hang,
    // since the worker's start waits for this thread.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return job.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(job.get());
    EXPECT_EQ(sheet.window, &window);
    for (QThread* thread : sheet.threads)
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    // A fraction per item, but a redraw only about every hundredth: the start's and the
    // stop's zeros and one per step of more than one point.
    EXPECT_GE(sheet.values.size(), 90u);
    // Fractions arrive 0.1 point apart, so more than one point normally takes eleven: 1000 / 11
    // gives 90 moves, and the two zeros make 92. Where rounding lets ten suffice there are at most
    // 100 moves, hence 102.
    EXPECT_LE(sheet.values.size(), 102u);
}

TEST_F(Progress, OnTheMainThreadStartShowsTheSheetAtOnce) {
    progress.startProgressForWindow(nullptr);
    EXPECT_TRUE(sheet.shown);
    progress.stopProgress();
    EXPECT_FALSE(sheet.shown);
    // The two zeros come from start and stop. No events were delivered in between, so both calls
    // ran directly.
    EXPECT_EQ(sheet.values, (std::vector<double>{0, 0}));
}

} // namespace
