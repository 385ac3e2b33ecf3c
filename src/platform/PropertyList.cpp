/*
 * Turns property-list bytes into a tree of Qt values. A file is opened as a regular file and read
 * whole; its bytes then pass a size check, a check that depends on the format, and libplist's
 * parser, after which convert() rebuilds the tree recursively. A failure at any of these stages is
 * logged and gives nothing, so no partial tree reaches the caller. Separately,
 * propertyListIntegerValue reduces one value to a 32-bit integer.
 */
#include "platform/PropertyList.h"

#include "platform/KeyedArchivePrivate.h"
#include "platform/Log.h"
#include "platform/RegularFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace tessora {

namespace {

using archive_internal::PlistPtr;

// Seconds between 1970 and the property-list epoch, 2001-01-01 UTC.
constexpr qint64 kPlistEpochOffset = 978307200;

// `depth` counts the containers around `node`: the root has 0, a value inside 256 nested
// containers still passes, and one level more fails. False stops the conversion at every level
// above; `out` may by then hold a partly filled map, so it must be dropped.
bool convert(plist_t node, int depth, QVariant& out) {
    if (depth > kMaxPropertyListDepth) return false;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        out = bool(value);
        return true;
    }
    case PLIST_UINT: {
        // This libplist keeps every integer as 64 bits; negative ones are stored in two's
        // complement and come back as such.
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // The cast brings the sign back: 64 one bits become -1.
        out = qint64(value);
        return true;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        out = value;
        return true;
    }
    case PLIST_STRING:
    case PLIST_KEY:
        out = archive_internal::plistStringValue(node);
        return true;
    case PLIST_DATA:
        out = archive_internal::plistDataValue(node);
        return true;
    case PLIST_DATE: {
        int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // Widened to 64 bits before the arithmetic, since the result in milliseconds is far beyond
        // 32 bits. One second and 500000 microseconds give (1 + 978307200) * 1000 + 500 =
        // 978307201500.
        out = QDateTime::fromMSecsSinceEpoch(
            (qint64(seconds) + kPlistEpochOffset) * 1000 + microseconds / 1000, QTimeZone::utc());
        return true;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) {
            QVariant item;
            // The item still belongs to the array, so it is not freed here.
            if (!convert(plist_array_get_item(node, i), depth + 1, item)) return false;
            list.push_back(std::move(item));
        }
        out = std::move(list);
        return true;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        if (!iter) return false;
        bool ok = true;
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            // The key comes back as a copy that we must free, the value as a node the dictionary
            // still owns. A null value marks the end.
            plist_dict_next_item(node, iter, &key, &value);
            if (!value) {
                free(key);
                break;
            }
            QVariant item;
            // A value without a key fails the dictionary. On success insert() replaces an earlier
            // entry with the same key.
            ok = key && convert(value, depth + 1, item);
            if (ok) map.insert(QString::fromUtf8(key), std::move(item));
            free(key);
            if (!ok) break;
        }
        // The loop leaves by break, not return, so that the iterator is freed on failure too.
        free(iter);
        out = std::move(map);
        return ok;
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        out = qint64(value);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

std::optional<QVariant> propertyListFromData(const QByteArray& bytes, const QString& operation) {
    // The upper bound belongs to the 32-bit length that plist_from_memory takes: 4294967296 bytes
    // would be cast to 0.
    if (bytes.isEmpty() || quint64(bytes.size()) > std::numeric_limits<uint32_t>::max()) {
        logMessage(operation + QStringLiteral(": no property list in %1 bytes").arg(bytes.size()));
        return std::nullopt;
    }
    // A binary list is walked first: libplist asserts on a UTF-16 key holding a NUL (its
    // copying getter checks the length) and copies a shared value once per reference.
    // No XML property list holds a NUL byte, and libplist would end the text there.
    const std::optional<QString> problem =
        bytes.startsWith("bplist00")
            ? archive_internal::binaryPlistProblem(bytes)
            : (bytes.contains('\0') ? std::optional<QString>(QStringLiteral("a NUL byte in XML"))
                                    : std::nullopt);
    if (problem) {
        logMessage(operation +
                   QStringLiteral(": the data is no property list we read (%1)").arg(*problem));
        return std::nullopt;
    }
    plist_t raw = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &raw);
    const PlistPtr root(raw);
    QVariant value;
    // Success is judged by whether a tree came back and converted in full, not by the parser's
    // return code.
    if (!root || !convert(root.get(), 0, value)) {
        logMessage(operation + QStringLiteral(": the data is no property list, or nests deeper "
                                              "than %1 levels")
                                   .arg(kMaxPropertyListDepth));
        return std::nullopt;
    }
    return value;
}

std::optional<QVariant> readPropertyListFile(const QString& path, const QString& operation) {
    const QFileInfo info(path);
    // This check gives a missing file its own message. The one that counts is in openRegularFile,
    // made on the opened descriptor, because the path may name something else by then.
    if (path.isEmpty() || !info.isFile()) {
        logMessage(operation + QStringLiteral(": there is no file at '%1'").arg(path));
        return std::nullopt;
    }
    QFile file;
    if (!openRegularFile(file, path)) {
        logMessage(operation + QStringLiteral(": can not open '%1'").arg(path));
        return std::nullopt;
    }
    return propertyListFromData(file.readAll(), operation);
}

qint32 propertyListIntegerValue(const QVariant& value) {
    // Clamps before the cast, because casting a floating-point value outside the target's range is
    // undefined: 3e9 gives 2147483647. NaN would pass through the clamp, so it is sorted out
    // first.
    const auto held = [](long double v) {
        if (std::isnan(double(v))) return qint32(0);
        return qint32(std::clamp<long double>(v, std::numeric_limits<qint32>::min(),
                                              std::numeric_limits<qint32>::max()));
    };
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return held((long double)value.toLongLong());
    case QMetaType::Double:
        // Drops the fraction toward zero, so -2.7 gives -2.
        return held((long double)std::trunc(value.toDouble()));
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        qsizetype i = 0;
        bool negative = false;
        if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
        long double number = 0;
        // Stops at the first character that is no ASCII digit, so "-12px" gives -12 and "px" gives
        // 0; isDigit() alone would accept digits of other scripts. The cap keeps a long run of
        // digits from growing to infinity, yet lies well outside the int32 range, so held() still
        // saturates.
        for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i)
            number = std::min<long double>(number * 10 + (text[i].unicode() - u'0'), 1e12L);
        return held(negative ? -number : number);
    }
    default:
        return 0;
    }
}

} // namespace tessora
