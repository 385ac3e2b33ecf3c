/*
 * Keeps settings in an INI file through QSettings, over a map of registered fallback values held
 * in memory. Typed getters fetch through objectForKey, which prefers a stored value, and then
 * convert it, because the same setting may be text after a reload and a typed value before. Typed
 * setters all go through setObject. One mutex guards both the settings and the map; it is held
 * only while these are touched, and conversion happens after its release.
 */
#include "platform/UserDefaults.h"

#include "platform/Log.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tessora {

namespace {

// Booleans count as numbers, so a stored true reads as 1 through the numeric getters.
bool isNumberType(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// A value read from the INI file is text; one set in this process keeps its type.
// Both give the same number here. Anything that is no number gives nothing.
std::optional<double> numberFrom(const QVariant& value) {
    if (isNumberType(value)) return value.toDouble();
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    const QString text = value.toString().trimmed();
    if (text.compare(u"true", Qt::CaseInsensitive) == 0 ||
        text.compare(u"yes", Qt::CaseInsensitive) == 0)
        return 1.0;
    if (text.compare(u"false", Qt::CaseInsensitive) == 0 ||
        text.compare(u"no", Qt::CaseInsensitive) == 0)
        return 0.0;
    bool ok = false;
    const double number = text.toDouble(&ok); // C locale
    if (!ok) return std::nullopt;
    return number;
}

// Whole numbers are taken directly where possible, since a double is exact only up to 2^53:
// "9007199254740993" would come back ending in 2. Text such as "12.7" fails that attempt and goes
// through numberFrom to give 12.
std::optional<qint64> integerFrom(const QVariant& value) {
    bool ok = false;
    if (value.typeId() == QMetaType::QString) {
        const qint64 exact = value.toString().trimmed().toLongLong(&ok);
        if (ok) return exact;
    } else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
        return value.toLongLong();
    }
    const std::optional<double> number = numberFrom(value);
    if (!number || std::isnan(*number)) return std::nullopt;
    // Truncate toward zero, saturating at the ends of the range.
    constexpr double lowest = double(std::numeric_limits<qint64>::lowest());
    // The largest qint64 is no exact double and rounds up to 2^63, one past the range. The
    // comparison below therefore has to include equality, or 2^63 itself would reach the cast.
    constexpr double highest = double(std::numeric_limits<qint64>::max());
    if (*number <= lowest) return std::numeric_limits<qint64>::lowest();
    if (*number >= highest) return std::numeric_limits<qint64>::max();
    return qint64(*number);
}

} // namespace

UserDefaults::UserDefaults()
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QStringLiteral("Tessora"), QStringLiteral("Tessora"))) {
}

UserDefaults::UserDefaults(const QString& iniFilePath)
    : settings_(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat)) {}

UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standardUserDefaults() {
    static UserDefaults defaults;
    return defaults;
}

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
    std::lock_guard lock(mutex_);
    // Adds to what was registered before, the newer value winning for a repeated key. None of it
    // is written to the file, so it must be registered again in each run.
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        registered_.insert(it.key(), it.value());
}

QVariant UserDefaults::objectForKey(const QString& key) const {
    std::lock_guard lock(mutex_);
    if (settings_->contains(key)) {
        const QVariant value = settings_->value(key);
        // The only stored value that reads back invalid is an empty list.
        return value.isValid() ? value : QVariant(QStringList());
    }
    // An unknown key gives an invalid QVariant, which the typed getters turn into false, zero, an
    // empty value or nothing.
    return registered_.value(key);
}

bool UserDefaults::boolForKey(const QString& key) const {
    const std::optional<double> number = numberFrom(objectForKey(key));
    // Any number other than zero is true, so "0.5" and -1 are, while text that is no number is
    // false.
    return number && *number != 0;
}

int UserDefaults::integerForKey(const QString& key) const {
    const std::optional<qint64> number = integerFrom(objectForKey(key));
    if (!number) return 0;
    // Saturates instead of wrapping: 3000000000 gives 2147483647.
    return int(qBound(qint64(std::numeric_limits<int>::lowest()), *number,
                      qint64(std::numeric_limits<int>::max())));
}

float UserDefaults::floatForKey(const QString& key) const {
    return float(doubleForKey(key));
}

double UserDefaults::doubleForKey(const QString& key) const {
    return numberFrom(objectForKey(key)).value_or(0.0);
}

QString UserDefaults::stringForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    // Numbers are given as text; lists and byte arrays give an empty string.
    if (value.typeId() == QMetaType::QString || isNumberType(value)) return value.toString();
    return {};
}

QStringList UserDefaults::stringArrayForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    switch (value.typeId()) {
    case QMetaType::QStringList:
        return value.toStringList();
    case QMetaType::QString:
        // A stored list of one string reads back as that string.
        return QStringList{value.toString()};
    case QMetaType::QVariantList: {
        QStringList strings;
        for (const QVariant& item : value.toList()) {
            // One item of another type rejects the whole list, so the caller does not get a
            // shortened one.
            if (item.typeId() != QMetaType::QString && !isNumberType(item)) return {};
            strings.append(item.toString());
        }
        return strings;
    }
    default:
        return {};
    }
}

QByteArray UserDefaults::dataForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    // QSettings marks byte arrays in the INI file, so the type survives a reload; plain text is
    // not taken for data.
    if (value.typeId() == QMetaType::QByteArray) return value.toByteArray();
    return {};
}

std::optional<Colour> UserDefaults::colourForKey(const QString& key) const {
    const QByteArray archive = dataForKey(key);
    // A key that is absent or holds no bytes gives nothing silently; only bytes that fail to
    // unarchive are logged.
    if (archive.isEmpty()) return std::nullopt;
    std::optional<Colour> colour = KeyedUnarchiver::unarchiveRootColour(archive);
    if (!colour)
        logMessage(QStringLiteral("colourForKey: the value of '%1' is no colour archive").arg(key));
    return colour;
}

void UserDefaults::setObject(const QString& key, const QVariant& value) {
    std::lock_guard lock(mutex_);
    // An invalid value removes the stored one, after which a registered default shows through
    // again.
    if (value.isValid())
        settings_->setValue(key, value);
    else
        settings_->remove(key);
}

void UserDefaults::setBool(const QString& key, bool value) {
    setObject(key, value);
}

void UserDefaults::setInteger(const QString& key, int value) {
    setObject(key, value);
}

void UserDefaults::setFloat(const QString& key, float value) {
    // Kept as the shortest text that reads back as the same float ("0.1", not the
    // double 0.10000000149011612); the numeric getters parse it.
    char text[64];
    // to_chars ignores the locale and writes no terminating NUL, so the length comes from
    // result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, value);
    setObject(key, QString::fromLatin1(text, result.ptr - text));
}

void UserDefaults::setDouble(const QString& key, double value) {
    setObject(key, value);
}

void UserDefaults::setColour(const QString& key, const Colour& colour) {
    // Stored as the archive bytes that colourForKey unarchives.
    setObject(key, KeyedArchiver::archivedDataWithRootColour(colour));
}

void UserDefaults::removeObjectForKey(const QString& key) {
    std::lock_guard lock(mutex_);
    // QSettings removes the keys below this one as well: removing "a" also drops "a/b".
    settings_->remove(key);
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    // Writes pending changes out and also picks up those other processes have made to the file.
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

QString UserDefaults::fileName() const {
    std::lock_guard lock(mutex_);
    return settings_->fileName();
}

} // namespace tessora
