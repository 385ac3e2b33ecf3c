/*
 * Puts a TSView on the screen and feeds it mouse, key and drop input through the canvas
 * interaction. The canvas content is painted into a cached image, and the selection overlays are
 * drawn over it on each paint, so moving ants or a rubber band does not redraw the tiles. Redraw
 * requests collect in contentDirty_ for the cache and in pending_ for the screen, while overlay
 * rebuilds are queued and merged. A paint brings the cache's size and position up to date,
 * rebuilds stale overlays, renders the dirty content and then composes the two.
 */
#include "canvas/ui/TSViewWidget.h"

#include "canvas/CanvasDrawing.h"
#include "canvas/ui/CustomCursors.h"
#include "canvas/ui/HNZoomScrollView.h"
#include "platform/Alerts.h"
#include "platform/Panels.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessora {

namespace {

// One dash cycle of the ants is 12 screen points a second: a step a point.
constexpr int kAntsInterval = 1000 / 12;
// Beyond this many separate dirty rectangles one repaint of their bounds is cheaper.
constexpr int kMaximumDirtyRects = 12;
// The content is painted in bands of a few rows: Qt's raster engine hands a blend of 96
// spans or more to its thread pool and waits for it, which costs more than it gains for
// tiles a few pixels high, and a band keeps every blend on the painting thread.
constexpr int kBandRows = 16;

// Moves the pixels of `image` by (dx, dy) whole pixels; what comes in is left as it was.
void shiftPixels(QImage& image, int dx, int dy) {
    // Works on images of 4 bytes a pixel, and in image pixels, not widget units.
    const int w = image.width(), h = image.height();
    // A shift by the full width or height leaves no pixel to keep.
    if (std::abs(dx) >= w || std::abs(dy) >= h) return;
    const qsizetype bpl = image.bytesPerLine();
    uchar* bits = image.bits();
    const int rows = h - std::abs(dy);
    // For a width of 100 and dx = -30, each row keeps 70 pixels: 280 bytes are read from byte 120
    // on and written at byte 0.
    const int bytes = (w - std::abs(dx)) * 4;
    const int from = std::max(-dx, 0) * 4, to = std::max(dx, 0) * 4;
    const auto copyRow = [&](int row) {
        std::memmove(bits + (row + dy) * bpl + to, bits + row * bpl + from, size_t(bytes));
    };
    // Moving down, the last row goes first, and moving up, the first one, so no row is overwritten
    // before it has been read. With dy = 0 source and target share a row, which memmove allows.
    if (dy > 0) {
        for (int row = rows - 1; row >= 0; --row)
            copyRow(row);
    } else {
        for (int row = -dy; row < h; ++row)
            copyRow(row);
    }
}

const QImage& blankImage() {
    static const QImage picture(QStringLiteral(":/BlankImage.png"));
    return picture;
}

// The canvas's modifiers from a press on Linux: Alt for Option, Ctrl for Command and the
// Meta key for the press's Control.
CanvasModifiers pressModifiers(Qt::KeyboardModifiers keys) {
    CanvasModifiers m;
    m.shift = keys.testFlag(Qt::ShiftModifier);
    m.option = keys.testFlag(Qt::AltModifier);
    m.command = keys.testFlag(Qt::ControlModifier);
    m.control = keys.testFlag(Qt::MetaModifier);
    return m;
}

// The arrow keys step by 10 with Ctrl.
CanvasModifiers keyModifiers(Qt::KeyboardModifiers keys) {
    CanvasModifiers m;
    m.shift = keys.testFlag(Qt::ShiftModifier);
    m.control = keys.testFlag(Qt::ControlModifier);
    return m;
}

} // namespace

TSViewWidget::TSViewWidget(TSView& view, QWidget* parent)
    : HNCenterImageView(parent), view_(view), interaction_(view) {
    view_.setListener(this);
    // Without tracking, Qt sends moves only while a button is held, and the cursor could not
    // follow what lies under the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    antsTimer_.setInterval(kAntsInterval);
    antsTimer_.setTimerType(Qt::PreciseTimer);
    connect(&antsTimer_, &QTimer::timeout, this, &TSViewWidget::antsTick);
    distanceTimer_.setSingleShot(true);
    connect(&distanceTimer_, &QTimer::timeout, this,
            [this] { invalidateOverlays(overlays_.distanceRegion(documentToWidgetTransform())); });
}

