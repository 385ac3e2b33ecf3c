#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// Property lists (XML or binary) as Qt values: a dictionary becomes a QVariantMap, an
// array a QVariantList, a string a QString, an integer a qint64, a real a double, a
// Boolean a bool, data a QByteArray and a date a QDateTime (UTC). Other photo
// applications' album data comes this way; nothing here is trusted.

namespace tessora {

// How deep containers may nest; deeper documents are refused rather than walked.
inline constexpr int kMaxPropertyListDepth = 256;

// The root value of a property list, or nothing (logged, `operation` first) when the
// bytes are no property list or nest too deep.
std::optional<QVariant> propertyListFromData(const QByteArray& bytes, const QString& operation);

// The same for the regular file at `path`; nothing for a missing or unreadable file.
std::optional<QVariant> readPropertyListFile(const QString& path, const QString& operation);

// The integer value of a number, or of the leading digits (optional sign) of a string,
// as the platform's `integerValue` gives it; 0 for anything else. Held to the int32
// range.
qint32 propertyListIntegerValue(const QVariant& value);

} // namespace tessora
