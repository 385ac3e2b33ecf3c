#pragma once

#include "platform/KeyedArchive.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

namespace tessora {

// The application's settings store. Values set here are persisted through QSettings;
// registered defaults live in memory only and answer for keys that hold no stored value.
// A stored value always wins over a registered one; a key with neither reads as the
// type's zero (false, 0, empty). Thread-safe.
//
// The INI files QSettings writes keep no types: numbers and Booleans come back as text,
// a list of one string as that string, an empty list as an invalid value. The typed
// getters undo this, so read values through the getter of the type that was stored.
class UserDefaults {
public:
    // The user's store: the config folder's "Tessora/Tessora.ini".
    UserDefaults();
    // A store in the given INI file (tests, tools).
    explicit UserDefaults(const QString& iniFilePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's one store over the user's settings.
    static UserDefaults& standardUserDefaults();

    // Adds to the registered defaults; a key registered again takes the new value.
    void registerDefaults(const QVariantMap& defaults);

    // The stored value, else the registered one, else an invalid QVariant.
    QVariant objectForKey(const QString& key) const;

    bool boolForKey(const QString& key) const;
    int integerForKey(const QString& key) const; // a real number is truncated
    float floatForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    QString stringForKey(const QString& key) const; // strings and numbers
    QStringList stringArrayForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;
    // The colour in the keyed archive held by `key`; nothing when the key is empty or
    // holds data that is no colour archive (logged).
    std::optional<Colour> colourForKey(const QString& key) const;

    // An invalid value removes the key, as removeObjectForKey.
    void setObject(const QString& key, const QVariant& value);
    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, int value);
    void setFloat(const QString& key, float value);
    void setDouble(const QString& key, double value);
    void setColour(const QString& key, const Colour& colour);

    // Removes the stored value; a registered one answers again.
    void removeObjectForKey(const QString& key);

    // Writes pending changes to disk and reads changes made by others; false when the
    // file could not be read or written.
    bool synchronize();

    QString fileName() const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
    QVariantMap registered_;
};

} // namespace tessora
