/*
 * Opens a keyed archive and rebuilds the object, data or colour at its root. open() checks the
 * bytes and the frame first, root() resolves the starting reference, and instantiate() then runs a
 * factory from the caller's allow-list with a KeyedUnarchiver bound to one object; the factory's
 * decode calls come back through valueForKey() and resolve(), and nested objects repeat the cycle.
 * One Impl per top-level call holds the tree and the failure state. The first failure sticks:
 * later reads find nothing, and the top-level call drops whatever was built.
 */
#include "platform/KeyedArchive.h"
#include "platform/KeyedArchivePrivate.h"

#include "platform/Log.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace tessora {

using namespace archive_internal;

// ---- class allow-list -----------------------------------------------------------------

ClassAllowList& ClassAllowList::allow(const QString& className, Factory factory) {
    // Duplicate names are kept, but find() stops at the first, so an earlier entry wins over a
    // later one.
    entries_.emplace_back(className, std::move(factory));
    return *this;
}

const ClassAllowList::Factory* ClassAllowList::find(const QString& className) const {
    // The pointer leads into entries_, so a later allow() on the same list may invalidate it.
    for (const auto& [name, factory] : entries_)
        if (name == className) return &factory;
    return nullptr;
}

// ---- unarchiver -----------------------------------------------------------------------

struct KeyedUnarchiver::Impl {
    // Owns the whole tree; objects and the nodes held in a Value are borrowed from it.
    PlistPtr archive;
    plist_t objects = nullptr;
    uint64_t count = 0;
    uint64_t rootIndex = 0;
    bool failed = false;
    QString why;
    std::vector<bool> decoding; // objects on the current decode path, to refuse cycles
    int depth = 0;
    // Every legitimate archive decodes each object about once; shared references in a
    // hostile one could otherwise make the work grow exponentially with the depth.
    uint64_t budget = 0;
    BinaryPlistFacts facts;

    // Runs a decode; running out of memory in it (a copy of a large value, a record's own
    // allocations) fails the archive instead of ending the process.
    template <class Decode> void guarded(Decode decode) {
        // The exception skips any leave() still due, so after it decoding and depth no longer
        // match and this Impl must not start another decode.
        try {
            decode();
        } catch (const std::bad_alloc&) {
            fail(QStringLiteral("out of memory"));
        }
    }

    void fail(const QString& reason) {
        // The first reason is kept, so a general message added further up, such as "a colour could
        // not be read", does not hide the precise one.
        if (!failed) {
            failed = true;
            why = reason;
        }
    }

    // The index must already be known to be below count, which also keeps the cast to 32 bits
    // exact.
    plist_t object(uint64_t index) const {
        return plist_array_get_item(objects, static_cast<uint32_t>(index));
    }

    // A value slot resolved: inline scalars as themselves, references to their object.
    struct Value {
        ValueKind kind = ValueKind::Missing;
        plist_t node = nullptr; // the scalar, or the referenced object
        uint64_t index = 0;     // the referenced object's index
    };

