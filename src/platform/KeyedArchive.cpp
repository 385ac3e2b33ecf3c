/*
 * Writes and reads object graphs as NSKeyedArchiver binary property lists through libplist.
 * Writing fills one flat list of objects, with references between them by index, which finish
 * wraps and serializes. Reading checks the raw bytes, lets libplist build the tree, checks the
 * archive's frame and then follows references from the root, creating objects through allow-listed
 * factories. One Impl holds the state of one archive, while each nested object gets its own coder
 * bound to its dictionary. The first failure while reading sticks in the Impl and makes the whole
 * read return nothing.
 */
#include "platform/KeyedArchive.h"

#include "platform/Log.h"

#include <plist/plist.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace tessora {

namespace {

// Written as $version and required on reading, like the archiver name below; changing either makes
// archives already stored unreadable.
constexpr uint64_t kArchiveVersion = 100000;
const char kArchiverName[] = "NSKeyedArchiver";
// Sits at index 0 of the object list, so a reference to 0 stands for an absent value on both
// sides.
const char kNull[] = "$null";

// Deeper nesting than this is no record of ours; the limit keeps a hostile archive
// from exhausting the stack.
constexpr int kMaxDepth = 64;

// Colour spaces of the platform's colour coding.
enum ColourSpace : int64_t {
    // The archiver writes this space alone; colourFields also reads the others.
    kCalibratedRgb = 1,
    kDeviceRgb = 2,
    kCalibratedWhite = 3,
    kDeviceWhite = 4,
    kCatalog = 6,
};

// plist_free releases the node with everything below it, so a PlistPtr must hold the root of a
// tree. Nodes fetched from inside a tree are borrowed.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// libplist takes NUL-terminated keys and a string_view need not end with a NUL. The temporary
// lives until the end of the calling expression, long enough for its c_str().
std::string keyString(std::string_view key) {
    return std::string(key);
}

// ---- numbers as text ----------------------------------------------------------------

void appendNumber(std::string& out, double value) {
    // std::to_chars writes the shortest text that reads back as the same double, whatever the
    // locale: 3.0 becomes "3" and 0.5 becomes "0.5". Such text takes at most 24 characters, so the
    // buffer suffices.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// A forward cursor over borrowed text, which must outlive it. White space before a token is
// skipped; when a token does not match, the position stays in front of it.
class NumberScanner {
public:
    explicit NumberScanner(std::string_view text) : text_(text) {}

    void skipSpaces() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    bool expect(char c) {
        skipSpaces();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::optional<double> number() {
        skipSpaces();
        double value = 0;
        const char* begin = text_.data() + pos_;
        const char* end = text_.data() + text_.size();
        // std::from_chars does not accept a leading plus, so it is stepped over: "+5" reads as 5.
        if (begin != end && *begin == '+') ++begin;
        const auto result = std::from_chars(begin, end, value);
        // Reading stops at the first character that is not part of the number: in "12, 7" it takes
        // 12 and leaves the comma for expect. A number out of double's range also gives nothing.
        if (result.ec != std::errc() || result.ptr == begin) return std::nullopt;
        pos_ = static_cast<size_t>(result.ptr - text_.data());
        return value;
    }
    bool atEnd() {
        skipSpaces();
        return pos_ == text_.size();
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// Reads "{a, b}" and leaves whatever follows to the caller, which lets rectFromString use it twice
// within one text.
std::optional<std::pair<double, double>> scanPair(NumberScanner& s) {
    if (!s.expect('{')) return std::nullopt;
    const auto a = s.number();
    if (!a || !s.expect(',')) return std::nullopt;
    const auto b = s.number();
    if (!b || !s.expect('}')) return std::nullopt;
    return std::make_pair(*a, *b);
}

// The counterpart of scanPair: 3 and 4.5 give "{3, 4.5}".
std::string pairText(double a, double b) {
    std::string out = "{";
    appendNumber(out, a);
    out += ", ";
    appendNumber(out, b);
    out += '}';
    return out;
}

// "r g b [a]" or "w [a]" as the colour coding stores components: ASCII numbers
// separated by spaces, often NUL-terminated.
std::optional<std::vector<double>> parseComponents(const QByteArray& bytes) {
    QByteArray text = bytes;
    // Without this cut the closing NUL would be taken for a damaged number, as it is not among the
    // skipped spaces.
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0) text.truncate(nul);
    std::vector<double> values;
    NumberScanner scanner(std::string_view(text.constData(), size_t(text.size())));
    while (!scanner.atEnd()) {
        const auto value = scanner.number();
        // std::from_chars also reads "inf" and "nan", hence the check for finite values. The limit
        // of eight bounds the list; the exact count is checked by the caller for its colour space.
        if (!value || !std::isfinite(*value) || values.size() >= 8) return std::nullopt;
        values.push_back(*value);
    }
    // Text without any number gives an empty list rather than a failure, so callers must check the
    // size.
    return values;
}

// Red 1, green 0.5 and blue 0 become "1 0.5 0" and a closing NUL, which parseComponents cuts off
// again.
QByteArray componentsText(std::initializer_list<double> values) {
    std::string out;
    for (double v : values) {
        if (!out.empty()) out += ' ';
        appendNumber(out, v);
    }
    QByteArray bytes(out.data(), qsizetype(out.size()));
    bytes.append('\0');
    return bytes;
}

// The text comes from pairText and is plain ASCII, so reading it as Latin-1 loses nothing.
QString fromStd(const std::string& s) {
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

// ---- the shape of a binary property list --------------------------------------------

// Limits far above any archive this application writes or reads.
constexpr size_t kMaxPlistNesting = 32;
// Counts an object once for each reference to it, as the parser copies shared ones.
constexpr uint64_t kMaxPlistNodes = 1'000'000;

// The size must be at most 8, or the leading bytes are shifted out. The bytes 01 02 give 258.
uint64_t bigEndian(const uint8_t* p, unsigned size) {
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Walks the object table of a binary property list without building it: every offset
// and reference in range, no container inside itself, the nesting and the size of the
// expanded tree bounded. The parser that builds the tree afterwards recurses once per
// level and copies shared containers, so these checks keep a hostile file from
// exhausting the stack or the memory. Returns what is wrong, or nothing.
std::optional<QString> binaryPlistProblem(const QByteArray& bytes) {
    const auto* d = reinterpret_cast<const uint8_t*>(bytes.constData());
    const uint64_t length = uint64_t(bytes.size());
    // The 8-byte header and the 32-byte trailer alone need this much; a shorter input would put
    // the trailer pointer before the data.
    if (length < 8 + 32) return QStringLiteral("the property list is too short");
    const uint8_t* trailer = d + length - 32;
    // As read here, the trailer gives the width of an offset in byte 6 and of a reference in byte
    // 7, then three 8-byte numbers: the object count, the index of the top object and the position
    // of the offset table.
    const unsigned offsetSize = trailer[6];
    const unsigned refSize = trailer[7];
    const uint64_t count = bigEndian(trailer + 8, 8);
    const uint64_t top = bigEndian(trailer + 16, 8);
    const uint64_t table = bigEndian(trailer + 24, 8);
    const uint64_t tableEnd = length - 32;
    // The count is compared with a quotient, since count * offsetSize could overflow. Passing this
    // also means that count is no larger than the file, which bounds the vectors allocated below.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 ||
        top >= count || table < 8 || table > tableEnd || count > (tableEnd - table) / offsetSize)
        return QStringLiteral("the property list's trailer is damaged");

    std::vector<uint64_t> offsets(count);
    for (uint64_t i = 0; i < count; ++i) {
        offsets[i] = bigEndian(d + table + i * offsetSize, offsetSize);
        // An object must start after the header and before the offset table; children relies on
        // this when it reads the marker byte without a check.
        if (offsets[i] < 8 || offsets[i] >= table)
            return QStringLiteral("an object of the property list lies outside it");
    }

    // The references of a container object; leaves have none.
    auto children = [&](uint64_t index, std::vector<uint64_t>& out) -> bool {
        out.clear();
        uint64_t p = offsets[index];
        // The marker's high nibble is the type: 0xA an array, 0xC a set, 0xD a dictionary. Other
        // types count as leaves.
        const unsigned type = d[p] >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) return true;
        uint64_t entries = d[p] & 0xF;
        ++p;
        // A low nibble of 0xF means that the count follows as an integer, whose own low nibble n
        // says it has 2^n bytes. DF 10 14 is a dictionary of 20 entries.
        if (entries == 0xF) {
            if (p >= table || (d[p] >> 4) != 1 || (d[p] & 0xF) > 3) return false;
            const unsigned size = 1u << (d[p] & 0xF);
            // p is below table here, so the subtraction can not wrap, whereas adding an untested
            // size to p might.
            if (table - p < 1 + uint64_t(size)) return false;
            entries = bigEndian(d + p + 1, size);
            p += 1 + size;
        }
        // A dictionary lists all its key references and then all its value references, so 20
        // entries with 1-byte references take 40 bytes.
        const uint64_t perEntry = type == 0xD ? 2 : 1;
        // Dividing the space that is left avoids the overflow that multiplying a huge count would
        // bring.
        if (entries > (table - p) / refSize / perEntry) return false;
        for (uint64_t r = 0; r < entries * perEntry; ++r) {
            const uint64_t ref = bigEndian(d + p + r * refSize, refSize);
            // Checked for each reference, because the walk uses them as indexes into state, nodes
            // and offsets.
            if (ref >= count) return false;
            out.push_back(ref);
        }
        return true;
    };

    // kOnPath marks the containers between the top and the current object, so meeting one again is
    // a cycle. kDone marks objects whose expanded size is known; meeting one again is ordinary
    // sharing.
    enum : uint8_t { kUnseen, kOnPath, kDone };
    std::vector<uint8_t> state(count, kUnseen);
    std::vector<uint64_t> nodes(count, 0); // size of each object's expanded tree
    // The walk keeps its own stack of frames instead of recursing, so the nesting of the file does
    // not use the call stack. The count of nodes starts at 1 for the object itself.
    struct Frame {
        uint64_t index;
        std::vector<uint64_t> kids;
        size_t next = 0;
        uint64_t nodes = 1;
    };
    std::vector<Frame> path;
    path.push_back({top, {}, 0, 1});
    if (!children(top, path.back().kids))
        return QStringLiteral("a container of the property list is damaged");
    state[top] = kOnPath;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next < frame.kids.size()) {
            // Advanced before the child is entered, so that the frame goes on with the next
            // reference when the child is finished.
            const uint64_t kid = frame.kids[frame.next++];
            if (state[kid] == kOnPath)
                return QStringLiteral("a container of the property list contains itself");
            // A shared object is not walked again but its full size is added again: an array that
            // refers twice to an object of 10 nodes counts 1 + 10 + 10 = 21.
            if (state[kid] == kDone) {
                frame.nodes += nodes[kid];
            } else {
                // The path includes the top object, so 32 levels pass and the 33rd is refused.
                if (path.size() >= kMaxPlistNesting)
                    return QStringLiteral("the property list is nested too deeply");
                Frame next{kid, {}, 0, 1};
                if (!children(kid, next.kids))
                    return QStringLiteral("a container of the property list is damaged");
                state[kid] = kOnPath;
                // push_back may move the frames and leave `frame` dangling, so the loop starts
                // over at once and fetches the last one anew.
                path.push_back(std::move(next));
                continue;
            }
        } else {
            state[frame.index] = kDone;
            nodes[frame.index] = frame.nodes;
            // Copied out first, because pop_back destroys the frame that `frame` refers to.
            const uint64_t done = frame.nodes;
            path.pop_back();
            if (!path.empty()) path.back().nodes += done;
        }
        // Tested after each addition, so the sums stop near the limit, long before 64 bits could
        // overflow.
        if (!path.empty() && path.back().nodes > kMaxPlistNodes)
            return QStringLiteral("the property list expands too far");
    }
    return std::nullopt;
}

} // namespace

// ---- geometry text --------------------------------------------------------------------

QString stringFromSize(QSizeF size) {
    return fromStd(pairText(size.width(), size.height()));
}

QString stringFromPoint(QPointF point) {
    return fromStd(pairText(point.x(), point.y()));
}

QString stringFromRect(QRectF rect) {
    // A rectangle at (1, 2) of 3 x 4 becomes "{{1, 2}, {3, 4}}".
    return fromStd("{" + pairText(rect.x(), rect.y()) + ", " +
                   pairText(rect.width(), rect.height()) + "}");
}

namespace {
// Accepts a value if only white space is left after it, so "{1, 2} x" gives an empty optional
// although the pair itself parsed. The scanner views the bytes of `latin`, which must therefore
// stay a named local.
template <class Parse> auto parseWhole(const QString& text, Parse parse) {
    const QByteArray latin = text.toLatin1();
    NumberScanner scanner(std::string_view(latin.constData(), size_t(latin.size())));
    auto value = parse(scanner);
    return scanner.atEnd() ? value : decltype(value){};
}
} // namespace

std::optional<QSizeF> sizeFromString(const QString& text) {
    return parseWhole(text, [](NumberScanner& s) -> std::optional<QSizeF> {
        const auto p = scanPair(s);
        if (!p) return std::nullopt;
        return QSizeF(p->first, p->second);
    });
}

std::optional<QPointF> pointFromString(const QString& text) {
    return parseWhole(text, [](NumberScanner& s) -> std::optional<QPointF> {
        const auto p = scanPair(s);
        if (!p) return std::nullopt;
        return QPointF(p->first, p->second);
    });
}

std::optional<QRectF> rectFromString(const QString& text) {
    return parseWhole(text, [](NumberScanner& s) -> std::optional<QRectF> {
        // The outer braces enclose two pairs, origin first and then size, each with braces of its
        // own.
        if (!s.expect('{')) return std::nullopt;
        const auto origin = scanPair(s);
        if (!origin || !s.expect(',')) return std::nullopt;
        const auto size = scanPair(s);
        if (!size || !s.expect('}')) return std::nullopt;
        return QRectF(origin->first, origin->second, size->first, size->second);
    });
}

// ---- class allow-list -----------------------------------------------------------------

ClassAllowList& ClassAllowList::allow(const QString& className, Factory factory) {
    // A name added twice keeps both entries, and find returns the earlier one.
    entries_.emplace_back(className, std::move(factory));
    return *this;
}

// The result points into entries_, so use it before the list is changed or destroyed; null means
// that the name is not allowed.
const ClassAllowList::Factory* ClassAllowList::find(const QString& className) const {
    for (const auto& [name, factory] : entries_)
        if (name == className) return &factory;
    return nullptr;
}

// ---- archiver -------------------------------------------------------------------------

struct KeyedArchiver::Impl {
    // Owned here until finish moves it into the archive and clears the pointer; the destructor
    // frees it if that did not happen.
    plist_t objects = plist_new_array();
    std::map<QString, uint64_t> classUids; // by the class chain joined with '\n'