TSViewWidget::~TSViewWidget() {
    // Another widget may have become the listener since; its registration must stay.
    if (&view_.listener() == this) view_.setListener(nullptr);
}

void TSViewWidget::setClock(SelectionOverlays::Clock clock) {
    overlays_ = SelectionOverlays(std::move(clock));
    updateCALayers();
}

SizeD TSViewWidget::documentSize() const {
    // The canvas's own size, not the widget's, which inside a zoom view is only as large as the
    // viewport.
    return view_.defaultSize();
}

void TSViewWidget::zoomFactorDidChange(double factor) {
    // The view needs the new factor first, because makeScaledBackground() reads it from there.
    view_.setScaleFactor(factor);
    makeScaledBackground();
    invalidateContent(rect());
    scheduleOverlayRebuild();
}

void TSViewWidget::makeScaledBackground() {
    scaledBackground_ = tessora::makeScaledBackground(blankImage(), view_.scaleFactor());
}

RectD TSViewWidget::visibleCanvasRect() const {
    // Maps the whole widget back to canvas units, then cuts off the surroundings that show when
    // the canvas is smaller than the view.
    const QRectF shown = documentToWidgetTransform().inverted().mapRect(QRectF(rect()));
    const SizeD size = view_.defaultSize();
    const QRectF visible = shown.intersected(QRectF(0, 0, size.width, size.height));
    return RectD::fromQRectF(visible);
}

PointD TSViewWidget::canvasPoint(QPointF widgetPoint) const {
    return documentPointFromWidget(widgetPoint);
}

// --- Redraws -----------------------------------------------------------------------------

void TSViewWidget::invalidateContent(const QRegion& region) {
    const QRegion inside = region & rect();
    if (inside.isEmpty()) return;
    // Every content change is also passed on as an overlay change, as the overlays lie on top and
    // the screen must be composed again there. The reverse does not hold: an overlay change leaves
    // the cache untouched.
    contentDirty_ += inside;
    invalidateOverlays(inside);
}

void TSViewWidget::invalidateOverlays(const QRegion& region) {
    const QRegion inside = region & rect();
    if (inside.isEmpty()) return;
    pending_ += inside;
    update(inside);
}

void TSViewWidget::scheduleOverlayRebuild() {
    // Two flags: this one says that the overlays are out of date, rebuildQueued_ that a call is
    // already on its way. A direct updateCALayers() in between clears only the first, and the
    // queued call then finds nothing to do.
    overlaysStale_ = true;
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    // Queued at normal priority, so it runs before the paint that the redraw requests
    // schedule: one rebuild per burst of requests, and the paint shows it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            rebuildQueued_ = false;
            if (overlaysStale_) updateCALayers();
        },
        Qt::QueuedConnection);
}

void TSViewWidget::updateCALayers() {
    const QTransform transform = documentToWidgetTransform();
    // The area covered before is redrawn together with the new one; otherwise the old outline
    // would stay on the screen.
    const QRegion before = overlays_.deviceRegion(transform);
    overlays_.updateCALayers(view_);
    overlaysStale_ = false;
    invalidateOverlays(before + overlays_.deviceRegion(transform));
    if (overlays_.antsShown() && isVisible()) {
        // Starting a running timer would begin its interval again, so a fast run of rebuilds
        // during a drag could hold the ants still.
        if (!antsTimer_.isActive()) antsTimer_.start();
    } else {
        antsTimer_.stop();
    }
}

