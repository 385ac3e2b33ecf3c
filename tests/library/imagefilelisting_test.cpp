/*
 * Checks how makeArrayOfImageFiles turns the checked library sources into one sorted list of
 * pictures, and what a KVLibSourceRec keeps when archived. Each listing test builds a real tree in
 * a QTemporaryDir, fills an ImageFileSources with folders, single files or album rows, and
 * compares the outcome as text that pathsOf makes relative to that tree. Links and file
 * permissions therefore take part in the results. The album test writes its own property list
 * whose paths point into the temporary folder.
 */
#include "library/ImageFileListing.h"
#include "library/LibraryFixtures.h"
#include "platform/KeyedArchive.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tessora;
using namespace tessora::test;

namespace {

// The path doubles as the album name. A source must be selected to contribute pictures, so that is
// the default, and a test passes false to get an unchecked row.
KVLibSourceRec folderSource(const QString& path, bool selected = true) {
    KVLibSourceRec source;
    source.setSourceType(KVLibSourceRec::ImageFolder);
    source.setLibraryPath(path);
    source.setAlbumName(path);
    source.setSelected(selected);
    return source;
}

// Here the library path is the path of the album data file, not of a folder. The id picks one
// album inside that file; the faces set is asked for with id 0.
KVLibSourceRec albumSource(const QString& albumData, qint32 id, qint32 type = 1) {
    KVLibSourceRec source;
    source.setSourceType(type);
    source.setLibraryPath(albumData);
    source.setAlbumId(id);
    source.setSelected(true);
    return source;
}

// Makes the expectations independent of the temporary folder's name. A file with a separate
// full-size picture is shown as a pair, so a thumbnail t1.jpg standing for p1.jpg reads
// "Thumbs/t1.jpg > Originals/p1.jpg".
QStringList pathsOf(const std::vector<KVIPhotoFileRec>& files, const QString& root) {
    QStringList paths;
    for (const KVIPhotoFileRec& file : files) {
        QString path = file.imagePath();
        // The extra 1 drops the slash after the root. If the lister joined paths with a double
        // slash, one slash would stay in front and the comparison would fail.
        if (path.startsWith(root)) path = path.mid(root.size() + 1);
        if (file.largerImagePath()) {
            QString larger = *file.largerImagePath();
            if (larger.startsWith(root)) larger = larger.mid(root.size() + 1);
            path += QStringLiteral(" > ") + larger;
        }
        paths << path;
    }
    return paths;
}

// symlink() takes narrow strings. The returned array is a temporary that lives until the end of
// the full expression, so constData() on it is valid during the call but must not be stored.
QByteArray local(const QString& path) {
    return path.toLocal8Bit();
}

} // namespace

TEST(ImageFileListing, FolderGivesItsPicturesAtAllDepthsSortedWithoutCase) {
    QTemporaryDir dir;
    const QString root = dir.path();
    // The files hold only "x", so the listing has to go by names. "x.jpeg.txt" is judged by its
    // last suffix, and ".jpg" is a bare suffix without a name; neither may appear in the result.
    for (const char* name : {"b.gif", "a.JPG", "c.bmp", "sub/d.png", "sub/deeper/E.tiff",
                             "x.jpeg.txt", "noext", ".jpg", "C.jp2"})
        writeFileBelow(root, QString::fromLatin1(name), "x");
    QDir(root).mkpath(QStringLiteral("folder.jpg")); // a folder with a picture extension
    // A link back up the tree must not be followed (the walk would never end).
    ASSERT_EQ(
        ::symlink(local(root).constData(), local(root + QStringLiteral("/sub/loop")).constData()),
        0);
    // A link to a picture file counts as that file.
    ASSERT_EQ(::symlink(local(root + QStringLiteral("/a.JPG")).constData(),
                        local(root + QStringLiteral("/sub/linked.jpg")).constData()),
              0);

    ImageFileSources sources;
    // The trailing slash is deliberate input: it must not show up doubled in the listed paths.
    sources.imageFolders = {folderSource(root + QStringLiteral("/"))};
    // Ignoring case puts C.jp2 after b.gif; a plain comparison of character codes would put it
    // first, since "C" sorts before "a".
    EXPECT_EQ(
        pathsOf(makeArrayOfImageFiles(sources), root),
        names({"a.JPG", "b.gif", "C.jp2", "sub/d.png", "sub/deeper/E.tiff", "sub/linked.jpg"}));
}

