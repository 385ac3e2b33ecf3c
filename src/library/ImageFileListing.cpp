/*
 * Builds one sorted list of picture files, without repeats, from album rows, image folders and
 * separately named images. makeArrayOfImageFiles appends the records of the three kinds in that
 * order, then sorts them and drops repeats. Ordinary albums are read from property lists through a
 * cache that lives for one call, while faces sets and folders are found by walking the disk.
 * Separate images are taken as given, with no check here of their extension or existence.
 */
#include "library/ImageFileListing.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

namespace tessora {

namespace fs = std::filesystem;

namespace {

QString withoutTrailingSlashes(QString folder) {
    // The size test keeps the root "/" whole, while "/a//" becomes "/a".
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

QString nativeName(const fs::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// The name's extension is lower-cased but the list is not, so the lists must hold lower-case
// entries. A name without an extension gives an empty string, which neither list contains.
bool hasExtensionIn(const QString& fileName, const QStringList& extensions) {
    return extensions.contains(lowerCasePathExtension(fileName));
}

// The album data read by one listing, parsed once however many of its albums are
// checked (photo libraries' album data runs to many megabytes).
class AlbumDataCache {
public:
    // A missing or unreadable file is remembered as an empty entry, so it is not tried again for
    // the next album. The returned pointer stays valid as long as the cache does, because a
    // std::map does not move its elements when others are added.
    const QVariantMap* root(const QString& path) {
        auto found = roots_.find(path);
        if (found == roots_.end()) {
            std::optional<QVariantMap> root;
            if (QFileInfo(path).isFile()) {
                const std::optional<QVariant> parsed =
                    readPropertyListFile(path, QStringLiteral("makeArrayOfImageFiles"));
                if (parsed && parsed->typeId() == QMetaType::QVariantMap) root = parsed->toMap();
            }
            found = roots_.emplace(path, std::move(root)).first;
        }
        return found->second ? &*found->second : nullptr;
    }

private:
    std::map<QString, std::optional<QVariantMap>> roots_;
};

void listFacesSet(const KVLibSourceRec& source, std::vector<KVIPhotoFileRec>& files) {
    const QString albumData = source.libraryPath().value_or(QString());
    const qsizetype slash = albumData.lastIndexOf(u'/');
    // The pictures are looked for in the "Data" folder beside the album data file:
    // "/p/Lib/Album.xml" gives "/p/Lib/Data". A path without a slash gives the relative folder
    // "Data".
    const QString data =
        slash < 0 ? QStringLiteral("Data") : albumData.left(slash) + QStringLiteral("/Data");
    walkRegularFiles(data, true, [&](const QString& path, const QString& fileName) {
        if (hasExtensionIn(fileName, facesSetPictureExtensions()) &&
            fileName.contains(QStringLiteral("_face")))
            files.emplace_back(path);
    });
}

void listAlbum(const KVLibSourceRec& source, AlbumDataCache& cache,
               std::vector<KVIPhotoFileRec>& files) {
    const QVariantMap* root = cache.root(source.libraryPath().value_or(QString()));
    if (!root || !root->contains(QStringLiteral("List of Albums"))) return;
    const QVariant masterList = root->value(QStringLiteral("Master Image List"));
    if (masterList.typeId() != QMetaType::QVariantMap) return;
    const QVariantMap master = masterList.toMap();
    const QVariantList albums = root->value(QStringLiteral("List of Albums")).toList();
    for (const QVariant& item : albums) {
        const QVariantMap album = item.toMap();
        // The search does not stop at the first match, so albums sharing an id all add their
        // pictures.
        if (!album.contains(QStringLiteral("AlbumId")) ||
            propertyListIntegerValue(album.value(QStringLiteral("AlbumId"))) != source.albumId())
            continue;
        for (const QVariant& key : album.value(QStringLiteral("KeyList")).toList()) {
            // A key missing from the master list yields an empty map, which the next test skips.
            const QVariantMap entry = master.value(key.toString()).toMap();
            if (!entry.contains(QStringLiteral("ImagePath"))) continue;
            // An entry that names no media type counts as an image.
            const QString mediaType = entry.contains(QStringLiteral("MediaType"))
                                          ? entry.value(QStringLiteral("MediaType")).toString()
                                          : QStringLiteral("Image");
            if (mediaType != u"Image") continue;
            // The thumbnail is the file indexed: without one there is nothing to index.
            const QString thumbPath = entry.value(QStringLiteral("ThumbPath")).toString();
            if (thumbPath.isEmpty()) continue;
            files.emplace_back(
                thumbPath, resolveAliasPath(entry.value(QStringLiteral("ImagePath")).toString()));
        }
    }
}

} // namespace

const QStringList& pictureFileExtensions() {
    static const QStringList extensions{QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                        QStringLiteral("tif"), QStringLiteral("tiff"),
                                        QStringLiteral("jp2"), QStringLiteral("gif"),
                                        QStringLiteral("png")};
    return extensions;
}

const QStringList& facesSetPictureExtensions() {
    static const QStringList extensions{QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                        QStringLiteral("tif"), QStringLiteral("tiff"),
                                        QStringLiteral("jp2"), QStringLiteral("png")};
    return extensions;
}

// A dot in first place starts a hidden name, not an extension: ".jpg" gives nothing, "a.JPG" gives
// "jpg", and "a.tar.gz" gives "gz".
QString lowerCasePathExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot <= 0) return {};
    return fileName.mid(dot + 1).toLower();
}

void walkRegularFiles(const QString& folder, bool recursive,
                      const std::function<void(const QString&, const QString&)>& visit) {
    if (folder.isEmpty()) return;
    // An explicit stack: deep trees must not exhaust the thread's stack.
    std::vector<std::pair<fs::path, QString>> pending;
    // Each pending folder is kept twice: as a native path for opening it, and as the text from
    // which reported paths are built. Trailing slashes are cut from the text, so "/a" and "/a/"
    // report the same "/a/x.jpg" and the repeat can be recognised later.
    pending.emplace_back(fs::path(QFile::encodeName(folder).toStdString()),
                         withoutTrailingSlashes(folder));
    while (!pending.empty()) {
        // Moved out before the pop, which destroys the element; subfolders found below are pushed
        // onto the same vector.
        auto [directory, shownPath] = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator it(directory, fs::directory_options::skip_permission_denied, error);
        // A folder that cannot be opened is skipped, and the walk goes on with the others.
        if (error) continue;
        const QString prefix = shownPath == u"/" ? shownPath : shownPath + u'/';
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) break;
            const fs::directory_entry& entry = *it;
            const QString fileName = nativeName(entry.path().filename());
            std::error_code kindError;
            // symlink_status looks at the entry itself, so a link to a folder does not count as a
            // folder and is not entered. Links that point back up the tree therefore cannot make
            // the walk endless.
            const fs::file_status own = entry.symlink_status(kindError);
            if (kindError) continue;
            if (fs::is_directory(own)) {
                if (recursive) pending.emplace_back(entry.path(), prefix + fileName);
                continue;
            }
            // This test does follow links: a link to a regular file is visited under the link's
            // own path, and a broken link is passed over.
            if (entry.is_regular_file(kindError) && !kindError) visit(prefix + fileName, fileName);
        }
    }
}

