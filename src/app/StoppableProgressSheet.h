#pragma once

#include "canvas/ui/ProgressSheetWidget.h"

#include <functional>

class QPushButton;

namespace tessora {

// The main window's progress sheet with a Stop button: the sheet keeps the window from
// taking input while a job runs, so the job is stopped from here (the button or Escape).
class StoppableProgressSheet : public ProgressSheetWidget {
    Q_OBJECT
public:
    explicit StoppableProgressSheet(QWidget* window, std::function<void()> stop);

    QPushButton* stopButton() const { return stopButton_; }

    void showSheet(QObject* window) override;
    void reject() override;

private:
    std::function<void()> stop_;
    QPushButton* stopButton_;
};

} // namespace tessora
