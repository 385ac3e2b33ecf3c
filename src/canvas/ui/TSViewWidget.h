#pragma once

#include "canvas/CanvasInteraction.h"
#include "canvas/SelectionOverlays.h"
#include "canvas/TSView.h"
#include "canvas/ui/HNCenterImageView.h"

#include <QImage>
#include <QRegion>
#include <QTimer>

namespace tessora {

// The canvas on the screen: the widget that shows a TSView model as the document of the
// main window's zoom view, and the model's listener, which turns its requests into
// redraws, size changes and the status line.
//
// What the canvas paints (main image or pattern, then the tiles) is kept in a picture of
// the widget's size and repainted only where the model marks areas for redrawing; the
// selection overlays are drawn over it on every paint. A change of selection, a rubber
// band or a step of the marching ants therefore repaints overlays alone, never tiles.
//
// Mouse and keys go to the canvas's state machine (CanvasInteraction) in canvas points.
// Only the left button drives it. Keys, Linux form of the canvas's modifiers: Alt draws
// a new tile, Ctrl toggles a tile in the selection, the Meta key starts a rubber band,
// Shift adds to the selection by a rubber band; Ctrl with an arrow key moves by 10.
class TSViewWidget : public HNCenterImageView, public TSViewListener {
    Q_OBJECT
public:
    // Becomes `view`'s listener until it is destroyed; the model must outlive it.
    explicit TSViewWidget(TSView& view, QWidget* parent = nullptr);
    ~TSViewWidget() override;

    TSView& view() const { return view_; }
    CanvasInteraction& interaction() { return interaction_; }
    const SelectionOverlays& overlays() const { return overlays_; }
    // The clock the overlays run on (seconds); tests step it by hand. Rebuilds them.
    void setClock(SelectionOverlays::Clock clock);

    // The canvas size, whatever the widget's own size.
    SizeD documentSize() const override;
    // Remakes the pattern for the new zoom and redraws at it.
    void zoomFactorDidChange(double factor) override;

    // The pattern tile behind the tiles when the main image is not drawn, made for the
    // current zoom.
    const ImageObject& scaledBackground() const { return scaledBackground_; }
    void makeScaledBackground();

    // The part of the canvas the widget shows, canvas coordinates.
    RectD visibleCanvasRect() const;

    // Rebuilds the overlays from the selection now, repainting the areas they leave and
    // the areas they take; the ants restart.
    void updateCALayers();
    // Shows the distance square for 1.5 seconds (the distance setting changed).
    void updateDistanceCALayer();
    // One step of the marching ants: the phase advances and only the ants' area is
    // repainted. The widget's timer calls it while an active tile is shown.
    void antsTick();
    bool antsRunning() const { return antsTimer_.isActive(); }

    // What the last paint covered, and how many tile drawings all paints so far made
    // (a tile across several bands of a paint counts once per band).
    QRegion lastPaintRegion() const { return lastPaintRegion_; }
    qint64 tileDrawCount() const { return tileDrawCount_; }

    // --- TSViewListener ----------------------------------------------------------------
    void setNeedsDisplayInRect(const RectD& rect) override;
    void setNeedsDisplay() override;
    void displayIfNeeded() override;
    void frameSizeChanged(SizeD size) override;
    void layerDescriptionChanged(const QString& text) override;
    void resetCursorRects() override;
    void libraryDataChanged() override;
    void showAlert(const QString& message, const QString& informativeText) override;
    std::optional<QString> chooseMainImageFile() override;

Q_SIGNALS:
    // The canvas's status-line text changed.
    void layerDescriptionTextChanged(const QString& text);
    // The model asked for a redraw: what it holds or selects may have changed.
    void canvasChanged();

protected:
    // The canvas content for `dirty`: background and tiles.
    void drawRect(QPainter& painter, const RectD& dirty) override;

    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    PointD canvasPoint(QPointF widgetPoint) const;
    void press(QMouseEvent* event, int clickCount);
    void invalidateContent(const QRegion& region);
    void invalidateOverlays(const QRegion& region);
    void scheduleOverlayRebuild();
    void ensureContentCache();
    void renderContent();
    void updateCursorAt(QPointF widgetPoint);

    TSView& view_;
    CanvasInteraction interaction_;
    SelectionOverlays overlays_;
    ImageObject scaledBackground_;

    QImage content_;
    QTransform contentTransform_;
    QRegion contentDirty_;
    QRegion pending_;
    bool overlaysStale_ = true;
    bool rebuildQueued_ = false;
    QRegion lastPaintRegion_;
    qint64 tileDrawCount_ = 0;

    std::optional<CanvasCursor> shownCursor_;
    QTimer antsTimer_;
    QTimer distanceTimer_;
};

} // namespace tessora
