/*
 * Adds a Stop button to the progress sheet and routes both the button and Escape through reject(),
 * which requests the stop but leaves the sheet open.
 */
#include "app/StoppableProgressSheet.h"

#include <QDialogButtonBox>
#include <QLayout>
#include <QPushButton>

namespace tessora {

StoppableProgressSheet::StoppableProgressSheet(QWidget* window, std::function<void()> stop,
                                               std::function<bool()> canStop)
    : ProgressSheetWidget(window), stop_(std::move(stop)), canStop_(std::move(canStop)) {
    auto* buttons = new QDialogButtonBox(this);
    stopButton_ = buttons->addButton(QStringLiteral("Stop"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &StoppableProgressSheet::reject);
    layout()->addWidget(buttons);
}

void StoppableProgressSheet::showSheet(QObject* window) {
    // The button is prepared before the sheet appears; enabling it again undoes the previous job's
    // stop request.
    stopButton_->setVisible(!canStop_ || canStop_());
    stopButton_->setEnabled(true);
    ProgressSheetWidget::showSheet(window);
}

void StoppableProgressSheet::reject() {
    // A hidden or already used button makes Escape do nothing.
    if (!stopButton_->isVisible() || !stopButton_->isEnabled()) return;
    // Once asked, the job ends at its next item; the sheet stays until it has.
    stopButton_->setEnabled(false);
    if (stop_) stop_();
}

} // namespace tessora