    // Must go in first, since the encode methods write reference 0 for absent values.
    Impl() { plist_array_append_item(objects, plist_new_string(kNull)); }
    ~Impl() {
        if (objects) plist_free(objects);
    }

    // The list takes over the node and its index is returned; with $null at 0, the first object
    // gets 1. A dictionary may still be filled through its pointer afterwards.
    uint64_t append(plist_t node) {
        plist_array_append_item(objects, node);
        return plist_array_get_size(objects) - 1;
    }

    // Each distinct chain is written once, and later objects of the same class share its number.
    // The chain NSColor, NSObject is stored whole under $classes, with NSColor as $classname.
    uint64_t classUid(const QStringList& chain) {
        const QString key = chain.join(QLatin1Char('\n'));
        if (auto it = classUids.find(key); it != classUids.end()) return it->second;
        plist_t dict = plist_new_dict();
        plist_t classes = plist_new_array();
        for (const QString& name : chain)
            plist_array_append_item(classes, plist_new_string(name.toUtf8().constData()));
        plist_dict_set_item(dict, "$classes", classes);
        plist_dict_set_item(dict, "$classname",
                            plist_new_string(chain.value(0).toUtf8().constData()));
        const uint64_t uid = append(dict);
        classUids.emplace(key, uid);
        return uid;
    }