std::vector<KVIPhotoFileRec> makeArrayOfImageFiles(const ImageFileSources& sources) {
    std::vector<KVIPhotoFileRec> files;
    AlbumDataCache albumData;
    for (const KVLibSourceRec& source : sources.albumRows) {
        if (!source.selected()) continue;
        if (source.sourceType() == KVLibSourceRec::FacesSet)
            listFacesSet(source, files);
        else
            listAlbum(source, albumData, files);
    }
    for (const KVLibSourceRec& folder : sources.imageFolders) {
        if (!folder.selected() || !folder.albumName()) continue;
        walkRegularFiles(*folder.albumName(), true,
                         [&](const QString& path, const QString& fileName) {
                             if (hasExtensionIn(fileName, pictureFileExtensions()))
                                 files.emplace_back(path);
                         });
    }
    for (const QString& path : sources.separateImages)
        files.emplace_back(path);

    // Ties of the case-insensitive order are put in exact order, so that repeats of one
    // path always stand side by side and the list never depends on the walk's order.
    std::stable_sort(files.begin(), files.end(),
                     [](const KVIPhotoFileRec& a, const KVIPhotoFileRec& b) {
                         // The sort is stable, so records of the same name keep the order they
                         // were added in. The first one is kept below, which means an album's
                         // record, with its original's path, wins over a folder's record of the
                         // same file.
                         const int order = a.compareFileNames(b);
                         if (order != 0) return order < 0;
                         return a.actualPicFileName() < b.actualPicFileName();
                     });
    std::vector<KVIPhotoFileRec> kept;
    kept.reserve(files.size());
    QString last; // an empty name is never kept
    for (KVIPhotoFileRec& file : files)
        if (file.actualPicFileName() != last) {
            // The name must be copied before the record is moved from on the next line.
            last = file.actualPicFileName();
            kept.push_back(std::move(file));
        }
    return kept;
}

} // namespace tessora
