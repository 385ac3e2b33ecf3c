#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tessora {

// One posted notification. `object` carries the payload (a path string, a number, a
// pointer wrapped with QVariant::fromValue) or nothing; `sender` is whoever posted it,
// used only to match observers that asked for one sender.
struct Notification {
    QString name;
    QVariant object;
    const void* sender = nullptr;
};

// Named notifications between parts that do not know each other. Handlers run
// synchronously on the posting thread, in the order the observers were added; a handler
// that touches windows hands its work to the main queue itself.
//
// Thread-safe: observers may be added and removed from any thread, and a handler may
// add or remove observers or post again. A post calls the observers that were registered
// when it started, skipping any removed meanwhile; observers added during a post are
// called from the next post on. Removal does not wait for a call already running on
// another thread, so what such a handler uses must outlive that call.
class NotificationCenter {
public:
    using ObserverId = quint64;
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre the application's parts talk through.
    static NotificationCenter& defaultCenter();

    // Calls `handler` for every notification named `name`; when `sender` is not null,
    // only for those posted by that sender. Returns the id that removes it (never 0).
    ObserverId addObserver(const QString& name, Handler handler, const void* sender = nullptr);

    // Unknown or already removed ids are ignored.
    void removeObserver(ObserverId id);

    void postNotification(const QString& name, const QVariant& object = {},
                          const void* sender = nullptr);
    void postNotification(const Notification& notification);

private:
    struct Observer;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Observer>> observers_;
    ObserverId lastId_ = 0;
};

// Owns one observer and removes it when destroyed; move-only.
class ObserverToken {
public:
    ObserverToken() = default;
    ObserverToken(NotificationCenter& center, NotificationCenter::ObserverId id)
        : center_(&center), id_(id) {}
    ~ObserverToken() { reset(); }

    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;

    // Removes the observer now (if any).
    void reset();
    bool isActive() const { return center_ != nullptr; }
    NotificationCenter::ObserverId id() const { return id_; }

private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::ObserverId id_ = 0;
};

// addObserver on `center` wrapped in a token.
ObserverToken observeNotification(NotificationCenter& center, const QString& name,
                                  NotificationCenter::Handler handler,
                                  const void* sender = nullptr);

} // namespace tessora
