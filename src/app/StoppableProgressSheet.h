#pragma once

#include "canvas/ui/ProgressSheetWidget.h"

#include <functional>

class QPushButton;

namespace tessora {

// The main window's progress sheet with a Stop button: the sheet keeps the window from
// taking input while a job runs, so the job is stopped from here (the button or Escape).
// Jobs that cannot stop get the sheet without the button.
class StoppableProgressSheet : public ProgressSheetWidget {
    Q_OBJECT
public:
    // `canStop` tells, when the sheet appears, whether the job it shows can be stopped.
    StoppableProgressSheet(QWidget* window, std::function<void()> stop,
                           std::function<bool()> canStop);

    QPushButton* stopButton() const { return stopButton_; }

    void showSheet(QObject* window) override;
    void reject() override;

private:
    std::function<void()> stop_;
    std::function<bool()> canStop_;
    QPushButton* stopButton_;
};

} // namespace tessora