    // Like the platform's archiver, an object takes its number before its members do
    // and names its class last.
    uint64_t encodeObject(const Archivable& object) {
        plist_t dict = plist_new_dict();
        // A root with one string member gets 1, the string 2 and the class 3. Objects are not
        // recognised when met again: encoding one twice writes two copies, and a graph that leads
        // back to itself would not end.
        const uint64_t uid = append(dict);
        KeyedArchiver coder(*this, dict);
        object.encodeWithCoder(coder);
        QStringList chain = object.archiveClassChain();
        // classChain refuses an object without a class name, so an empty chain falls back to the
        // base class.
        if (chain.isEmpty()) chain = {QStringLiteral("NSObject")};
        plist_dict_set_item(dict, "$class", plist_new_uid(classUid(chain)));
        return uid;
    }

    uint64_t encodeColour(const Colour& colour) {
        plist_t dict = plist_new_dict();
        const uint64_t uid = append(dict);
        // An opaque colour leaves its alpha out and colourFields puts 1.0 back: opaque orange is
        // "1 0.5 0", a half-transparent one "1 0.5 0 0.5".
        const QByteArray rgb =
            colour.alpha == 1.0
                ? componentsText({colour.red, colour.green, colour.blue})
                : componentsText({colour.red, colour.green, colour.blue, colour.alpha});
        plist_dict_set_item(dict, "NSColorSpace", plist_new_uint(kCalibratedRgb));
        // The bytes lie in the dictionary itself instead of behind a reference; resolve has a case
        // of its own for such data.
        plist_dict_set_item(dict, "NSRGB", plist_new_data(rgb.constData(), uint64_t(rgb.size())));
        plist_dict_set_item(
            dict, "$class",
            plist_new_uid(classUid({QStringLiteral("NSColor"), QStringLiteral("NSObject")})));
        return uid;
    }

