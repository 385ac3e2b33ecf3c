#include "platform/KeyedArchivePrivate.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tessora::archive_internal {

namespace {

// ---- the shape of a binary property list --------------------------------------------

// Limits far above any archive this application writes or reads.
constexpr size_t kMaxPlistNesting = 32;
constexpr uint64_t kMaxPlistNodes = 1'000'000;

// What the parser holds for every node besides its contents: the node, its value record,
// their allocation overhead and the parent's index entry (about 140 bytes measured on
// libplist 2.2, rounded up).
constexpr uint64_t kNodeBytes = 160;
// The expanded tree may hold this much beyond a few times the archive's own size. A
// record the archiver wrote expands to about its own size; a value referred to many times
// is copied once per reference, and that is what the bound stops.
constexpr uint64_t kExpansionFactor = 4;
constexpr uint64_t kExpansionAllowance = uint64_t(16) << 20;

uint64_t bigEndian(const uint8_t* p, unsigned size) {
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

enum Marker : unsigned {
    kSimple = 0x0,
    kInteger = 0x1,
    kData = 0x4,
    kAsciiString = 0x5,
    kUtf16String = 0x6,
    kArray = 0xA,
    kSet = 0xC,
    kDict = 0xD,
};

// The object table of one property list, read where it lies.
class PlistTable {
public:
    PlistTable(const uint8_t* d, uint64_t table) : d_(d), table_(table) {}

    std::vector<uint64_t> offsets;
    unsigned refSize = 1;
    uint64_t count = 0;

    unsigned typeOf(uint64_t index) const { return d_[offsets[index]] >> 4; }

    // The count that follows a marker (in its low nibble, or as an integer after it) and
    // where the contents begin. False when it runs past the table.
    bool lengthOf(uint64_t index, uint64_t& length, uint64_t& start) const {
        uint64_t p = offsets[index];
        length = d_[p] & 0xF;
        ++p;
        if (length == 0xF) {
            if (p >= table_ || (d_[p] >> 4) != kInteger || (d_[p] & 0xF) > 3) return false;
            const unsigned size = 1u << (d_[p] & 0xF);
            if (table_ - p < 1 + uint64_t(size)) return false;
            length = bigEndian(d_ + p + 1, size);
            p += 1 + size;
        }
        start = p;
        return true;
    }

    // A string's characters: the bytes of an ASCII string, the 16-bit units of a UTF-16
    // one. False for anything else or one that runs past the table.
    bool stringOf(uint64_t index, uint64_t& units, uint64_t& start) const {
        const unsigned type = typeOf(index);
        if (type != kAsciiString && type != kUtf16String) return false;
        if (!lengthOf(index, units, start)) return false;
        const uint64_t width = type == kUtf16String ? 2 : 1;
        return units <= (table_ - start) / width;
    }

    bool stringHasNul(uint64_t index) const {
        uint64_t units = 0, start = 0;
        if (!stringOf(index, units, start)) return false;
        if (typeOf(index) == kAsciiString) return std::memchr(d_ + start, 0, units) != nullptr;
        for (uint64_t i = 0; i < units; ++i)
            if (d_[start + 2 * i] == 0 && d_[start + 2 * i + 1] == 0) return true;
        return false;
    }

    bool stringIs(uint64_t index, const char* text) const {
        uint64_t units = 0, start = 0;
        return typeOf(index) == kAsciiString && stringOf(index, units, start) &&
               units == std::strlen(text) && std::memcmp(d_ + start, text, units) == 0;
    }

    // The whole string, NULs included.
    QString stringText(uint64_t index) const {
        uint64_t units = 0, start = 0;
        if (!stringOf(index, units, start)) return {};
        if (typeOf(index) == kAsciiString)
            return QString::fromUtf8(reinterpret_cast<const char*>(d_ + start), qsizetype(units));
        QString text(qsizetype(units), Qt::Uninitialized);
        for (uint64_t i = 0; i < units; ++i)
            text[qsizetype(i)] = QChar(char16_t((d_[start + 2 * i] << 8) | d_[start + 2 * i + 1]));
        return text;
    }

    // The references of a container; none for a leaf. False when they run past the table
    // or name no object.
    bool children(uint64_t index, std::vector<uint64_t>& out) const {
        out.clear();
        const unsigned type = typeOf(index);
        if (type != kArray && type != kSet && type != kDict) return true;
        uint64_t entries = 0, p = 0;
        if (!lengthOf(index, entries, p)) return false;
        const uint64_t perEntry = type == kDict ? 2 : 1;
        if (entries > (table_ - p) / refSize / perEntry) return false;
        for (uint64_t r = 0; r < entries * perEntry; ++r) {
            const uint64_t ref = bigEndian(d_ + p + r * refSize, refSize);
            if (ref >= count) return false;
            out.push_back(ref);
        }
        return true;
    }

    // The value under an ASCII key of a dictionary whose references are `kids`.
    std::optional<uint64_t> dictValue(const std::vector<uint64_t>& kids, const char* key) const {
        const size_t n = kids.size() / 2;
        for (size_t i = 0; i < n; ++i)
            if (stringIs(kids[i], key)) return kids[n + i];
        return std::nullopt;
    }

    // What the parser will hold for a leaf object, or what is wrong with it.
    std::optional<QString> leafProblem(uint64_t index, uint64_t& bytes) const {
        bytes = kNodeBytes;
        const unsigned type = typeOf(index);
        const uint64_t p = offsets[index];
        switch (type) {
        case kInteger: {
            const unsigned nibble = d_[p] & 0xF;
            if (nibble > 4) return QStringLiteral("an integer of the property list is damaged");
            const unsigned size = 1u << nibble;
            if (table_ - p < 1 + uint64_t(size))
                return QStringLiteral("an integer of the property list is cut short");
            // The parser keeps only the low 64 bits of a 16-byte integer; one whose value
            // needs more would read as another number.
            if (size == 16) {
                const uint64_t high = bigEndian(d_ + p + 1, 8);
                const uint64_t low = bigEndian(d_ + p + 9, 8);
                if (high != ((low >> 63) ? ~uint64_t(0) : 0))
                    return QStringLiteral("an integer of the property list does not fit 64 bits");
            }
            return std::nullopt;
        }
        case kData:
        case kAsciiString:
        case kUtf16String: {
            uint64_t length = 0, start = 0;
            if (!lengthOf(index, length, start))
                return QStringLiteral("a value of the property list is damaged");
            const uint64_t width = type == kUtf16String ? 2 : 1;
            if (length > (table_ - start) / width)
                return QStringLiteral("a value of the property list runs past its end");
            // UTF-16 becomes UTF-8 of up to three bytes a unit; strings end with a NUL.
            bytes += type == kUtf16String   ? 3 * length + 1
                     : type == kAsciiString ? length + 1
                                            : length;
            return std::nullopt;
        }
        default:
            return std::nullopt;
        }
    }

    // Names whose NULs would let a damaged archive pass for another: the keys of a
    // dictionary and the class names and archiver name under them.
    std::optional<QString> dictProblem(const std::vector<uint64_t>& kids) const {
        const size_t n = kids.size() / 2;
        std::vector<uint64_t> names;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t key = kids[i];
            if (stringHasNul(key))
                return QStringLiteral("a key of the property list holds a NUL character");
            const uint64_t value = kids[n + i];
            if (stringIs(key, "$classname") || stringIs(key, "$archiver")) {
                names.push_back(value);
            } else if (stringIs(key, "$classes") && typeOf(value) == kArray) {
                std::vector<uint64_t> chain;
                if (!children(value, chain))
                    return QStringLiteral("a container of the property list is damaged");
                names.insert(names.end(), chain.begin(), chain.end());
            }
        }
        for (uint64_t name : names)
            if (stringHasNul(name))
                return QStringLiteral("a class name of the property list holds a NUL character");
        return std::nullopt;
    }

private:
    const uint8_t* d_;
    uint64_t table_;
};

} // namespace

