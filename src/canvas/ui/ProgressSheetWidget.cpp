/*
 * Shows a job's progress in a window-modal sheet that is moved to the window the job names. The
 * sheet is shown without a nested event loop, and it ignores close requests, so hideSheet() is
 * what takes it down.
 */
#include "canvas/ui/ProgressSheetWidget.h"

#include <QCloseEvent>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tessora {

namespace {
// The bar counts hundredths of a percent.
constexpr int kBarScale = 100;
} // namespace

ProgressSheetWidget::ProgressSheetWidget(QWidget* defaultWindow)
    : QDialog(defaultWindow, Qt::Sheet), defaultWindow_(defaultWindow),
      bar_(new QProgressBar(this)) {
    setWindowModality(Qt::WindowModal);
    bar_->setRange(0, 100 * kBarScale);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setMinimumWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bar_);
}

void ProgressSheetWidget::showSheet(QObject* window) {
    QWidget* over = qobject_cast<QWidget*>(window);
    if (!over) over = defaultWindow_;
    // This overload keeps the dialog's window flags; setParent() with the parent alone would turn
    // the sheet into an embedded child. Reparenting hides a widget, hence show() afterwards.
    if (over && parentWidget() != over) setParent(over, windowFlags());
    setWindowModality(Qt::WindowModal);
    show();
    raise();
}

void ProgressSheetWidget::showValue(double percent) {
    // 33.333 becomes 3333 of 10000 steps; values outside 0 to 100 stop at the ends.
    const long value = std::lround(std::clamp(percent, 0.0, 100.0) * kBarScale);
    bar_->setValue(int(value));
    // Paints at once instead of waiting for the event loop.
    bar_->repaint();
}

void ProgressSheetWidget::hideSheet() {
    hide();
}

void ProgressSheetWidget::closeEvent(QCloseEvent* event) {
    event->ignore();
}

} // namespace tessora
