#pragma once

// What the parts of the keyed archive share: the format's constants, the plist handle,
// the colour coding's component text and the shape check of a binary property list.
// Private to src/platform/KeyedArchive*.cpp and BinaryPlistShape.cpp; the property-list
// reader of album data walks binary lists with the same shape check.

#include <QByteArray>
#include <QString>

#include <plist/plist.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessora::archive_internal {

inline constexpr uint64_t kArchiveVersion = 100000;
inline constexpr char kArchiverName[] = "NSKeyedArchiver";
inline constexpr char kNull[] = "$null";

// Deeper nesting than this is no record of ours; the limit keeps a hostile archive
// from exhausting the stack.
inline constexpr int kMaxDepth = 64;

// Colour spaces of the platform's colour coding.
enum ColourSpace : int64_t {
    kCalibratedRgb = 1,
    kDeviceRgb = 2,
    kCalibratedWhite = 3,
    kDeviceWhite = 4,
    kCatalog = 6,
};

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

inline std::string keyString(std::string_view key) {
    return std::string(key);
}

// A string or data node's contents through the pointer accessors: the copying ones assert
// on strings with NUL bytes, which a damaged file may well hold. The parser ends a string
// at its first NUL, so a string is whole only where the shape check found none.
inline QString plistStringValue(plist_t node) {
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text ? QString::fromUtf8(text, qsizetype(length)) : QString();
}

inline QByteArray plistDataValue(plist_t node) {
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    return bytes ? QByteArray(bytes, qsizetype(length)) : QByteArray();
}

// "r g b [a]" or "w [a]" as the colour coding stores components: ASCII numbers
// separated by spaces, often NUL-terminated. Nothing for anything else or more than
// eight numbers.
std::optional<std::vector<double>> parseComponents(const QByteArray& bytes);
// The components written that way, shortest round-trip, NUL-terminated.
QByteArray componentsText(std::initializer_list<double> values);

// What the walk of a property list learns for the unarchiver.
struct BinaryPlistFacts {
    // The whole text of each string of "$objects" (or of a string wrapper's contents) that
    // holds a NUL, by its index there: the parser ends strings at their first NUL.
    std::unordered_map<uint64_t, QString> fullStrings;
};

// Walks the object table of a binary property list without building it: every offset,
// length and reference in range, no container inside itself, the nesting, the nodes and
// the bytes of the expanded tree bounded, no integer beyond 64 bits (the parser would
// keep only its low bits) and no NUL in a key, class name or archiver name (the parser's
// lookups would stop at it). The parser that builds the tree afterwards recurses once per
// level and copies a shared value once per reference, so these checks keep a hostile file
// from exhausting the stack or the memory. Returns what is wrong, or nothing; `facts`,
// when given, receives what the walk learnt.
std::optional<QString> binaryPlistProblem(const QByteArray& bytes,
                                          BinaryPlistFacts* facts = nullptr);

} // namespace tessora::archive_internal
