#include "canvas/ui/TSViewWidget.h"

#include "canvas/ui/HNZoomScrollView.h"
#include "platform/Alerts.h"
#include "platform/Panels.h"
#include "tiles/YUpPainting.h"

#include <QPainter>

namespace tessora {

TSViewWidget::TSViewWidget(TSView& view, QWidget* parent) : HNCenterImageView(parent), view_(view) {
    view_.setListener(this);
}

TSViewWidget::~TSViewWidget() {
    if (&view_.listener() == this) view_.setListener(nullptr);
}

SizeD TSViewWidget::documentSize() const {
    return view_.defaultSize();
}

void TSViewWidget::zoomFactorDidChange(double factor) {
    view_.setScaleFactor(factor);
}

void TSViewWidget::setNeedsDisplayInRect(const RectD& rect) {
    update(documentToWidgetTransform()
               .mapRect(rect.toQRectF())
               .toAlignedRect()
               .adjusted(-1, -1, 1, 1));
    Q_EMIT canvasChanged();
}

void TSViewWidget::setNeedsDisplay() {
    update();
    Q_EMIT canvasChanged();
}

void TSViewWidget::displayIfNeeded() {
    repaint();
}

void TSViewWidget::frameSizeChanged(SizeD) {
    if (HNZoomScrollView* zoom = zoomScrollView()) zoom->documentSizeChanged();
    update();
}

void TSViewWidget::layerDescriptionChanged(const QString& text) {
    Q_EMIT layerDescriptionTextChanged(text);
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
    if (!result.accepted || result.path().isEmpty()) return std::nullopt;
    return result.path();
}

void TSViewWidget::drawRect(QPainter& painter, const RectD&) {
    const SizeD size = view_.defaultSize();
    const std::optional<ImageObject> image = view_.image();
    if (image && image->hasBitmap())
        drawImageYUp(painter, *image, RectD{0, 0, size.width, size.height});
}

} // namespace tessora
