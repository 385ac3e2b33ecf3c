#pragma once

#include <QMainWindow>

namespace tessora {

// The application's one main window: the canvas goes in its centre, the library and
// project summary in its status line.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace tessora