    // Can be called once per Impl, after all encoding, because it gives the object list away.
    QByteArray finish(uint64_t rootUid) {
        plist_t archive = plist_new_dict();
        plist_dict_set_item(archive, "$version", plist_new_uint(kArchiveVersion));
        plist_dict_set_item(archive, "$archiver", plist_new_string(kArchiverName));
        plist_t top = plist_new_dict();
        plist_dict_set_item(top, "root", plist_new_uid(rootUid));
        plist_dict_set_item(archive, "$top", top);
        plist_dict_set_item(archive, "$objects", objects);
        objects = nullptr; // owned by the archive now
        // Frees the whole tree on both ways out, the object list included.
        PlistPtr owner(archive);
        char* bytes = nullptr;
        uint32_t length = 0;
        // On failure `bytes` stays null. Otherwise libplist allocated the buffer, which is copied
        // and then has to be released with plist_to_bin_free.
        plist_to_bin(archive, &bytes, &length);
        if (!bytes) {
            logMessage(QStringLiteral("KeyedArchiver: the archive could not be written"));
            return {};
        }
        QByteArray result(bytes, qsizetype(length));
        plist_to_bin_free(bytes);
        return result;
    }
};

// Both are borrowed: encodeObject makes a coder for one dictionary and drops it when the object
// has written its members.
KeyedArchiver::KeyedArchiver(Impl& impl, void* object) : impl_(impl), object_(object) {}
KeyedArchiver::~KeyedArchiver() = default;

QByteArray KeyedArchiver::archivedDataWithRootObject(const Archivable& root) {
    Impl impl;
    // The argument is evaluated before finish runs, so the list is complete when it is given away.
    // A fresh Impl for each archive starts the numbering anew.
    return impl.finish(impl.encodeObject(root));
}

QByteArray KeyedArchiver::archivedDataWithRootData(const QByteArray& data) {
    Impl impl;
    // The root is a bare data object without a class, which resolve reports as ValueKind::Data.
    return impl.finish(impl.append(plist_new_data(data.constData(), uint64_t(data.size()))));
}

QByteArray KeyedArchiver::archivedDataWithRootColour(const Colour& colour) {
    Impl impl;
    return impl.finish(impl.encodeColour(colour));
}

void KeyedArchiver::encodeBool(std::string_view key, bool value) {
    // Booleans and numbers are stored in the object's dictionary itself; strings, data, colours
    // and objects go into the list and leave a reference here.
    plist_dict_set_item(object_, keyString(key).c_str(), plist_new_bool(value ? 1 : 0));
}

void KeyedArchiver::encodeInt32(std::string_view key, qint32 value) {
    // Widening through int64_t extends the sign: -1 is stored as 64 one bits, which decodeInt32
    // turns back into -1.
    plist_dict_set_item(object_, keyString(key).c_str(),
                        plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(value))));
}

void KeyedArchiver::encodeFloat(std::string_view key, float value) {
    // The property-list writer stores a real that a float holds exactly in 4 bytes.
    plist_dict_set_item(object_, keyString(key).c_str(),
                        plist_new_real(static_cast<double>(value)));
}

void KeyedArchiver::encodeDouble(std::string_view key, double value) {
    plist_dict_set_item(object_, keyString(key).c_str(), plist_new_real(value));
}

void KeyedArchiver::encodeString(std::string_view key, const std::optional<QString>& value) {
    // An absent string becomes reference 0 and its key is still written, so the reader sees Null
    // rather than Missing.
    const uint64_t uid = value ? impl_.append(plist_new_string(value->toUtf8().constData())) : 0;
    plist_dict_set_item(object_, keyString(key).c_str(), plist_new_uid(uid));
}

void KeyedArchiver::encodeData(std::string_view key, const std::optional<QByteArray>& value) {
    const uint64_t uid =
        value ? impl_.append(plist_new_data(value->constData(), uint64_t(value->size()))) : 0;
    plist_dict_set_item(object_, keyString(key).c_str(), plist_new_uid(uid));
}

void KeyedArchiver::encodeSize(std::string_view key, QSizeF value) {
    // Geometry has no type of its own in the archive: a size of 3 x 4 is the string "{3, 4}",
    // stored by reference like other strings.
    encodeString(key, stringFromSize(value));
}

void KeyedArchiver::encodeRect(std::string_view key, QRectF value) {
    encodeString(key, stringFromRect(value));
}

void KeyedArchiver::encodePoint(std::string_view key, QPointF value) {
    encodeString(key, stringFromPoint(value));
}

void KeyedArchiver::encodeColour(std::string_view key, const std::optional<Colour>& value) {
    const uint64_t uid = value ? impl_.encodeColour(*value) : 0;
    plist_dict_set_item(object_, keyString(key).c_str(), plist_new_uid(uid));
}

void KeyedArchiver::encodeObject(std::string_view key, const Archivable* object) {
    // A null pointer is written as reference 0, for which decodeObject returns null without
    // failing.
    const uint64_t uid = object ? impl_.encodeObject(*object) : 0;
    plist_dict_set_item(object_, keyString(key).c_str(), plist_new_uid(uid));
}

// ---- unarchiver -----------------------------------------------------------------------

struct KeyedUnarchiver::Impl {
    // Owns the whole parsed tree. The other plist_t values in this struct point into it and are
    // valid while it lives.
    PlistPtr archive;
    plist_t objects = nullptr;
    // Valid references are 0 to count - 1, and code that takes one from the archive must check it
    // before calling object().
    uint64_t count = 0;
    uint64_t rootIndex = 0;
    bool failed = false;
    QString why;
    std::vector<bool> decoding; // objects on the current decode path, to refuse cycles
    int depth = 0;
    // Every legitimate archive decodes each object about once; shared references in a
    // hostile one could otherwise make the work grow exponentially with the depth.
    uint64_t budget = 0;

