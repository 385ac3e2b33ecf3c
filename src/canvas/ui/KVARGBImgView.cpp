/*
 * Keeps a private copy of a picture, draws it stretched over the widget and takes picture files
 * dropped on it. A drop passes from the event handler to performDragOperation(), which decodes the
 * first path and hands the result to setImage().
 */
#include "canvas/ui/KVARGBImgView.h"

#include "pictures/BitmapConversions.h"
#include "pictures/PictureIO.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace tessora {

KVARGBImgView::KVARGBImgView(QWidget* parent) : QWidget(parent) {}

QStringList KVARGBImgView::localPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime) return paths;
    // Links to remote places are passed over, so a drag that carries only those gives an empty
    // list and is refused.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    return paths;
}

void KVARGBImgView::setImage(const std::optional<ImageObject>& image) {
    image_ = normalizedImageCopy(image);
    update();
}

void KVARGBImgView::setEditable(bool editable) {
    editable_ = editable;
    setAcceptDrops(editable);
}

bool KVARGBImgView::performDragOperation(const QStringList& paths) {
    if (paths.isEmpty()) return false;
    QImage decoded =
        decodePictureFile(paths.first(), QStringLiteral("KVARGBImgView performDragOperation"));
    if (decoded.isNull()) return false;
    const ArgbBitmap bitmap = argbBitmapRep(std::move(decoded));
    if (bitmap.isNull()) return false;
    // Picture and name change only after both null checks, so a failed drop leaves them alone.
    // setImage() is virtual, so a subclass's own handling runs here as well.
    setImage(ImageObject(bitmap));
    imageName_ = paths.first();
    return true;
}

void KVARGBImgView::paintEvent(QPaintEvent*) {
    if (!image_ || !image_->hasBitmap()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), image_->bitmap().qImage());
}

void KVARGBImgView::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers the later drop only to a widget that accepted the drag on entry.
    if (editable_ && !localPaths(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void KVARGBImgView::dropEvent(QDropEvent* event) {
    if (editable_ && performDragOperation(localPaths(event->mimeData())))
        event->acceptProposedAction();
}

} // namespace tessora