void TSViewWidget::updateDistanceCALayer() {
    const QTransform transform = documentToWidgetTransform();
    const QRegion before = overlays_.distanceRegion(transform);
    overlays_.updateDistanceCALayer(view_, visibleCanvasRect());
    invalidateOverlays(before + overlays_.distanceRegion(transform));
    if (overlays_.distanceSquareShown()) {
        const double left = overlays_.distanceSquareHidesAt() - overlays_.now();
        // Rounded up and one millisecond later, so the timer does not fire before the square's
        // time is over: 0.25 s left gives 251 ms. A new call restarts the single-shot timer.
        distanceTimer_.start(int(std::ceil(std::max(left, 0.0) * 1000)) + 1);
    }
}

void TSViewWidget::antsTick() {
    overlays_.advanceAnts();
    invalidateOverlays(overlays_.antsRegion(documentToWidgetTransform()));
}

void TSViewWidget::setNeedsDisplayInRect(const RectD& rect) {
    // Rounds outward to whole pixels and adds one on each side for edges softened by smooth
    // scaling: a device span from 10.3 to 20.6 becomes 9 to 22.
    const QRect device =
        documentToWidgetTransform().mapRect(rect.toQRectF()).toAlignedRect().adjusted(-1, -1, 1, 1);
    invalidateContent(device);
    scheduleOverlayRebuild();
    Q_EMIT canvasChanged();
}

void TSViewWidget::setNeedsDisplay() {
    invalidateContent(rect());
    scheduleOverlayRebuild();
    Q_EMIT canvasChanged();
}

void TSViewWidget::displayIfNeeded() {
    // The rebuild comes first because it adds its own regions to pending_, which repaint() then
    // draws before returning.
    if (overlaysStale_) updateCALayers();
    if (!pending_.isEmpty()) repaint(pending_);
}

void TSViewWidget::frameSizeChanged(SizeD) {
    // The zoom view recomputes its scroll ranges first; they feed the transform that the redraws
    // below depend on.
    if (HNZoomScrollView* zoom = zoomScrollView()) zoom->documentSizeChanged();
    invalidateContent(rect());
    scheduleOverlayRebuild();
}

void TSViewWidget::layerDescriptionChanged(const QString& text) {
    Q_EMIT layerDescriptionTextChanged(text);
}

void TSViewWidget::resetCursorRects() {
    // With the pointer elsewhere there is nothing to choose; the next move over the widget does
    // it.
    if (underMouse()) updateCursorAt(mapFromGlobal(QCursor::pos()));
}

void TSViewWidget::libraryDataChanged() {
    update();
}

void TSViewWidget::showAlert(const QString& message, const QString& informativeText) {
    runAlert(message, informativeText);
}

std::optional<QString> TSViewWidget::chooseMainImageFile() {
    PanelRequest request;
    request.kind = PanelRequest::Kind::Open;
    request.title = QStringLiteral("Open Main Image for Tessora");
    request.allowedExtensions = {QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                 QStringLiteral("tif"), QStringLiteral("tiff"),
                                 QStringLiteral("png"), QStringLiteral("gif")};
    const PanelResult result = runPanel(request);
    // A cancelled panel and an empty path both count as no choice.
    if (!result.accepted || result.path().isEmpty()) return std::nullopt;
    return result.path();
}

// --- Painting ----------------------------------------------------------------------------

void TSViewWidget::drawRect(QPainter& painter, const RectD& dirty) {
    // The pattern exists from the first zoom change on; a paint before that makes it.
    if (!view_.drawBackground() && !scaledBackground_.hasBitmap()) makeScaledBackground();
    // Takes the place of the base class's drawRect with its test of the paint device: here the
    // painter works on the cached image, not on the widget.
    tileDrawCount_ += drawCanvasRect(view_, painter, dirty, view_.scaleFactor(), scaledBackground_);
}

