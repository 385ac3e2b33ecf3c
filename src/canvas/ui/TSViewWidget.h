#pragma once

#include "canvas/TSView.h"
#include "canvas/ui/HNCenterImageView.h"

namespace tessora {

// The canvas on the screen: the widget that shows a TSView model as the document of the
// main window's zoom view, and the model's listener, which turns its requests into
// redraws, size changes and the status line.
class TSViewWidget : public HNCenterImageView, public TSViewListener {
    Q_OBJECT
public:
    // Becomes `view`'s listener until it is destroyed; the model must outlive it.
    explicit TSViewWidget(TSView& view, QWidget* parent = nullptr);
    ~TSViewWidget() override;

    TSView& view() const { return view_; }

    // The canvas size, whatever the widget's own size.
    SizeD documentSize() const override;
    void zoomFactorDidChange(double factor) override;

    // --- TSViewListener ----------------------------------------------------------------
    void setNeedsDisplayInRect(const RectD& rect) override;
    void setNeedsDisplay() override;
    void displayIfNeeded() override;
    void frameSizeChanged(SizeD size) override;
    void layerDescriptionChanged(const QString& text) override;
    void libraryDataChanged() override;
    void showAlert(const QString& message, const QString& informativeText) override;
    std::optional<QString> chooseMainImageFile() override;

Q_SIGNALS:
    // The canvas's status-line text changed.
    void layerDescriptionTextChanged(const QString& text);
    // The model asked for a redraw: what it holds or selects may have changed.
    void canvasChanged();

protected:
    void drawRect(QPainter& painter, const RectD& dirty) override;

private:
    TSView& view_;
};

} // namespace tessora
