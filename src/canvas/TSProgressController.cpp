/*
 * Carries job progress from any thread to the main thread, where the bar's value, the shown flag
 * and the sheet change.
 */
#include "canvas/TSProgressController.h"

#include "platform/MainQueue.h"

namespace tessora {

void TSProgressController::startProgressForWindow(QObject* window) {
    runOnMainSync([this, window] {
        ++generation_;
        value_ = 0;
        shown_ = true;
        if (sheet_) {
            sheet_->showSheet(window);
            sheet_->showValue(0);
        }
    });
}

void TSProgressController::setProgressPercent(double fraction) {
    const double percent = fraction * 100;
    const quint64 generation = generation_.load();
    runOnMainAsync([this, percent, generation] {
        // With the bar at 10, a report of 11 is dropped and one of 11.5 shows; the negated
        // comparison also drops a NaN.
        if (generation != generation_.load() || !(percent - value_ > 1)) return;
        value_ = percent;
        if (sheet_) sheet_->showValue(value_);
    });
}

void TSProgressController::stopProgress() {
    runOnMainSync([this] {
        ++generation_;
        value_ = 0;
        shown_ = false;
        if (sheet_) {
            sheet_->showValue(0);
            sheet_->hideSheet();
        }
    });
}

} // namespace tessora