    void fail(const QString& reason) {
        // Later failures are often consequences of the first, so the first reason is kept. Nothing
        // is logged here; the unarchiveRoot functions do that once at their end.
        if (!failed) {
            failed = true;
            why = reason;
        }
    }

    plist_t object(uint64_t index) const {
        return plist_array_get_item(objects, static_cast<uint32_t>(index));
    }

    // A value slot resolved: inline scalars as themselves, references to their object.
    struct Value {
        ValueKind kind = ValueKind::Missing;
        plist_t node = nullptr; // the scalar, or the referenced object
        uint64_t index = 0;     // the referenced object's index
    };

    // The list starts with $classname and goes on with $classes, so an object's own name usually
    // appears twice, as in NSColor, NSColor, NSObject. Searches from the front thus meet the most
    // specific class first, and value(0) names it in messages.
    std::optional<QStringList> classChain(plist_t dict) {
        plist_t ref = plist_dict_get_item(dict, "$class");
        if (!ref || plist_get_node_type(ref) != PLIST_UID) {
            fail(QStringLiteral("an object has no class"));
            return std::nullopt;
        }
        uint64_t uid = 0;
        plist_get_uid_val(ref, &uid);
        // Index 0 holds $null, so a class reference must lie above it as well as below count.
        plist_t cls = uid > 0 && uid < count ? object(uid) : nullptr;
        if (!cls || plist_get_node_type(cls) != PLIST_DICT) {
            fail(QStringLiteral("a class reference is out of range"));
            return std::nullopt;
        }
        plist_t name = plist_dict_get_item(cls, "$classname");
        if (!name || plist_get_node_type(name) != PLIST_STRING) {
            fail(QStringLiteral("a class has no name"));
            return std::nullopt;
        }
        QStringList chain{stringValue(name)};
        // $classes may be absent, in which case the chain is the class name alone.
        if (plist_t classes = plist_dict_get_item(cls, "$classes")) {
            if (plist_get_node_type(classes) != PLIST_ARRAY) {
                fail(QStringLiteral("a class chain is no list"));
                return std::nullopt;
            }
            const uint32_t n = plist_array_get_size(classes);
            for (uint32_t i = 0; i < n; ++i) {
                plist_t entry = plist_array_get_item(classes, i);
                if (plist_get_node_type(entry) != PLIST_STRING) {
                    fail(QStringLiteral("a class chain holds no name"));
                    return std::nullopt;
                }
                chain.append(stringValue(entry));
            }
        }
        return chain;
    }

    // Through the pointer accessors: the copying ones assert on strings with NUL bytes,
    // which a damaged file may well hold.
    static QString stringValue(plist_t node) {
        uint64_t length = 0;
        // The text belongs to the node, so it is copied out before it is returned.
        const char* text = plist_get_string_ptr(node, &length);
        return text ? QString::fromUtf8(text, qsizetype(length)) : QString();
    }

    static QByteArray dataValue(plist_t node) {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return bytes ? QByteArray(bytes, qsizetype(length)) : QByteArray();
    }

    // The wrapper dictionaries of mutable strings and data hold their contents under one key.
    std::optional<ValueKind> wrapperKind(const QStringList& chain) const {
        // The whole chain is searched, so subclasses of the string and data classes count as
        // wrappers too.
        for (const QString& name : chain) {
            if (name == QLatin1String("NSString") || name == QLatin1String("NSMutableString"))
                return ValueKind::String;
            if (name == QLatin1String("NSData") || name == QLatin1String("NSMutableData"))
                return ValueKind::Data;
        }
        return std::nullopt;
    }

    Value resolve(plist_t slot) {
        Value value;
        // An absent key is no failure: kind stays Missing and the typed decoders return their
        // default.
        if (!slot) return value;
        switch (plist_get_node_type(slot)) {
        case PLIST_BOOLEAN:
            return {ValueKind::Bool, slot, 0};
        case PLIST_UINT:
            return {ValueKind::Integer, slot, 0};
        case PLIST_REAL:
            return {ValueKind::Real, slot, 0};
        case PLIST_DATA: // bytes encoded in place, as the colour coding stores its components
            return {ValueKind::Data, slot, 0};
        case PLIST_UID:
            break;
        default:
            // Strings, arrays and dictionaries placed directly in a slot land here. Reading them
            // is no failure yet; a typed decoder that meets Other refuses it.
            return {ValueKind::Other, slot, 0};
        }
        uint64_t uid = 0;
        plist_get_uid_val(slot, &uid);
        if (uid >= count) {
            fail(QStringLiteral("a reference is out of range"));
            return {ValueKind::Other, nullptr, 0};
        }
        // Null is told apart before the object is looked up; otherwise $null would read as an
        // ordinary string.
        if (uid == 0) return {ValueKind::Null, nullptr, 0};
        plist_t node = object(uid);
        switch (plist_get_node_type(node)) {
        case PLIST_STRING:
            return {ValueKind::String, node, uid};
        case PLIST_DATA:
            return {ValueKind::Data, node, uid};
        case PLIST_DICT: {
            // A dictionary can be an object or a wrapped string or data, and its class alone
            // decides which.
            const auto chain = classChain(node);
            if (!chain) return {ValueKind::Other, nullptr, 0};
            if (const auto wrapped = wrapperKind(*chain)) {
                plist_t inner = plist_dict_get_item(
                    node, *wrapped == ValueKind::String ? "NS.string" : "NS.data");
                const plist_type expected =
                    *wrapped == ValueKind::String ? PLIST_STRING : PLIST_DATA;
                if (!inner || plist_get_node_type(inner) != expected) {
                    fail(QStringLiteral("a string or data wrapper is damaged"));
                    return {ValueKind::Other, nullptr, 0};
                }
                // The node is the inner text or data, so callers need not know about the wrapper,
                // while the index remains that of the wrapper.
                return {*wrapped, inner, uid};
            }
            return {ValueKind::Object, node, uid};
        }
        default:
            return {ValueKind::Other, node, uid};
        }
    }