void TSViewWidget::ensureContentCache() {
    const qreal ratio = devicePixelRatioF();
    // The cache holds device pixels: a widget of 800 x 600 at a ratio of 1.5 needs 1200 x 900.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    const QTransform transform = documentToWidgetTransform();
    if (content_.size() != pixels || content_.devicePixelRatio() != ratio) {
        // A new image starts with undefined pixels, so all of it is marked dirty.
        content_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        content_.setDevicePixelRatio(ratio);
        contentDirty_ = rect();
    }
    if (transform != contentTransform_) {
        // Scrolled by whole pixels: what stays on the screen moves, only what comes in is
        // painted. Zoomed: every pixel shows another part of the canvas.
        const double dx = (transform.dx() - contentTransform_.dx()) * ratio;
        const double dy = (transform.dy() - contentTransform_.dy()) * ratio;
        // The cached pixels can be reused only if the scale is unchanged and the shift is whole
        // and smaller than the image. A ratio of 1 is required as well, since the same numbers
        // move both the image's pixels and the dirty region, which is kept in widget units.
        const bool scrolled = transform.m11() == contentTransform_.m11() &&
                              transform.m12() == contentTransform_.m12() &&
                              transform.m21() == contentTransform_.m21() &&
                              transform.m22() == contentTransform_.m22() && dx == std::round(dx) &&
                              dy == std::round(dy) && std::abs(dx) < pixels.width() &&
                              std::abs(dy) < pixels.height() && ratio == 1;
        // When everything is dirty already, there are no pixels worth moving.
        if (scrolled && !(QRegion(rect()) - contentDirty_).isEmpty()) {
            shiftPixels(content_, int(dx), int(dy));
            const QPoint by{int(dx), int(dy)};
            // Older dirty marks travel with the pixels they belong to. Then the uncovered strip is
            // added: with a height of 600 and a shift of -40, the old picture covers rows up to
            // 559 and rows 560 to 599 are painted anew.
            contentDirty_.translate(by);
            contentDirty_ += QRegion(rect()) - QRegion(rect().translated(by));
        } else {
            contentDirty_ = rect();
        }
        // Recorded only here, so that contentTransform_ keeps describing the pixels in the cache;
        // renderContent() paints with it.
        contentTransform_ = transform;
    }
}

void TSViewWidget::renderContent() {
    const QRegion dirty = contentDirty_ & rect();
    // Cleared before the drawing starts, so a request made while drawing is kept for the next
    // paint.
    contentDirty_ = QRegion();
    if (dirty.isEmpty() || content_.isNull()) return;
    QPainter painter(&content_);
    const QColor window = palette().color(QPalette::Window);
    const QTransform transform = contentTransform_;
    const QTransform back = transform.inverted();
    const auto paintPart = [&](const QRect& part) {
        // Clip and fill are in widget coordinates, so each part must begin without the transform
        // of the part before; restore() sees to that.
        painter.save();
        painter.setClipRect(part);
        // Wipes the old pixels and gives the area around the canvas its colour.
        painter.fillRect(part, window);
        painter.setTransform(transform);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        drawRect(painter, RectD::fromQRectF(back.mapRect(QRectF(part))));
        painter.restore();
    };
    const auto paintInBands = [&](const QRect& part) {
        // A part of 40 rows is painted as bands of 16, 16 and 8; the last is cut so that it does
        // not run past the part.
        for (int top = part.top(); top <= part.bottom(); top += kBandRows)
            paintPart(QRect(part.left(), top, part.width(),
                            std::min(kBandRows, part.bottom() + 1 - top)));
    };
    if (dirty.rectCount() > kMaximumDirtyRects) {
        paintInBands(dirty.boundingRect());
    } else {
        for (const QRect& part : dirty)
            paintInBands(part);
    }
}

void TSViewWidget::paintEvent(QPaintEvent* event) {
    // Must come first: it sets the image, the transform and the dirty area that renderContent()
    // works from.
    ensureContentCache();
    // A paint that comes before the queued rebuild (a grab) shows the selection as it is.
    if (overlaysStale_) updateCALayers();
    renderContent();

    QPainter painter(this);
    painter.setClipRegion(event->region());
    // The image carries its device pixel ratio, so it is drawn at the widget's logical size.
    painter.drawImage(QPointF(0, 0), content_);
    overlays_.paint(painter, documentToWidgetTransform());

    // Only what this paint covered is settled; the rest stays pending for displayIfNeeded().
    pending_ -= event->region();
    lastPaintRegion_ = event->region();
}