TEST(ImageFileListing, UnreadableSubfolderIsSkipped) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
    QTemporaryDir dir;
    const QString root = dir.path();
    writeFileBelow(root, QStringLiteral("a.jpg"), "x");
    writeFileBelow(root, QStringLiteral("closed/b.jpg"), "x");
    // An empty permission set takes away reading and searching, so the walk can't look inside. The
    // picture beside the folder must still be listed.
    QFile::setPermissions(root + QStringLiteral("/closed"), QFileDevice::Permissions());
    ImageFileSources sources;
    sources.imageFolders = {folderSource(root)};
    EXPECT_EQ(pathsOf(makeArrayOfImageFiles(sources), root), names({"a.jpg"}));
    // Gives the rights back so that QTemporaryDir can delete the folder. The check above is an
    // EXPECT, not an ASSERT, so this line is reached even when it fails.
    QFile::setPermissions(root + QStringLiteral("/closed"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(ImageFileListing, SourcesAreMergedSortedAndRepeatsOfOnePathRemoved) {
    QTemporaryDir dir;
    const QString root = dir.path();
    writeFileBelow(root, QStringLiteral("Trip/b.jpg"), "x");
    writeFileBelow(root, QStringLiteral("Trip/Day/a.jpg"), "x");
    writeFileBelow(root, QStringLiteral("Other/z.jpg"), "x");

    ImageFileSources sources;
    // The folder and its subfolder both checked; an unchecked folder contributes nothing.
    sources.imageFolders = {folderSource(root + QStringLiteral("/Trip/Day")),
                            folderSource(root + QStringLiteral("/Trip")),
                            folderSource(root + QStringLiteral("/Other"), false)};
    // File names differ by case only: two pictures. The same path twice: one.
    sources.separateImages = {root + QStringLiteral("/single/A.jpg"),
                              root + QStringLiteral("/single/a.jpg"),
                              root + QStringLiteral("/single/A.jpg"), QString()};
    // Trip/Day/a.jpg is reached through both checked folders but listed once, and the empty path
    // gives nothing. The files under "single" don't exist on disk, so separate images are listed
    // without a look at the disk. Ignoring case, "single" comes before "Trip" and "b.jpg" before
    // "Day".
    EXPECT_EQ(pathsOf(makeArrayOfImageFiles(sources), root),
              names({"single/A.jpg", "single/a.jpg", "Trip/b.jpg", "Trip/Day/a.jpg"}));
}

TEST(ImageFileListing, AlbumsListTheirImageEntriesAndTheFacesSetItsFaces) {
    QTemporaryDir dir;
    const QString root = dir.path();
    writeFileBelow(root, QStringLiteral("Originals/p1.jpg"), "x");
    ASSERT_EQ(::symlink(local(root + QStringLiteral("/Originals/p1.jpg")).constData(),
                        local(root + QStringLiteral("/alias-p1.jpg")).constData()),
              0);
    // ROOT is a placeholder replaced by the real folder before writing, so the word must not occur
    // elsewhere in the text. AlbumId is a string in one album and an integer in the next, and both
    // forms have to be understood.
    const QString albumData =
        writeFileBelow(root, QStringLiteral("AlbumData.xml"),
                       QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>List of Albums</key><array>
  <dict><key>AlbumId</key><string>7</string><key>AlbumName</key><string>Trip</string>
        <key>KeyList</key><array><string>1</string><string>2</string><string>3</string>
        <string>4</string><string>5</string><string>99</string></array></dict>
  <dict><key>AlbumId</key><integer>8</integer>
        <key>KeyList</key><array><string>6</string></array></dict>
  <dict><key>AlbumName</key><string>no id</string>
        <key>KeyList</key><array><string>6</string></array></dict>
</array>
<key>Master Image List</key><dict>
  <key>1</key><dict><key>ImagePath</key><string>ROOT/alias-p1.jpg</string>
                    <key>ThumbPath</key><string>ROOT/Thumbs/t1.jpg</string>
                    <key>MediaType</key><string>Image</string></dict>
  <key>2</key><dict><key>ImagePath</key><string>ROOT/Originals/m.mov</string>
                    <key>ThumbPath</key><string>ROOT/Thumbs/m.jpg</string>
                    <key>MediaType</key><string>Movie</string></dict>
  <key>3</key><dict><key>ImagePath</key><string>ROOT/Originals/p3.jpg</string></dict>
  <key>4</key><dict><key>ImagePath</key><string>ROOT/Originals/p4.jpg</string>
                    <key>ThumbPath</key><string>ROOT/Thumbs/t4.jpg</string></dict>
  <key>5</key><dict><key>ThumbPath</key><string>ROOT/Thumbs/t5.jpg</string></dict>
  <key>6</key><dict><key>ImagePath</key><string>ROOT/Originals/p4.jpg</string>
                    <key>ThumbPath</key><string>ROOT/Thumbs/t6.jpg</string></dict>
</dict></dict></plist>)")
                           .replace(QStringLiteral("ROOT"), root)
                           .toUtf8());
    // Only a_face.png and 2010/d_face.JPG are expected back: c.jpg has no "_face" in its name,
    // e_face.txt is no picture, and b_face.gif is left out although a folder source does list GIF
    // files.
    for (const char* name : {"Data/a_face.png", "Data/b_face.gif", "Data/c.jpg",
                             "Data/2010/d_face.JPG", "Data/e_face.txt"})
        writeFileBelow(root, QString::fromLatin1(name), "x");

    ImageFileSources sources;
    // This row stays at index 1 of albumRows so that the second half of the test can simply switch
    // it on.
    KVLibSourceRec unchecked = albumSource(albumData, 8);
    unchecked.setSelected(false);
    sources.albumRows = {albumSource(albumData, 7), unchecked,
                         albumSource(albumData, 0, KVLibSourceRec::FacesSet)};
    // Album 7: the movie, the entry without a thumbnail and the unknown keys give
    // nothing; the entry without a media type is a picture; the alias is resolved.
    EXPECT_EQ(pathsOf(makeArrayOfImageFiles(sources), root),
              names({"Data/2010/d_face.JPG", "Data/a_face.png", "Thumbs/t1.jpg > Originals/p1.jpg",
                     "Thumbs/t4.jpg > Originals/p4.jpg"}));

    // Album 8 shows the same full-size picture as album 7's fourth entry: indexed once.
    sources.albumRows[1].setSelected(true);
    // Key 6 has its own thumbnail, t6.jpg, but the same ImagePath as key 4. The count stays at 4,
    // so repeats are recognised by the full-size picture and not by the thumbnail.
    EXPECT_EQ(makeArrayOfImageFiles(sources).size(), 4u);

    // Missing or damaged album data contributes nothing.
    writeFileBelow(root, QStringLiteral("broken.xml"), "<plist><dict><key>");
    // The first file breaks off inside an open key element, the second was never written. Both
    // give an empty list, not an error.
    sources.albumRows = {albumSource(root + QStringLiteral("/broken.xml"), 7),
                         albumSource(root + QStringLiteral("/missing.xml"), 7)};
    EXPECT_TRUE(makeArrayOfImageFiles(sources).empty());
}

TEST(KVLibSourceRec, ArchiveKeepsAllButTheCountAndTheCheckBox) {
    KVLibSourceRec source;
    source.setSourceType(1);
    source.setLibraryPath(QStringLiteral("/p/AlbumData.xml"));
    // The percent sign must come through description() and the archive unchanged.
    source.setAlbumName(QStringLiteral("Trip 100%"));
    source.setAlbumType(QStringLiteral("Regular"));
    source.setAlbumId(7);
    source.setItemsCount(12);
    source.setWithSubfolders(true);
    source.setSelected(true);
    // The text starts with a line break and mentions neither the subfolder flag nor the check box.
    EXPECT_EQ(source.description(),
              QStringLiteral("\nSrc Type:1\nPath:/p/AlbumData.xml\nAlbum Name:Trip 100%\nAlbum "
                             "Type:Regular\nAlbum ID:7\nImages:12"));

    const QByteArray archive = KeyedArchiver::archivedDataWithRootObject(source);
    const std::unique_ptr<KVLibSourceRec> back =
        KeyedUnarchiver::unarchiveRoot<KVLibSourceRec>(archive);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sourceType(), 1);
    EXPECT_EQ(back->libraryPath(), source.libraryPath());
    EXPECT_EQ(back->albumName(), source.albumName());
    EXPECT_EQ(back->albumType(), source.albumType());
    EXPECT_EQ(back->albumId(), 7);
    EXPECT_TRUE(back->withSubfolders());
    // The source held 12 and true, so 0 and false here can't have come from the archive.
    EXPECT_EQ(back->itemsCount(), 0);
    EXPECT_FALSE(back->selected());
}
