#pragma once

// What the parts of the keyed archive share: the format's constants, the plist handle,
// the colour coding's component text and the shape check of a binary property list.
// Private to src/platform/KeyedArchive*.cpp and BinaryPlistShape.cpp.

#include <QByteArray>
#include <QString>

#include <plist/plist.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// "r g b [a]" or "w [a]" as the colour coding stores components: ASCII numbers
// separated by spaces, often NUL-terminated. Nothing for anything else or more than
// eight numbers.
std::optional<std::vector<double>> parseComponents(const QByteArray& bytes);
// The components written that way, shortest round-trip, NUL-terminated.
QByteArray componentsText(std::initializer_list<double> values);

// Walks the object table of a binary property list without building it: every offset
// and reference in range, no container inside itself, the nesting and the size of the
// expanded tree bounded. The parser that builds the tree afterwards recurses once per
// level and copies shared containers, so these checks keep a hostile file from
// exhausting the stack or the memory. Returns what is wrong, or nothing.
std::optional<QString> binaryPlistProblem(const QByteArray& bytes);

} // namespace tessora::archive_internal
