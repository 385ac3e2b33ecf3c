#pragma once

#include <QString>

#include <optional>

namespace tessora {

// One picture file to index. A plain value: lists of them are copied freely between the
// builder and its workers.
class KVIPhotoFileRec {
public:
    KVIPhotoFileRec() = default;
    explicit KVIPhotoFileRec(QString imagePath, std::optional<QString> largerImagePath = {})
        : imagePath_(std::move(imagePath)), largerImagePath_(std::move(largerImagePath)) {}

    // Carried with the record; nothing sets selected, originalPath or tag.
    bool selected() const { return selected_; }
    void setSelected(bool value) { selected_ = value; }
    // The file that is indexed.
    const QString& imagePath() const { return imagePath_; }
    void setImagePath(const QString& value) { imagePath_ = value; }
    // For an album picture, its full-size file (the indexed file is the album's
    // thumbnail); nothing for folder files and single photos.
    const std::optional<QString>& largerImagePath() const { return largerImagePath_; }
    void setLargerImagePath(const std::optional<QString>& value) { largerImagePath_ = value; }
    const std::optional<QString>& originalPath() const { return originalPath_; }
    void setOriginalPath(const std::optional<QString>& value) { originalPath_ = value; }
    qint32 tag() const { return tag_; }
    void setTag(qint32 value) { tag_ = value; }

    // The larger picture's path when there is one, else the indexed file's.
    const QString& actualPicFileName() const {
        return largerImagePath_ ? *largerImagePath_ : imagePath_;
    }

    // The case-insensitive comparison of the two actual names: negative, 0 or positive.
    int compareFileNames(const KVIPhotoFileRec& other) const {
        return actualPicFileName().compare(other.actualPicFileName(), Qt::CaseInsensitive);
    }

    bool operator==(const KVIPhotoFileRec&) const = default;

private:
    bool selected_ = false;
    QString imagePath_;
    std::optional<QString> largerImagePath_;
    std::optional<QString> originalPath_;
    qint32 tag_ = 0;
};

} // namespace tessora