    Value valueForKey(uint64_t objectIndex, std::string_view key) {
        plist_t dict = object(objectIndex);
        // After a failure each key reads as missing, so a factory that is still running gets plain
        // defaults and finishes quickly. Keys starting with $ belong to the archive format and
        // stay hidden from callers.
        if (failed || !dict || plist_get_node_type(dict) != PLIST_DICT || key.empty() ||
            key[0] == '$')
            return {};
        return resolve(plist_dict_get_item(dict, keyString(key).c_str()));
    }

    bool enter(uint64_t index) {
        // Spent on each decode and not given back by leave, so it bounds the total work, while
        // depth bounds the nesting at one moment.
        if (budget == 0) {
            fail(QStringLiteral("the archive refers to its objects too often"));
            return false;
        }
        --budget;
        // Factories recurse through decodeObject, so each level costs stack; the 65th nested
        // object is refused.
        if (depth >= kMaxDepth) {
            fail(QStringLiteral("objects are nested too deeply"));
            return false;
        }
        // The mark covers just the time an object is being read, so two members may refer to the
        // same object, while one that leads back to itself is refused.
        if (decoding[index]) {
            fail(QStringLiteral("an object contains itself"));
            return false;
        }
        decoding[index] = true;
        ++depth;
        return true;
    }

    // Has to follow each successful enter; a mark left behind would make a later reference to the
    // object look like a cycle.
    void leave(uint64_t index) {
        decoding[index] = false;
        --depth;
    }

    std::unique_ptr<Archivable> instantiate(const Value& value, const ClassAllowList& classes) {
        const auto chain = classChain(value.node);
        if (!chain) return nullptr;
        const ClassAllowList::Factory* factory = nullptr;
        // The first allowed name in the chain wins, so a subclass that is not listed is read as
        // its nearest listed ancestor.
        for (const QString& name : *chain)
            if ((factory = classes.find(name))) break;
        if (!factory) {
            fail(QStringLiteral("class %1 is not expected here").arg(chain->value(0)));
            return nullptr;
        }
        if (!enter(value.index)) return nullptr;
        // The new coder sees this object's dictionary alone. The factory's calls to decodeObject
        // on it come back here one level deeper.
        KeyedUnarchiver coder(*this, value.index);
        std::unique_ptr<Archivable> object = (*factory)(coder);
        leave(value.index);
        // A failure anywhere below drops this object as well, even if its factory returned one. A
        // null result without a recorded failure gets its own reason next.
        if (failed) return nullptr;
        if (!object)
            fail(QStringLiteral("an object of class %1 could not be read").arg(chain->value(0)));
        return object;
    }

    std::optional<Colour> colour(const Value& value) {
        const auto chain = classChain(value.node);
        if (!chain) return std::nullopt;
        if (!chain->contains(QLatin1String("NSColor"))) {
            fail(QStringLiteral("a colour has class %1").arg(chain->value(0)));
            return std::nullopt;
        }
        // Colours go through the same checks as objects, because a catalog colour holds another
        // colour.
        if (!enter(value.index)) return std::nullopt;
        std::optional<Colour> result = colourFields(value.index);
        leave(value.index);
        // Recorded only if nothing failed earlier, since fail keeps the first reason.
        if (!result) fail(QStringLiteral("a colour could not be read"));
        return failed ? std::nullopt : result;
    }

    std::optional<Colour> colourFields(uint64_t index) {
        const Value space = valueForKey(index, "NSColorSpace");
        if (space.kind != ValueKind::Integer) return std::nullopt;
        uint64_t number = 0;
        plist_get_uint_val(space.node, &number);
        // Components are accepted as data, in place or by reference, and also as a string; a
        // missing key and text that can not be parsed both give nothing.
        auto components = [&](const char* key) -> std::optional<std::vector<double>> {
            const Value v = valueForKey(index, key);
            if (v.kind == ValueKind::Data) return parseComponents(dataValue(v.node));
            if (v.kind == ValueKind::String) return parseComponents(stringValue(v.node).toLatin1());
            return std::nullopt;
        };
        switch (static_cast<int64_t>(number)) {
        case kCalibratedRgb:
        case kDeviceRgb: {
            auto rgb = components("NSRGB");
            // The second key is tried when the first is missing or unreadable, not when it has a
            // wrong number of components.
            if (!rgb) rgb = components("NSComponents");
            if (!rgb || rgb->size() < 3 || rgb->size() > 4) return std::nullopt;
            return Colour{(*rgb)[0], (*rgb)[1], (*rgb)[2], rgb->size() == 4 ? (*rgb)[3] : 1.0};
        }
        case kCalibratedWhite:
        case kDeviceWhite: {
            const auto white = components("NSWhite");
            if (!white || white->empty() || white->size() > 2) return std::nullopt;
            const double w = (*white)[0];
            // The one grey value fills all three channels: "0.5 0.25" gives red, green and blue
            // 0.5 with alpha 0.25.
            return Colour{w, w, w, white->size() == 2 ? (*white)[1] : 1.0};
        }
        case kCatalog: {
            // A named colour carries the colour it stood for when it was archived.
            const Value stored = valueForKey(index, "NSColor");
            if (stored.kind != ValueKind::Object) return std::nullopt;
            // Going back through colour() applies the depth and cycle checks, so a catalog colour
            // that names itself is refused.
            return colour(stored);
        }
        default:
            return std::nullopt;
        }
    }

