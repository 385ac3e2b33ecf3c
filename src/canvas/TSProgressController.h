#pragma once

#include <QObject>

#include <atomic>

namespace tessora {

// What shows a long job's progress: a sheet with a bar over a window. Called on the main
// thread only; the widget lives in canvas/ui.
class ProgressSheet {
public:
    virtual ~ProgressSheet() = default;
    // Shows the sheet, modal for `window` (the sheet's own window when null).
    virtual void showSheet(QObject* window) = 0;
    // Sets the bar, 0 to 100 with fractions, and redraws it at once.
    virtual void showValue(double percent) = 0;
    virtual void hideSheet() = 0;
};

// The progress sheet of long jobs (opening a project, filling from a folder, rendering,
// placing tiles). Callable from any thread: start and stop act at once on the main
// thread and from elsewhere return once the main thread has done them; a fraction is
// always handed to the main thread asynchronously and returns at once.
//
// The bar moves only forward and only by more than 1 of its 100 points, so a job may
// report after every item without flooding the main thread with redraws. A fraction that
// was still queued when the sheet was stopped or started again belongs to a finished job
// and is dropped, instead of moving the new job's bar.
class TSProgressController {
public:
    explicit TSProgressController(ProgressSheet* sheet = nullptr) : sheet_(sheet) {}
    TSProgressController(const TSProgressController&) = delete;
    TSProgressController& operator=(const TSProgressController&) = delete;

    // Main thread, before any job uses the controller.
    void setSheet(ProgressSheet* sheet) { sheet_ = sheet; }

    // Shows the sheet over the window with the bar at 0.
    void startProgressForWindow(QObject* window);
    // `fraction` from 0 to 1.
    void setProgressPercent(double fraction);
    // Resets the bar and closes the sheet.
    void stopProgress();

    // The bar's value, 0 to 100, and whether the sheet is up (main thread).
    double value() const { return value_; }
    bool isShown() const { return shown_; }

private:
    ProgressSheet* sheet_;
    // Counts starts and stops; a queued fraction carries the count of its own job.
    std::atomic<quint64> generation_{0};
    double value_ = 0;
    bool shown_ = false;
};

} // namespace tessora
