/*
 * Delivers notifications synchronously, on the posting thread, to observers matched by name and
 * optionally by sender. A post copies the matching observers under the lock and calls them after
 * releasing it; shared ownership keeps an observer alive while such a copy exists. Tokens tie a
 * registration to an object and remove it on reset.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace tessora {

struct NotificationCenter::Observer {
    ObserverId id = 0;
    QString name;
    const void* sender = nullptr;
    Handler handler;
    // Set on removal so that posts which copied the list earlier skip this observer.
    std::atomic<bool> removed{false};
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const QString& name, Handler handler,
                                                               const void* sender) {
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->sender = sender;
    observer->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    // Numbering and appending under one lock gives concurrent callers distinct ids and keeps the
    // list in registration order, which is also the order of delivery.
    observer->id = ++lastId_;
    observers_.push_back(observer);
    return observer->id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::shared_ptr<Observer> removed;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(observers_.begin(), observers_.end(),
                                     [id](const auto& observer) { return observer->id == id; });
        if (it == observers_.end()) return;
        removed = std::move(*it);
        observers_.erase(it);
        removed->removed = true;
    }
    // The handler (and what it captured) is released here, outside the lock, unless a
    // post still holds it.
}

void NotificationCenter::postNotification(const QString& name, const QVariant& object,
                                          const void* sender) {
    postNotification(Notification{name, object, sender});
}

void NotificationCenter::postNotification(const Notification& notification) {
    // Handlers run outside the lock so that they may add, remove and post freely.
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& observer : observers_) {
            if (observer->name != notification.name) continue;
            // A null observer sender accepts posts from anyone. A set one needs the same pointer,
            // so a post without a sender does not reach it.
            if (observer->sender && observer->sender != notification.sender) continue;
            matching.push_back(observer);
        }
    }
    for (const auto& observer : matching) {
        // Checked right before the call because an earlier handler may have changed the picture:
        // if A and B both match and A removes B, B is still in the copy but is skipped. An
        // observer added by A is not in the copy and first hears the next post.
        if (observer->removed) continue;
        observer->handler(notification);
    }
}

ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : center_(std::exchange(other.center_, nullptr)), id_(std::exchange(other.id_, 0)) {}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
        // The registration held so far is removed first, since its id would otherwise be lost. The
        // source ends with a null center, so resetting it later removes nothing.
        reset();
        center_ = std::exchange(other.center_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void ObserverToken::reset() {
    if (center_) center_->removeObserver(id_);
    center_ = nullptr;
    id_ = 0;
}

ObserverToken observeNotification(NotificationCenter& center, const QString& name,
                                  NotificationCenter::Handler handler, const void* sender) {
    return ObserverToken(center, center.addObserver(name, std::move(handler), sender));
}

} // namespace tessora
