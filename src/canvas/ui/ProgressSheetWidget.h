#pragma once

#include "canvas/TSProgressController.h"

#include <QDialog>
#include <QPointer>

class QProgressBar;

namespace tessora {

// The progress sheet: a small window-modal dialog with a determinate bar that keeps two
// decimals of its 0 to 100 range. It stays open without blocking, so the main loop goes
// on serving the job's hand-overs.
class ProgressSheetWidget : public QDialog, public ProgressSheet {
    Q_OBJECT
public:
    // `defaultWindow` is the window the sheet covers when a job names none.
    explicit ProgressSheetWidget(QWidget* defaultWindow = nullptr);

    void showSheet(QObject* window) override;
    void showValue(double percent) override;
    void hideSheet() override;

    QProgressBar* progressIndicator() const { return bar_; }

    // Escape and the close box leave the sheet up: only the job ends it.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<QWidget> defaultWindow_;
    QProgressBar* bar_;
};

} // namespace tessora