std::optional<QString> binaryPlistProblem(const QByteArray& bytes, BinaryPlistFacts* facts) {
    const auto* d = reinterpret_cast<const uint8_t*>(bytes.constData());
    const uint64_t length = uint64_t(bytes.size());
    if (length < 8 + 32) return QStringLiteral("the property list is too short");
    const uint8_t* trailer = d + length - 32;
    const unsigned offsetSize = trailer[6];
    const unsigned refSize = trailer[7];
    const uint64_t count = bigEndian(trailer + 8, 8);
    const uint64_t top = bigEndian(trailer + 16, 8);
    const uint64_t table = bigEndian(trailer + 24, 8);
    const uint64_t tableEnd = length - 32;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 ||
        top >= count || table < 8 || table > tableEnd || count > (tableEnd - table) / offsetSize)
        return QStringLiteral("the property list's trailer is damaged");

    PlistTable plist(d, table);
    plist.refSize = refSize;
    plist.count = count;
    plist.offsets.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
        plist.offsets[i] = bigEndian(d + table + i * offsetSize, offsetSize);
        if (plist.offsets[i] < 8 || plist.offsets[i] >= table)
            return QStringLiteral("an object of the property list lies outside it");
    }
    const uint64_t byteLimit = kExpansionAllowance + kExpansionFactor * length;

    enum : uint8_t { kUnseen, kOnPath, kDone };
    std::vector<uint8_t> state(count, kUnseen);
    // The expanded tree of each object: its nodes and the bytes the parser will hold.
    std::vector<uint64_t> nodes(count, 0);
    std::vector<uint64_t> held(count, 0);
    struct Frame {
        uint64_t index;
        std::vector<uint64_t> kids;
        size_t next = 0;
        uint64_t nodes = 1;
        uint64_t bytes = 0;
    };
    // Enters an object: its own cost, and for a container its references to follow.
    const auto open = [&](uint64_t index, Frame& frame) -> std::optional<QString> {
        frame = Frame{index, {}, 0, 1, 0};
        if (!plist.children(index, frame.kids))
            return QStringLiteral("a container of the property list is damaged");
        if (const auto problem = plist.leafProblem(index, frame.bytes)) return problem;
        frame.bytes += 16 * uint64_t(frame.kids.size());
        if (plist.typeOf(index) == kDict) return plist.dictProblem(frame.kids);
        return std::nullopt;
    };
    std::vector<Frame> path(1);
    if (const auto problem = open(top, path.back())) return problem;
    state[top] = kOnPath;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next < frame.kids.size()) {
            const uint64_t kid = frame.kids[frame.next++];
            if (state[kid] == kOnPath)
                return QStringLiteral("a container of the property list contains itself");
            if (state[kid] == kDone) {
                frame.nodes += nodes[kid];
                frame.bytes = saturatingAdd(frame.bytes, held[kid]);
            } else {
                if (path.size() >= kMaxPlistNesting)
                    return QStringLiteral("the property list is nested too deeply");
                Frame next;
                if (const auto problem = open(kid, next)) return problem;
                state[kid] = kOnPath;
                path.push_back(std::move(next));
                continue;
            }
        } else {
            state[frame.index] = kDone;
            nodes[frame.index] = frame.nodes;
            held[frame.index] = frame.bytes;
            const Frame done = std::move(frame);
            path.pop_back();
            if (!path.empty()) {
                path.back().nodes += done.nodes;
                path.back().bytes = saturatingAdd(path.back().bytes, done.bytes);
            }
        }
        if (!path.empty() && path.back().nodes > kMaxPlistNodes)
            return QStringLiteral("the property list expands too far");
        if (!path.empty() && path.back().bytes > byteLimit)
            return QStringLiteral("the property list expands too far (over %1 MiB)")
                .arg(byteLimit >> 20);
    }

    // The parser ends every string at its first NUL: the texts of the archive's objects
    // that hold one are kept whole here, so that they never read as their beginning.
    if (facts && plist.typeOf(top) == kDict) {
        std::vector<uint64_t> kids;
        plist.children(top, kids);
        std::vector<uint64_t> objects;
        if (const auto table = plist.dictValue(kids, "$objects");
            table && plist.typeOf(*table) == kArray)
            plist.children(*table, objects);
        for (size_t i = 0; i < objects.size(); ++i) {
            uint64_t text = objects[i];
            if (plist.typeOf(text) == kDict) {
                plist.children(text, kids);
                const auto inner = plist.dictValue(kids, "NS.string");
                if (!inner) continue;
                text = *inner;
            }
            if (plist.stringHasNul(text)) facts->fullStrings.emplace(i, plist.stringText(text));
        }
    }
    return std::nullopt;
}

} // namespace tessora::archive_internal