    std::optional<QStringList> classChain(plist_t dict) {
        // Read straight from the dictionary, as valueForKey() hides keys that begin with '$'.
        plist_t ref = plist_dict_get_item(dict, "$class");
        if (!ref || plist_get_node_type(ref) != PLIST_UID) {
            fail(QStringLiteral("an object has no class"));
            return std::nullopt;
        }
        uint64_t uid = 0;
        plist_get_uid_val(ref, &uid);
        // Index 0 is "$null" and can be no class, so it is refused along with indexes past the
        // end.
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
        // The class's own name comes first, then the entries of "$classes", which in archives
        // written by KeyedArchiver start with the same name. The repeat does not matter to lookups
        // that stop at the first match, and a class without "$classes" still gives a chain of one.
        QStringList chain{plistStringValue(name)};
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
                chain.append(plistStringValue(entry));
            }
        }
        return chain;
    }

    // A string value read with its whole length, NULs included.
    QString text(const Value& value) const {
        // Index 0 marks a scalar held in place, which has no entry in the object list. For a
        // wrapper the index is that of its dictionary, not of the inner string, and fullStrings
        // uses the same one.
        if (value.index != 0)
            if (const auto it = facts.fullStrings.find(value.index); it != facts.fullStrings.end())
                return it->second;
        return plistStringValue(value.node);
    }

    // The wrapper dictionaries of mutable strings and data hold their contents under one key.
    std::optional<ValueKind> wrapperKind(const QStringList& chain) const {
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
            // A string or container written directly into the slot ends here, because those are
            // expected behind a reference.
            return {ValueKind::Other, slot, 0};
        }
        uint64_t uid = 0;
        plist_get_uid_val(slot, &uid);
        if (uid >= count) {
            fail(QStringLiteral("a reference is out of range"));
            return {ValueKind::Other, nullptr, 0};
        }
        // Null is its own kind, apart from Missing, so a record can tell a stored nil from an
        // absent key.
        if (uid == 0) return {ValueKind::Null, nullptr, 0};
        plist_t node = object(uid);
        switch (plist_get_node_type(node)) {
        case PLIST_STRING:
            return {ValueKind::String, node, uid};
        case PLIST_DATA:
            return {ValueKind::Data, node, uid};
        case PLIST_DICT: {
            const auto chain = classChain(node);
            if (!chain) return {ValueKind::Other, nullptr, 0};
            // Wrappers are unpacked before any allow-list is consulted, so decodeString() and
            // decodeData() accept them like plain values and decodeObject() refuses them.
            if (const auto wrapped = wrapperKind(*chain)) {
                plist_t inner = plist_dict_get_item(
                    node, *wrapped == ValueKind::String ? "NS.string" : "NS.data");
                const plist_type expected =
                    *wrapped == ValueKind::String ? PLIST_STRING : PLIST_DATA;
                if (!inner || plist_get_node_type(inner) != expected) {
                    fail(QStringLiteral("a string or data wrapper is damaged"));
                    return {ValueKind::Other, nullptr, 0};
                }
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
        // After a failure each read looks like a missing key, so a factory that goes on reading
        // gets zero values until it returns. Keys that begin with '$' belong to the format and are
        // hidden from records.
        if (failed || !dict || plist_get_node_type(dict) != PLIST_DICT || key.empty() ||
            key[0] == '$')
            return {};
        // A string_view need not end in NUL, and the lookup needs a C string.
        return resolve(plist_dict_get_item(dict, keyString(key).c_str()));
    }

    bool enter(uint64_t index) {
        // Each entry costs one unit, and leave() gives none back: the budget bounds the total
        // work, while depth bounds only the current path.
        if (budget == 0) {
            fail(QStringLiteral("the archive refers to its objects too often"));
            return false;
        }
        --budget;
        // With the limit at 64, the 64th object on a path is still admitted and the 65th is
        // refused.
        if (depth >= kMaxDepth) {
            fail(QStringLiteral("objects are nested too deeply"));
            return false;
        }
        // Only an object still open higher up the path is refused; one that two others share may
        // be decoded twice, one after the other.
        if (decoding[index]) {
            fail(QStringLiteral("an object contains itself"));
            return false;
        }
        decoding[index] = true;
        ++depth;
        return true;
    }

    // Must be called once for each enter() that returned true and for none that returned false, or
    // a later visit to this index would look like a cycle.
    void leave(uint64_t index) {
        decoding[index] = false;
        --depth;
    }

    std::unique_ptr<Archivable> instantiate(const Value& value, const ClassAllowList& classes) {
        const auto chain = classChain(value.node);
        if (!chain) return nullptr;
        const ClassAllowList::Factory* factory = nullptr;
        // The chain runs from the most derived class upwards, so the nearest allowed class wins:
        // with the chain Derived, Base and only Base allowed, the factory of Base reads the
        // object.
        for (const QString& name : *chain)
            if ((factory = classes.find(name))) break;
        if (!factory) {
            fail(QStringLiteral("class %1 is not expected here").arg(chain->value(0)));
            return nullptr;
        }
        if (!enter(value.index)) return nullptr;
        // The coder sees only this object's keys. When the factory decodes a nested object,
        // control comes back here with depth one higher.
        KeyedUnarchiver coder(*this, value.index);
        std::unique_ptr<Archivable> object = (*factory)(coder);
        leave(value.index);
        // A finished object is thrown away if a read inside the factory failed, since it may have
        // been filled with zero values.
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
        // Colours go through enter() like other objects because a catalog colour refers to another
        // colour, and could refer to itself.
        if (!enter(value.index)) return std::nullopt;
        std::optional<Colour> result = colourFields(value.index);
        leave(value.index);
        if (!result) fail(QStringLiteral("a colour could not be read"));
        return failed ? std::nullopt : result;
    }

    std::optional<Colour> colourFields(uint64_t index) {
        const Value space = valueForKey(index, "NSColorSpace");
        if (space.kind != ValueKind::Integer) return std::nullopt;
        uint64_t number = 0;
        plist_get_uint_val(space.node, &number);
        auto components = [&](const char* key) -> std::optional<std::vector<double>> {
            const Value v = valueForKey(index, key);
            if (v.kind == ValueKind::Data) return parseComponents(plistDataValue(v.node));
            if (v.kind == ValueKind::String) return parseComponents(text(v).toLatin1());
            return std::nullopt;
        };
        switch (static_cast<int64_t>(number)) {
        case kCalibratedRgb:
        case kDeviceRgb: {
            auto rgb = components("NSRGB");
            // Tried when NSRGB is absent or does not parse. If NSRGB parses to the wrong count,
            // this is not tried and the colour is refused.
            if (!rgb) rgb = components("NSComponents");
            if (!rgb || rgb->size() < 3 || rgb->size() > 4) return std::nullopt;
            // Three numbers leave the colour opaque: "0.2 0.4 0.6" gives alpha 1, and a fourth
            // number replaces that.
            return Colour{(*rgb)[0], (*rgb)[1], (*rgb)[2], rgb->size() == 4 ? (*rgb)[3] : 1.0};
        }
        case kCalibratedWhite:
        case kDeviceWhite: {
            const auto white = components("NSWhite");
            if (!white || white->empty() || white->size() > 2) return std::nullopt;
            const double w = (*white)[0];
            return Colour{w, w, w, white->size() == 2 ? (*white)[1] : 1.0};
        }
        case kCatalog: {
            // A named colour carries the colour it stood for when it was archived.
            const Value stored = valueForKey(index, "NSColor");
            if (stored.kind != ValueKind::Object) return std::nullopt;
            // The recursion goes through colour(), so the stored colour passes the class, budget,
            // depth and cycle checks too.
            return colour(stored);
        }
        default:
            return std::nullopt;
        }
    }

    // Parses and checks the archive's frame; true when its root can be looked at.
    bool open(const QByteArray& bytes) {
        static const char magic[] = "bplist00";
        // The length test comes first so that memcmp never reads past a short input. The upper
        // bound keeps the later cast to 32 bits exact.
        if (bytes.size() < 8 || std::memcmp(bytes.constData(), magic, 8) != 0 ||
            bytes.size() > std::numeric_limits<int32_t>::max()) {
            fail(QStringLiteral("the data is no binary property list"));
            return false;
        }
        // This has to come before the parser sees the bytes, and it fills facts, on which the
        // "$null" test below and text() rely.
        if (const auto problem = binaryPlistProblem(bytes, &facts)) {
            fail(*problem);
            return false;
        }
        plist_t root = nullptr;
        plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
        archive.reset(root);
        if (!root || plist_get_node_type(root) != PLIST_DICT) {
            fail(QStringLiteral("the property list is damaged"));
            return false;
        }
        plist_t archiver = plist_dict_get_item(root, "$archiver");
        plist_t version = plist_dict_get_item(root, "$version");
        objects = plist_dict_get_item(root, "$objects");
        plist_t top = plist_dict_get_item(root, "$top");
        // Stays 0 when the version is missing or no integer, which then fails the comparison
        // below.
        uint64_t versionNumber = 0;
        if (version && plist_get_node_type(version) == PLIST_UINT)
            plist_get_uint_val(version, &versionNumber);
        if (!archiver || plist_get_node_type(archiver) != PLIST_STRING ||
            plistStringValue(archiver) != QLatin1String(kArchiverName) ||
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
        plist_t first = count ? object(0) : nullptr;
        // The parser cuts a string at its first NUL, so "$null" with more text behind a NUL would
        // compare equal; the fullStrings test catches that.
        if (!first || plist_get_node_type(first) != PLIST_STRING || facts.fullStrings.count(0) ||
            plistStringValue(first) != QLatin1String(kNull)) {
            fail(QStringLiteral("the archive's objects do not begin with $null"));
            return false;
        }
        decoding.assign(count, false);
        // Ten objects allow 104 entries. Strings and data do not pass through enter() and cost
        // nothing.
        budget = 4 * count + 64;
        return true;
    }

    Value root() {
        plist_t top = plist_dict_get_item(static_cast<plist_t>(archive.get()), "$top");
        plist_t slot = plist_dict_get_item(top, "root");
        if (!slot || plist_get_node_type(slot) != PLIST_UID) {
            fail(QStringLiteral("the archive has no root object"));
            return {};
        }
        return resolve(slot);
    }

    // Logs a failure and hands its reason to the caller that asked for it.
    void reportFailure(QString* reason) const {
        // Called after guarded(), so that an out-of-memory failure is reported too. On success the
        // caller's string is cleared, so text from an earlier call does not remain.
        if (failed) logMessage(QStringLiteral("KeyedUnarchiver: %1").arg(why));
        if (reason) *reason = failed ? why : QString();
    }
};

KeyedUnarchiver::KeyedUnarchiver(Impl& impl, quint64 objectIndex)
    : impl_(impl), objectIndex_(objectIndex) {}
KeyedUnarchiver::~KeyedUnarchiver() = default;

std::unique_ptr<Archivable> KeyedUnarchiver::unarchiveRootObject(const QByteArray& archive,
                                                                 const ClassAllowList& classes,
                                                                 QString* why) {
    Impl impl;
    std::unique_ptr<Archivable> result;
    impl.guarded([&] {
        if (!impl.open(archive)) return;
        const Impl::Value root = impl.root();
        // A nil root counts as a failure here; rootIsNil() is the way to ask for one.
        if (root.kind == ValueKind::Object)
            result = impl.instantiate(root, classes);
        else if (!impl.failed)
            impl.fail(QStringLiteral("the root is no object"));
    });
    impl.reportFailure(why);
    return impl.failed ? nullptr : std::move(result);
}

std::optional<QByteArray> KeyedUnarchiver::unarchiveRootData(const QByteArray& archive,
                                                             QString* why) {
    Impl impl;
    std::optional<QByteArray> result;
    impl.guarded([&] {
        if (!impl.open(archive)) return;
        const Impl::Value root = impl.root();
        if (root.kind == ValueKind::Data)
            result = plistDataValue(root.node);
        else if (!impl.failed)
            impl.fail(QStringLiteral("the root is no data object"));
    });
    impl.reportFailure(why);
    return impl.failed ? std::nullopt : result;
}

bool KeyedUnarchiver::rootIsNil(const QByteArray& archive) {
    Impl impl;
    bool nil = false;
    // open() must succeed before root() may run, and the short circuit ensures it. reportFailure()
    // is not called, so an unreadable archive simply answers false.
    impl.guarded([&] { nil = impl.open(archive) && impl.root().kind == ValueKind::Null; });
    return nil && !impl.failed;
}

std::optional<Colour> KeyedUnarchiver::unarchiveRootColour(const QByteArray& archive,
                                                           QString* why) {
    Impl impl;
    std::optional<Colour> result;
    impl.guarded([&] {
        if (!impl.open(archive)) return;
        const Impl::Value root = impl.root();
        if (root.kind == ValueKind::Object)
            result = impl.colour(root);
        else if (!impl.failed)
            impl.fail(QStringLiteral("the root is no colour"));
    });
    impl.reportFailure(why);
    return impl.failed ? std::nullopt : result;
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const {
    // A stored nil counts as contained. After a failure the answer is false for each key.
    return kindOfValueForKey(key) != ValueKind::Missing;
}

KeyedUnarchiver::ValueKind KeyedUnarchiver::kindOfValueForKey(std::string_view key) const {
    // Asking is not free of effects: resolving a damaged reference fails the whole archive, even
    // from this const method.
    return impl_.valueForKey(objectIndex_, key).kind;
}

void KeyedUnarchiver::fail(const QString& why) {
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
    // Integers stand in for booleans, with 0 as false and anything else as true. A null reference
    // is refused, unlike in the decoders that return an optional.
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
        // The library hands integers over as unsigned 64 bits; the cast brings back the sign, so
        // all bits set reads as -1. The range test must use this value: 2147483647 passes and
        // 2147483648 fails.
        const auto value = static_cast<int64_t>(n);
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
    // A whole number may have been stored as an integer. Booleans are not accepted as numbers
    // here, though decodeInt32() takes them.
    case ValueKind::Integer: {
        uint64_t n = 0;
        plist_get_uint_val(v.node, &n);
        return static_cast<double>(static_cast<int64_t>(n));
    }
    default:
        fail(QStringLiteral("\"%1\" is no number").arg(keyName(key)));
        return 0;
    }
}

// Infinities and NaN pass through as such, while 1e39 fails the archive. Precision beyond that of
// a float is rounded away without a failure.
float KeyedUnarchiver::decodeFloat(std::string_view key) {
    const double value = decodeDouble(key);
    // A finite number beyond the float range has no float to read as.
    if (std::isfinite(value) && std::fabs(value) > double(std::numeric_limits<float>::max())) {
        fail(QStringLiteral("\"%1\" does not fit a 32-bit float").arg(keyName(key)));
        return 0;
    }
    return static_cast<float>(value);
}

std::optional<QString> KeyedUnarchiver::decodeString(std::string_view key) {
    const Impl::Value v = impl_.valueForKey(objectIndex_, key);
    switch (v.kind) {
    // Missing and nil both give nothing; a record that must tell them apart asks
    // kindOfValueForKey().
    case ValueKind::Missing:
    case ValueKind::Null:
        return std::nullopt;
    case ValueKind::String:
        return impl_.text(v);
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
    case ValueKind::Data:
        return plistDataValue(v.node);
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
    if (!text) return zeroGeometry<T>();
    if (const auto value = parse(*text)) return *value;
    // Text such as "{1, 2" has no closing brace, so it fails the archive; the zero returned below
    // is only a placeholder until the top-level call gives up.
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
        return impl_.colour(v);
    default:
        fail(QStringLiteral("\"%1\" is no colour").arg(keyName(key)));
        return std::nullopt;
    }
}

std::unique_ptr<Archivable> KeyedUnarchiver::decodeObject(std::string_view key,
                                                          const ClassAllowList& classes) {
    const Impl::Value v = impl_.valueForKey(objectIndex_, key);
    switch (v.kind) {
    case ValueKind::Missing:
    case ValueKind::Null:
        return nullptr;
    case ValueKind::Object:
        // The list given for this key applies, not the one that admitted the enclosing object, so
        // each level names its own classes.
        return impl_.instantiate(v, classes);
    default:
        fail(QStringLiteral("\"%1\" is no object").arg(keyName(key)));
        return nullptr;
    }
}

} // namespace tessora
