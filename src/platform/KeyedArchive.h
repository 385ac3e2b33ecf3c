#pragma once

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// Keyed archives in the desktop platform's keyed-archiver format: a binary property
// list with "$archiver" "NSKeyedArchiver", "$version" 100000, "$top" {"root": UID} and
// "$objects" whose first entry is "$null". Project and library files store their
// records this way, so files written elsewhere must open and files we write must be
// readable by any property-list reader.

namespace tessora {

class KeyedArchiver;
class KeyedUnarchiver;

// A colour as archives carry it: components from 0 to 1.
struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static Colour white() { return {1, 1, 1, 1}; }
    static Colour black() { return {0, 0, 0, 1}; }
    bool operator==(const Colour&) const = default;
};

// An object that can be archived. Decoding goes through a static
// `initWithCoder(KeyedUnarchiver&)` that returns std::unique_ptr<T> (or null on failure)
// and a static `kArchiveClassName`; see ClassAllowList::allow<T>().
class Archivable {
public:
    virtual ~Archivable() = default;
    // "$classes" of the archived object, most derived first; the first entry is
    // its "$classname".
    virtual QStringList archiveClassChain() const = 0;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

// The classes a decode may instantiate, chosen by the caller. An archived object
// whose class chain names none of them makes the whole archive unreadable.
class ClassAllowList {
public:
    using Factory = std::function<std::unique_ptr<Archivable>(KeyedUnarchiver&)>;

    ClassAllowList& allow(const QString& className, Factory factory);

    template <class T> ClassAllowList& allow() {
        return allow(QString::fromLatin1(T::kArchiveClassName),
                     [](KeyedUnarchiver& coder) -> std::unique_ptr<Archivable> {
                         return T::initWithCoder(coder);
                     });
    }

    template <class T> static ClassAllowList of() { return ClassAllowList().allow<T>(); }

    const Factory* find(const QString& className) const;

private:
    std::vector<std::pair<QString, Factory>> entries_;
};

class KeyedArchiver {
public:
    static QByteArray archivedDataWithRootObject(const Archivable& root);
    static QByteArray archivedDataWithRootData(const QByteArray& data);
    static QByteArray archivedDataWithRootColour(const Colour& colour);
    // An archive whose root object is nil (the "$null" reference).
    static QByteArray archivedDataWithNilRoot();

    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;
    ~KeyedArchiver();

    // Keys are written in the order of the calls. std::nullopt and nullptr are
    // archived as the "$null" reference.
    void encodeBool(std::string_view key, bool value);
    void encodeInt32(std::string_view key, qint32 value);
    void encodeFloat(std::string_view key, float value); // a 4-byte real
    void encodeDouble(std::string_view key, double value);
    void encodeString(std::string_view key, const std::optional<QString>& value);
    void encodeData(std::string_view key, const std::optional<QByteArray>& value);
    void encodeSize(std::string_view key, QSizeF value);   // "{w, h}"
    void encodeRect(std::string_view key, QRectF value);   // "{{x, y}, {w, h}}"
    void encodePoint(std::string_view key, QPointF value); // "{x, y}"
    void encodeColour(std::string_view key, const std::optional<Colour>& value);
    void encodeObject(std::string_view key, const Archivable* object);

    struct Impl;

private:
    KeyedArchiver(Impl& impl, void* object);
    Impl& impl_;
    void* object_; // the dictionary of the object being encoded
};

class KeyedUnarchiver {
public:
    // What a key holds, for records that read a value only when it has a given kind.
    enum class ValueKind { Missing, Null, Bool, Integer, Real, String, Data, Object, Other };

    // Each returns nothing when the bytes are no valid archive, the root has another
    // kind or class, or any decoded value has the wrong type. `why`, when given, receives
    // the reason of a failure (empty on success), for messages to the user.
    static std::unique_ptr<Archivable> unarchiveRootObject(const QByteArray& archive,
                                                           const ClassAllowList& classes,
                                                           QString* why = nullptr);
    template <class T>
    static std::unique_ptr<T> unarchiveRoot(const QByteArray& archive,
                                            const ClassAllowList& classes = ClassAllowList::of<T>(),
                                            QString* why = nullptr) {
        std::unique_ptr<T> root = downcast<T>(unarchiveRootObject(archive, classes, why));
        if (!root && why && why->isEmpty())
            *why = QStringLiteral("the root object is of another class");
        return root;
    }
    static std::optional<QByteArray> unarchiveRootData(const QByteArray& archive,
                                                       QString* why = nullptr);
    static std::optional<Colour> unarchiveRootColour(const QByteArray& archive,
                                                     QString* why = nullptr);
    // True for a valid archive whose root object is nil.
    static bool rootIsNil(const QByteArray& archive);

    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;
    ~KeyedUnarchiver();

    bool containsValueForKey(std::string_view key) const;
    ValueKind kindOfValueForKey(std::string_view key) const;

    // A missing key reads as zero, NO, nil or the zero geometry. A value of the wrong
    // type fails the whole archive (see fail()).
    bool decodeBool(std::string_view key);
    qint32 decodeInt32(std::string_view key);
    float decodeFloat(std::string_view key);
    double decodeDouble(std::string_view key);
    std::optional<QString> decodeString(std::string_view key);
    std::optional<QByteArray> decodeData(std::string_view key);
    QSizeF decodeSize(std::string_view key);
    QRectF decodeRect(std::string_view key);
    QPointF decodePoint(std::string_view key);
    std::optional<Colour> decodeColour(std::string_view key);
    std::unique_ptr<Archivable> decodeObject(std::string_view key, const ClassAllowList& classes);
    template <class T>
    std::unique_ptr<T>
    decodeObjectOfClass(std::string_view key,
                        const ClassAllowList& classes = ClassAllowList::of<T>()) {
        return downcast<T>(decodeObject(key, classes));
    }

    // Marks the archive unreadable: the top-level call then returns nothing. Decoders
    // of records call it for values they cannot accept.
    void fail(const QString& why);
    bool failed() const;

    struct Impl;

private:
    KeyedUnarchiver(Impl& impl, quint64 objectIndex);
    Impl& impl_;
    quint64 objectIndex_; // index in "$objects" of the object being decoded

    template <class T> static std::unique_ptr<T> downcast(std::unique_ptr<Archivable> object) {
        if (auto* typed = dynamic_cast<T*>(object.get())) {
            object.release();
            return std::unique_ptr<T>(typed);
        }
        return nullptr;
    }
};

// Text forms of geometry as the archiver writes them: shortest round-trip numbers,
// C locale. The parsers accept what other writers produce (spaces, exponents) and
// reject anything else.
QString stringFromSize(QSizeF size);
QString stringFromPoint(QPointF point);
QString stringFromRect(QRectF rect);
std::optional<QSizeF> sizeFromString(const QString& text);
std::optional<QPointF> pointFromString(const QString& text);
std::optional<QRectF> rectFromString(const QString& text);

} // namespace tessora
