#pragma once

#include <QMainWindow>

#include <functional>

class QLabel;

namespace tessora {

class HNZoomScrollView;

// The application's one main window: the canvas's zoom view in its centre, and the
// status line under it, the canvas's own text on the left and the library summary on
// the right. Closing it asks its owner first.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    HNZoomScrollView* zoomView() const { return zoomView_; }
    QLabel* statusLeft() const { return statusLeft_; }
    QLabel* statusRight() const { return statusRight_; }

    // Asked when the user closes the window: true lets it close. Unset, it always closes.
    void setShouldClose(std::function<bool()> shouldClose) {
        shouldClose_ = std::move(shouldClose);
    }

Q_SIGNALS:
    // The window has agreed to close and is closing.
    void windowWillClose();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    HNZoomScrollView* zoomView_;
    QLabel* statusLeft_;
    QLabel* statusRight_;
    std::function<bool()> shouldClose_;
};

} // namespace tessora
