#include "app/MainWindow.h"

#include <QMenuBar>
#include <QStatusBar>

namespace tessora {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Tessora"));
    menuBar();
    statusBar();
    resize(1024, 768);
}

} // namespace tessora
