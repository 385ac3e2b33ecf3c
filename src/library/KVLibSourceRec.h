#pragma once

#include "platform/KeyedArchive.h"

#include <QString>

#include <memory>
#include <optional>

namespace tessora {

// One picture source of the library builder: an image folder, an album of a photo
// application, or that application's faces set.
class KVLibSourceRec : public Archivable {
public:
    static constexpr const char* kArchiveClassName = "KVLibSourceRec";

    enum SourceType : qint32 { ImageFolder = 0, Album = 1, FacesSet = 2 };

    KVLibSourceRec() = default;

    // 0 image folder, 1 album, 2 faces set.
    qint32 sourceType() const { return sourceType_; }
    void setSourceType(qint32 value) { sourceType_ = value; }
    // A folder's path; for albums and the faces set the path of the album-data file.
    const std::optional<QString>& libraryPath() const { return libraryPath_; }
    void setLibraryPath(const std::optional<QString>& value) { libraryPath_ = value; }
    // The name shown; for an image folder its path, which is the folder scanned.
    const std::optional<QString>& albumName() const { return albumName_; }
    void setAlbumName(const std::optional<QString>& value) { albumName_ = value; }
    const std::optional<QString>& albumType() const { return albumType_; }
    void setAlbumType(const std::optional<QString>& value) { albumType_ = value; }
    qint32 albumId() const { return albumId_; }
    void setAlbumId(qint32 value) { albumId_ = value; }
    // The picture count shown beside an album's name.
    qint32 itemsCount() const { return itemsCount_; }
    void setItemsCount(qint32 value) { itemsCount_ = value; }
    // Kept and archived only: folder scans take every subfolder whatever it says.
    bool withSubfolders() const { return withSubfolders_; }
    void setWithSubfolders(bool value) { withSubfolders_ = value; }
    // The source's check box; not archived.
    bool selected() const { return selected_; }
    void setSelected(bool value) { selected_ = value; }

    // "\nSrc Type:%d\nPath:%@\nAlbum Name:%@\nAlbum Type:%@\nAlbum ID:%d\nImages:%d".
    QString description() const;

    // Keys "sourceType", "libraryPath", "albumName", "albumType", "albumId",
    // "itemsCount", "withSubfolders". Decoding reads every key but "itemsCount", so a
    // decoded source counts 0 pictures and is not selected.
    QStringList archiveClassChain() const override;
    void encodeWithCoder(KeyedArchiver& coder) const override;
    static std::unique_ptr<KVLibSourceRec> initWithCoder(KeyedUnarchiver& coder);

private:
    qint32 sourceType_ = ImageFolder;
    std::optional<QString> libraryPath_;
    std::optional<QString> albumName_;
    std::optional<QString> albumType_;
    qint32 albumId_ = 0;
    qint32 itemsCount_ = 0;
    bool withSubfolders_ = false;
    bool selected_ = false;
};

} // namespace tessora