    // Parses and checks the archive's frame; true when its root can be looked at.
    bool open(const QByteArray& bytes) {
        static const char magic[] = "bplist00";
        // The length is tested before memcmp reads 8 bytes, and the upper limit keeps the later
        // cast to uint32_t exact.
        if (bytes.size() < 8 || std::memcmp(bytes.constData(), magic, 8) != 0 ||
            bytes.size() > std::numeric_limits<int32_t>::max()) {
            fail(QStringLiteral("the data is no binary property list"));
            return false;
        }
        // Has to come before plist_from_bin, which relies on the bounds established here.
        if (const auto problem = binaryPlistProblem(bytes)) {
            fail(*problem);
            return false;
        }
        plist_t root = nullptr;
        plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
        // Taken over at once, so that each early return below frees the tree.
        archive.reset(root);
        if (!root || plist_get_node_type(root) != PLIST_DICT) {
            fail(QStringLiteral("the property list is damaged"));
            return false;
        }
        plist_t archiver = plist_dict_get_item(root, "$archiver");
        plist_t version = plist_dict_get_item(root, "$version");
        objects = plist_dict_get_item(root, "$objects");
        plist_t top = plist_dict_get_item(root, "$top");
        // Stays 0 when $version is missing or no integer, which then fails the comparison below.
        uint64_t versionNumber = 0;
        if (version && plist_get_node_type(version) == PLIST_UINT)
            plist_get_uint_val(version, &versionNumber);
        if (!archiver || plist_get_node_type(archiver) != PLIST_STRING ||
            stringValue(archiver) != QLatin1String(kArchiverName) ||
            versionNumber != kArchiveVersion) {
            fail(QStringLiteral("the property list is no keyed archive"));
            return false;
        }
        if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || !top ||
            plist_get_node_type(top) != PLIST_DICT) {
            fail(QStringLiteral("the archive has no objects"));
            return false;
        }
        count = plist_array_get_size(objects);
        // An empty list gives a null node here and is refused along with one that begins
        // otherwise; uid 0 may then be read as null everywhere.
        plist_t first = count ? object(0) : nullptr;
        if (!first || plist_get_node_type(first) != PLIST_STRING ||
            stringValue(first) != QLatin1String(kNull)) {
            fail(QStringLiteral("the archive's objects do not begin with $null"));
            return false;
        }
        decoding.assign(count, false);
        // An archive of 100 objects allows 464 decodes; the constant leaves room for small
        // archives that share objects.
        budget = 4 * count + 64;
        return true;
    }

    // Call this after open has succeeded, since it relies on $top being a dictionary.
    Value root() {
        plist_t top = plist_dict_get_item(static_cast<plist_t>(archive.get()), "$top");
        plist_t slot = plist_dict_get_item(top, "root");
        if (!slot || plist_get_node_type(slot) != PLIST_UID) {
            fail(QStringLiteral("the archive has no root object"));
            return {};
        }
        return resolve(slot);
    }

    void logFailure() const {
        if (failed) logMessage(QStringLiteral("KeyedUnarchiver: %1").arg(why));
    }
};

KeyedUnarchiver::KeyedUnarchiver(Impl& impl, quint64 objectIndex)
    : impl_(impl), objectIndex_(objectIndex) {}
KeyedUnarchiver::~KeyedUnarchiver() = default;

std::unique_ptr<Archivable> KeyedUnarchiver::unarchiveRootObject(const QByteArray& archive,
                                                                 const ClassAllowList& classes) {
    Impl impl;
    std::unique_ptr<Archivable> result;
    if (impl.open(archive)) {
        // Resolving the root can fail by itself, for example on a reference out of range; the
        // branch below then leaves that reason alone.
        const Impl::Value root = impl.root();
        if (root.kind == ValueKind::Object)
            result = impl.instantiate(root, classes);
        else if (!impl.failed)
            impl.fail(QStringLiteral("the root is no object"));
    }
    impl.logFailure();
    return impl.failed ? nullptr : std::move(result);
}

std::optional<QByteArray> KeyedUnarchiver::unarchiveRootData(const QByteArray& archive) {
    Impl impl;
    std::optional<QByteArray> result;
    if (impl.open(archive)) {
        const Impl::Value root = impl.root();
        // Data wrapped as NSMutableData passes too, since resolve has already unwrapped it.
        if (root.kind == ValueKind::Data)
            result = Impl::dataValue(root.node);
        else if (!impl.failed)
            impl.fail(QStringLiteral("the root is no data object"));
    }
    impl.logFailure();
    return impl.failed ? std::nullopt : result;
}

