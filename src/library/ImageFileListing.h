#pragma once

#include "library/KVIPhotoFileRec.h"
#include "library/KVLibSourceRec.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tessora {

// The picture extensions, compared in lower case: image folders and folder fills take
// all of them, the faces set all but "gif".
const QStringList& pictureFileExtensions();
const QStringList& facesSetPictureExtensions();

// The extension of a file name in lower case: what follows its last dot, when the dot
// is not its first character; empty otherwise.
QString lowerCasePathExtension(const QString& fileName);

// Walks the folder at `folder`, into its subfolders when `recursive`, and calls `visit`
// with each regular file's path (the folder, without trailing slashes, joined with the
// path below it) and file name. Links to folders are not followed, so a walk always
// ends; folders that can not be read are skipped. Links to files count as the files
// they name. The order of the calls is the file system's.
void walkRegularFiles(
    const QString& folder, bool recursive,
    const std::function<void(const QString& path, const QString& fileName)>& visit);

// What the file listing reads of the builder, taken in one go on the main thread.
struct ImageFileSources {
    // The album sources the album outline shows, in row order (a collapsed group shows
    // none of its albums); only the checked ones are listed.
    std::vector<KVLibSourceRec> albumRows;
    // The image folders; only the checked ones are listed.
    std::vector<KVLibSourceRec> imageFolders;
    // Single photo files, all listed.
    QStringList separateImages;
};

// The files of every checked source: the faces set's face pictures below the "Data"
// folder beside its album-data file; an album's pictures from its album data (the
// album's thumbnail file to index, with the resolved full-size path as the larger
// path; entries without a thumbnail path, or whose media type is not "Image", give
// nothing); every picture below an image folder at all depths; each single photo.
// Sorted by compareFileNames (ties in exact order) and cleared of repeats of the same
// actual path (exact: "a.jpg" and "A.jpg" are two pictures). Any thread.
std::vector<KVIPhotoFileRec> makeArrayOfImageFiles(const ImageFileSources& sources);

} // namespace tessora
