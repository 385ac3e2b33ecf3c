/*
 * Lays out the main window around the zoom view and two status labels, and turns a close request
 * into a question to the owner. A refusal keeps the window open; agreement accepts the event first
 * and then emits windowWillClose().
 */
#include "app/MainWindow.h"

#include "canvas/ui/HNZoomScrollView.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>

namespace tessora {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), zoomView_(new HNZoomScrollView(this)), statusLeft_(new QLabel(this)),
      statusRight_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Tessora"));
    setCentralWidget(zoomView_);
    // QMainWindow creates its menu bar on the first call, so it exists before any menus are added.
    menuBar();
    statusLeft_->setObjectName(QStringLiteral("statusLeft"));
    statusRight_->setObjectName(QStringLiteral("statusRight"));
    // The left text is long; it gives way before the library summary does.
    statusLeft_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar()->addWidget(statusLeft_, 1);
    statusBar()->addPermanentWidget(statusRight_);
    resize(1200, 800);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (shouldClose_ && !shouldClose_()) {
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT windowWillClose();
}

} // namespace tessora
