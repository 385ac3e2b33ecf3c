/*
 * Describes a picture source as text and carries it into and out of a keyed archive. Encoding and
 * decoding each spell out the key strings, so a key renamed on one side alone loses its value on
 * the way back. Absent strings stay distinct from empty ones in the description.
 */
#include "library/KVLibSourceRec.h"

namespace tessora {

namespace {

// How the platform shows a nil string in a formatted description.
QString shown(const std::optional<QString>& text) {
    return text ? *text : QStringLiteral("(null)");
}

} // namespace

QString KVLibSourceRec::description() const {
    return QStringLiteral("\nSrc Type:%1\nPath:%2\nAlbum Name:%3\nAlbum Type:%4\nAlbum ID:%5"
                          "\nImages:%6")
        // One pass, so that a "%" in a path is never taken for a placeholder.
        .arg(QString::number(sourceType_), shown(libraryPath_), shown(albumName_),
             shown(albumType_), QString::number(albumId_), QString::number(itemsCount_));
}

QStringList KVLibSourceRec::archiveClassChain() const {
    return {QString::fromLatin1(kArchiveClassName), QStringLiteral("NSObject")};
}

void KVLibSourceRec::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeInt32("sourceType", sourceType_);
    coder.encodeString("libraryPath", libraryPath_);
    coder.encodeString("albumName", albumName_);
    coder.encodeString("albumType", albumType_);
    coder.encodeInt32("albumId", albumId_);
    coder.encodeInt32("itemsCount", itemsCount_);
    coder.encodeBool("withSubfolders", withSubfolders_);
}

// The fields go into a fresh record, and the coder's failure state is tested once, after the last
// key. A failed decode therefore yields null, and the caller does not see a half-filled source.
std::unique_ptr<KVLibSourceRec> KVLibSourceRec::initWithCoder(KeyedUnarchiver& coder) {
    auto source = std::make_unique<KVLibSourceRec>();
    source->sourceType_ = coder.decodeInt32("sourceType");
    source->libraryPath_ = coder.decodeString("libraryPath");
    source->albumName_ = coder.decodeString("albumName");
    source->albumType_ = coder.decodeString("albumType");
    source->albumId_ = coder.decodeInt32("albumId");
    source->withSubfolders_ = coder.decodeBool("withSubfolders");
    if (coder.failed()) return nullptr;
    return source;
}

} // namespace tessora
