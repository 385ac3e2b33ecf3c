/*
 * Builds a keyed archive as a property-list tree and writes it out in binary form. One Impl lives
 * for one archive and owns the flat object list; an object being encoded gets its own
 * KeyedArchiver, which writes into that object's dictionary and appends further objects through
 * the shared Impl. Booleans and numbers go straight into the dictionary, while strings, data,
 * geometry, colours and nested objects go into the list and leave a reference by index. finish()
 * comes last and takes the list over.
 */
#include "platform/KeyedArchive.h"
#include "platform/KeyedArchivePrivate.h"

#include "platform/Log.h"

#include <cmath>
#include <map>

namespace tessora {

using namespace archive_internal;

// ---- archiver -------------------------------------------------------------------------

struct KeyedArchiver::Impl {
    plist_t objects = plist_new_array();
    std::map<QString, uint64_t> classUids; // by the class chain joined with '\n'

    // Index 0 must be "$null" before anything else is added, because the encoders use reference 0
    // for nil.
    Impl() { plist_array_append_item(objects, plist_new_string(kNull)); }
    ~Impl() {
        if (objects) plist_free(objects);
    }

    uint64_t append(plist_t node) {
        // The array takes ownership of the node. The first append after "$null" returns 1.
        plist_array_append_item(objects, node);
        return plist_array_get_size(objects) - 1;
    }

    uint64_t classUid(const QStringList& chain) {
        const QString key = chain.join(QLatin1Char('\n'));
        // Objects with the same chain share one class description; a different chain with the same
        // first name gets its own.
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
        // The dictionary joins the list while still empty, and its members fill it in place
        // through the same pointer. A root with one string member gives root 1, string 2, class 3.
        plist_t dict = plist_new_dict();
        const uint64_t uid = append(dict);
        KeyedArchiver coder(*this, dict);
        // Nested encodeObject calls recurse through here. Nothing tracks objects already written,
        // so one reached twice is stored twice, and the graph must hold no cycles.
        object.encodeWithCoder(coder);
        QStringList chain = object.archiveClassChain();
        if (chain.isEmpty()) chain = {QStringLiteral("NSObject")};
        plist_dict_set_item(dict, "$class", plist_new_uid(classUid(chain)));
        return uid;
    }

    uint64_t encodeColour(const Colour& colour) {
        plist_t dict = plist_new_dict();
        const uint64_t uid = append(dict);
        // Alpha is left out only when it is exactly 1; the reader puts 1 back when it finds three
        // components.
        const QByteArray rgb =
            colour.alpha == 1.0
                ? componentsText({colour.red, colour.green, colour.blue})
                : componentsText({colour.red, colour.green, colour.blue, colour.alpha});
        plist_dict_set_item(dict, "NSColorSpace", plist_new_uint(kCalibratedRgb));
        plist_dict_set_item(dict, "NSRGB", plist_new_data(rgb.constData(), uint64_t(rgb.size())));
        plist_dict_set_item(
            dict, "$class",
            plist_new_uid(classUid({QStringLiteral("NSColor"), QStringLiteral("NSObject")})));
        return uid;
    }

    QByteArray finish(uint64_t rootUid) {
        plist_t archive = plist_new_dict();
        plist_dict_set_item(archive, "$version", plist_new_uint(kArchiveVersion));
        plist_dict_set_item(archive, "$archiver", plist_new_string(kArchiverName));
        plist_t top = plist_new_dict();
        plist_dict_set_item(top, "root", plist_new_uid(rootUid));
        plist_dict_set_item(archive, "$top", top);
        plist_dict_set_item(archive, "$objects", objects);
        objects = nullptr; // owned by the archive now
        // Frees the whole tree, object list included, on both return paths. The destructor of Impl
        // then finds a null list and leaves it alone.
        PlistPtr owner(archive);
        char* bytes = nullptr;
        uint32_t length = 0;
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

// The coder borrows both the Impl and the dictionary; the object list owns the dictionary, so the
// coder's destructor has nothing to free.
KeyedArchiver::KeyedArchiver(Impl& impl, void* object) : impl_(impl), object_(object) {}
KeyedArchiver::~KeyedArchiver() = default;

QByteArray KeyedArchiver::archivedDataWithRootObject(const Archivable& root) {
    Impl impl;
    return impl.finish(impl.encodeObject(root));
}

QByteArray KeyedArchiver::archivedDataWithRootData(const QByteArray& data) {
    Impl impl;
    return impl.finish(impl.append(plist_new_data(data.constData(), uint64_t(data.size()))));
}

QByteArray KeyedArchiver::archivedDataWithRootColour(const Colour& colour) {
    Impl impl;
    return impl.finish(impl.encodeColour(colour));
}

QByteArray KeyedArchiver::archivedDataWithNilRoot() {
    Impl impl;
    // Reference 0 makes the root the "$null" entry, so the list holds nothing else.
    return impl.finish(0);
}

void KeyedArchiver::encodeBool(std::string_view key, bool value) {
    plist_dict_set_item(object_, keyString(key).c_str(), plist_new_bool(value ? 1 : 0));
}

void KeyedArchiver::encodeInt32(std::string_view key, qint32 value) {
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
    // Each string gets an entry of its own, even when an equal one is already in the list; a
    // missing value takes reference 0 and adds no entry.
    const uint64_t uid = value ? impl_.append(plist_new_string(value->toUtf8().constData())) : 0;
    plist_dict_set_item(object_, keyString(key).c_str(), plist_new_uid(uid));
}

void KeyedArchiver::encodeData(std::string_view key, const std::optional<QByteArray>& value) {
    const uint64_t uid =
        value ? impl_.append(plist_new_data(value->constData(), uint64_t(value->size()))) : 0;
    plist_dict_set_item(object_, keyString(key).c_str(), plist_new_uid(uid));
}

void KeyedArchiver::encodeSize(std::string_view key, QSizeF value) {
    // Geometry is stored as an ordinary string object, so QSizeF(3, 4.5) becomes a reference to
    // "{3, 4.5}".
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
    const uint64_t uid = object ? impl_.encodeObject(*object) : 0;
    plist_dict_set_item(object_, keyString(key).c_str(), plist_new_uid(uid));
}

} // namespace tessora