void TSViewWidget::showEvent(QShowEvent* event) {
    HNCenterImageView::showEvent(event);
    invalidateContent(rect());
    // The rebuild also starts the ants again, which updateCALayers() and hideEvent() stop while
    // the widget is hidden.
    scheduleOverlayRebuild();
}

void TSViewWidget::hideEvent(QHideEvent* event) {
    // Hidden (a project being read) the ants have nothing to march on.
    antsTimer_.stop();
    HNCenterImageView::hideEvent(event);
}

// --- Mouse, keys and drops -------------------------------------------------------------

void TSViewWidget::press(QMouseEvent* event, int clickCount) {
    if (event->button() != Qt::LeftButton) {
        HNCenterImageView::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // The interaction gets the visible part before each event, as scrolling or zooming may have
    // changed it since the last one.
    interaction_.setVisibleRect(visibleCanvasRect());
    interaction_.mouseDown(canvasPoint(event->position()), pressModifiers(event->modifiers()),
                           clickCount);
    scheduleOverlayRebuild();
    event->accept();
}

void TSViewWidget::mousePressEvent(QMouseEvent* event) {
    press(event, 1);
}

void TSViewWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends the second press of a double click as this event instead of a plain press, so the
    // count is fixed at 2 here and at 1 above.
    press(event, 2);
}

void TSViewWidget::mouseMoveEvent(QMouseEvent* event) {
    // A move counts as a drag only if the canvas also took the press; otherwise it just updates
    // the cursor.
    if (!(event->buttons() & Qt::LeftButton) || !view_.mouseIsPressed()) {
        updateCursorAt(event->position());
        return;
    }
    interaction_.setVisibleRect(visibleCanvasRect());
    interaction_.mouseDragged(canvasPoint(event->position()));
    // The rubber band follows the pointer at once.
    if (view_.selectionBoxVisible())
        updateCALayers();
    else
        scheduleOverlayRebuild();
    event->accept();
}

void TSViewWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !view_.mouseIsPressed()) {
        HNCenterImageView::mouseReleaseEvent(event);
        return;
    }
    interaction_.mouseUp(pressModifiers(event->modifiers()));
    scheduleOverlayRebuild();
    // The cursor was left alone during the drag, so it is chosen anew for the place of the
    // release.
    updateCursorAt(event->position());
    event->accept();
}

void TSViewWidget::keyPressEvent(QKeyEvent* event) {
    // By key code: the arrows of a Linux keyboard carry no keypad flag.
    std::optional<ArrowKey> key;
    switch (event->key()) {
    case Qt::Key_Up:
        key = ArrowKey::Up;
        break;
    case Qt::Key_Down:
        key = ArrowKey::Down;
        break;
    case Qt::Key_Left:
        key = ArrowKey::Left;
        break;
    case Qt::Key_Right:
        key = ArrowKey::Right;
        break;
    default:
        break;
    }
    if (!key) {
        // Keys not used here go to the base class, which lets them travel on to the parent widget.
        HNCenterImageView::keyPressEvent(event);
        return;
    }
    interaction_.keyDown(*key, keyModifiers(event->modifiers()));
    scheduleOverlayRebuild();
    event->accept();
}

void TSViewWidget::updateCursorAt(QPointF widgetPoint) {
    interaction_.setVisibleRect(visibleCanvasRect());
    const CanvasCursor cursor = interaction_.cursorAt(canvasPoint(widgetPoint));
    // Moves arrive in quick succession; the widget's cursor is set only when the kind changes.
    if (cursor == shownCursor_) return;
    shownCursor_ = cursor;
    setCursor(cursorFor(cursor));
}

void TSViewWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (localPaths(event->mimeData()).isEmpty()) return;
    // Copy is set whatever action the source proposes, so the source is not told that its file was
    // moved.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TSViewWidget::dragMoveEvent(QDragMoveEvent* event) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TSViewWidget::dropEvent(QDropEvent* event) {
    const QStringList paths = localPaths(event->mimeData());
    // The drop is accepted only if the interaction took the files at that canvas point.
    if (interaction_.performDragOperation(paths, canvasPoint(event->position()))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

} // namespace tessora
