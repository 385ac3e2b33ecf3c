#pragma once

#include "pictures/ImageObject.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QMimeData;

namespace tessora {

// An image view that keeps every picture set on it as its own ArgbBitmap copy, and
// remembers the path of the picture file last dropped on it. The picture is drawn
// stretched over the whole view on both axes.
class KVARGBImgView : public QWidget {
    Q_OBJECT
public:
    explicit KVARGBImgView(QWidget* parent = nullptr);

    // A copy of the picture that shares no pixels with it (nothing clears the view).
    virtual void setImage(const std::optional<ImageObject>& image);
    const std::optional<ImageObject>& image() const { return image_; }

    // The path of the file last dropped, or whatever a caller set; null for none.
    const QString& imageName() const { return imageName_; }
    void setImageName(const QString& name) { imageName_ = name; }

    // An editable view accepts pictures dropped on it.
    bool isEditable() const { return editable_; }
    void setEditable(bool editable);

    // The drop itself, for the event handler and tests: the first picture file of
    // `paths` that decodes becomes the picture, and imageName the first path. False,
    // and nothing changed, when no picture decodes.
    bool performDragOperation(const QStringList& paths);

protected:
    // The local files a drag carries.
    static QStringList localPaths(const QMimeData* mime);

    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::optional<ImageObject> image_;
    QString imageName_;
    bool editable_ = false;
};

} // namespace tessora