std::optional<Colour> KeyedUnarchiver::unarchiveRootColour(const QByteArray& archive) {
    Impl impl;
    std::optional<Colour> result;
    if (impl.open(archive)) {
        const Impl::Value root = impl.root();
        if (root.kind == ValueKind::Object)
            result = impl.colour(root);
        else if (!impl.failed)
            impl.fail(QStringLiteral("the root is no colour"));
    }
    impl.logFailure();
    return impl.failed ? std::nullopt : result;
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const {
    // A key that refers to $null counts as present. Once the read has failed, each key counts as
    // absent.
    return kindOfValueForKey(key) != ValueKind::Missing;
}

KeyedUnarchiver::ValueKind KeyedUnarchiver::kindOfValueForKey(std::string_view key) const {
    // Looking up the kind resolves the reference, so a damaged one marks the archive as failed
    // even though this method is const.
    return impl_.valueForKey(objectIndex_, key).kind;
}

void KeyedUnarchiver::fail(const QString& why) {
    // Lets a factory refuse a value that is well-formed but wrong for it; the whole unarchive call
    // then returns nothing.
    impl_.fail(why);
}

bool KeyedUnarchiver::failed() const {
    return impl_.failed;
}

namespace {
QString keyName(std::string_view key) {
    return QString::fromLatin1(key.data(), qsizetype(key.size()));
}
} // namespace

bool KeyedUnarchiver::decodeBool(std::string_view key) {
    const Impl::Value v = impl_.valueForKey(objectIndex_, key);
    switch (v.kind) {
    case ValueKind::Missing:
        return false;
    case ValueKind::Bool: {
        uint8_t b = 0;
        plist_get_bool_val(v.node, &b);
        return b != 0;
    }
    // Integers are accepted as well, anything but 0 being true. A reference to $null is a failure
    // here, unlike a missing key.
    case ValueKind::Integer: {
        uint64_t n = 0;
        plist_get_uint_val(v.node, &n);
        return n != 0;
    }
    default:
        fail(QStringLiteral("\"%1\" is no boolean").arg(keyName(key)));
        return false;
    }
}

qint32 KeyedUnarchiver::decodeInt32(std::string_view key) {
    const Impl::Value v = impl_.valueForKey(objectIndex_, key);
    switch (v.kind) {
    case ValueKind::Missing:
        return 0;
    case ValueKind::Bool: {
        uint8_t b = 0;
        plist_get_bool_val(v.node, &b);
        return b ? 1 : 0;
    }
    case ValueKind::Integer: {
        uint64_t n = 0;
        plist_get_uint_val(v.node, &n);
        // Undoes the sign extension of encodeInt32: 64 one bits become -1 again.
        const auto value = static_cast<int64_t>(n);
        // Refuses instead of wrapping: 4294967295 would otherwise read as -1.
        if (value < std::numeric_limits<qint32>::min() ||
            value > std::numeric_limits<qint32>::max()) {
            fail(QStringLiteral("\"%1\" does not fit 32 bits").arg(keyName(key)));
            return 0;
        }
        return static_cast<qint32>(value);
    }
    default:
        fail(QStringLiteral("\"%1\" is no integer").arg(keyName(key)));
        return 0;
    }
}

double KeyedUnarchiver::decodeDouble(std::string_view key) {
    const Impl::Value v = impl_.valueForKey(objectIndex_, key);
    switch (v.kind) {
    case ValueKind::Missing:
        return 0;
    case ValueKind::Real: {
        double d = 0;
        plist_get_real_val(v.node, &d);
        return d;
    }
    case ValueKind::Integer: {
        uint64_t n = 0;
        plist_get_uint_val(v.node, &n);
        // Whole numbers may be stored as integers; the signed step makes a stored -2 read as -2.0
        // and not as a number near 2^64.
        return static_cast<double>(static_cast<int64_t>(n));
    }
    default:
        fail(QStringLiteral("\"%1\" is no number").arg(keyName(key)));
        return 0;
    }
}

float KeyedUnarchiver::decodeFloat(std::string_view key) {
    // Shares the rules of decodeDouble, so a missing key gives 0. A value written by encodeFloat
    // comes back exactly, as double holds each float.
    return static_cast<float>(decodeDouble(key));
}

std::optional<QString> KeyedUnarchiver::decodeString(std::string_view key) {
    const Impl::Value v = impl_.valueForKey(objectIndex_, key);
    switch (v.kind) {
    case ValueKind::Missing:
    case ValueKind::Null:
        // Missing and null look alike to the caller; kindOfValueForKey tells them apart.
        return std::nullopt;
    case ValueKind::String:
        return Impl::stringValue(v.node);
    default:
        fail(QStringLiteral("\"%1\" is no string").arg(keyName(key)));
        return std::nullopt;
    }
}

std::optional<QByteArray> KeyedUnarchiver::decodeData(std::string_view key) {
    const Impl::Value v = impl_.valueForKey(objectIndex_, key);
    switch (v.kind) {
    case ValueKind::Missing:
    case ValueKind::Null:
        return std::nullopt;
    // Covers data in place, by reference and in a wrapper, which resolve reports alike.
    case ValueKind::Data:
        return Impl::dataValue(v.node);
    default:
        fail(QStringLiteral("\"%1\" is no data object").arg(keyName(key)));
        return std::nullopt;
    }
}

namespace {
// Zero geometry for what is missing; QSizeF's own default would be (-1, -1).
template <class T> T zeroGeometry() {
    return T();
}
template <> QSizeF zeroGeometry<QSizeF>() {
    return QSizeF(0, 0);
}

template <class T, class Parse>
T decodeGeometry(KeyedUnarchiver& coder, std::string_view key, Parse parse) {
    if (coder.kindOfValueForKey(key) == KeyedUnarchiver::ValueKind::Null) return zeroGeometry<T>();
    const std::optional<QString> text = coder.decodeString(key);
    // No text means a missing key or a value of the wrong type. For the latter decodeString has
    // already recorded the failure, so zero is returned in both cases.
    if (!text) return zeroGeometry<T>();
    if (const auto value = parse(*text)) return *value;
    // Text that is present but not of the exact form fails the archive; zero is returned just to
    // have a value.
    coder.fail(QStringLiteral("\"%1\" is no geometry value").arg(keyName(key)));
    return zeroGeometry<T>();
}
} // namespace

QSizeF KeyedUnarchiver::decodeSize(std::string_view key) {
    return decodeGeometry<QSizeF>(*this, key, sizeFromString);
}

QRectF KeyedUnarchiver::decodeRect(std::string_view key) {
    return decodeGeometry<QRectF>(*this, key, rectFromString);
}

QPointF KeyedUnarchiver::decodePoint(std::string_view key) {
    return decodeGeometry<QPointF>(*this, key, pointFromString);
}

std::optional<Colour> KeyedUnarchiver::decodeColour(std::string_view key) {
    const Impl::Value v = impl_.valueForKey(objectIndex_, key);
    switch (v.kind) {
    case ValueKind::Missing:
    case ValueKind::Null:
        return std::nullopt;
    case ValueKind::Object:
        // Any object gets this far; colour() is what checks that its class is NSColor.
        return impl_.colour(v);
    default:
        fail(QStringLiteral("\"%1\" is no colour").arg(keyName(key)));
        return std::nullopt;
    }
}

std::unique_ptr<Archivable> KeyedUnarchiver::decodeObject(std::string_view key,
                                                          const ClassAllowList& classes) {
    // The allow-list belongs to this one key, so each member can permit different classes. A null
    // result may mean absent, null or failed, and failed() tells the last apart.
    const Impl::Value v = impl_.valueForKey(objectIndex_, key);
    switch (v.kind) {
    case ValueKind::Missing:
    case ValueKind::Null:
        return nullptr;
    case ValueKind::Object:
        return impl_.instantiate(v, classes);
    default:
        fail(QStringLiteral("\"%1\" is no object").arg(keyName(key)));
        return nullptr;
    }
}

} // namespace tessora
