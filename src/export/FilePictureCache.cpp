/*
 * Shares cut pictures between threads, making each one outside the lock. cut() enters a future in
 * entries_ before the work begins, so that later requests for the key wait on it; keep() then
 * charges the result to the byte budget and evicts from the old end of recent_. An entry joins
 * recent_ only once it is ready, so one still being made can not be evicted.
 */
#include "export/FilePictureCache.h"

#include <QHash>

#include <exception>

namespace tessora {

namespace {

qint64 bytesOf(const LayerFileCut& cut) {
    return cut.picture && cut.picture->hasBitmap() ? qint64(cut.picture->bitmap().byteCount()) : 0;
}

} // namespace

size_t FilePictureCache::KeyHash::operator()(const Key& key) const {
    size_t seed = qHash(key.path);
    const RectD& r = key.rect;
    for (double v : {r.x, r.y, r.width, r.height, key.shownSize.width, key.shownSize.height})
        seed = qHashMulti(seed, v == 0 ? 0.0 : v); // -0 and 0 are the same key
    return qHashMulti(seed, key.width, key.height);
}

FilePictureCache::FilePictureCache(qint64 byteBudget) : budget_(byteBudget) {}

// `make` must not ask for the same key again, or it would wait for its own result.
LayerFileCut FilePictureCache::cut(const Key& key, const Maker& make) {
    std::unique_lock lock(mutex_);
    if (!(key == key)) {
        ++made_;
        lock.unlock();
        return make();
    }
    const auto [at, inserted] = entries_.try_emplace(key);
    if (!inserted) {
        ++served_;
        Entry& entry = at->second;
        if (entry.ready) recent_.splice(recent_.begin(), recent_, entry.recent);
        // The future is copied because the entry may be evicted or erased as soon as the lock is
        // released.
        const std::shared_future<LayerFileCut> pending = entry.cut;
        lock.unlock();
        return pending.get();
    }
    // Entered before it is made, so that a thread asking meanwhile waits for this cut
    // instead of decoding the file a second time.
    ++made_;
    std::promise<LayerFileCut> promise;
    at->second.cut = promise.get_future().share();
    lock.unlock();

    LayerFileCut result;
    try {
        result = make();
    } catch (...) {
        {
            // The entry goes before the exception is published: those already waiting receive it,
            // while a later request tries afresh.
            std::lock_guard relock(mutex_);
            entries_.erase(key);
        }
        promise.set_exception(std::current_exception());
        throw;
    }
    keep(key, result);
    promise.set_value(result);
    return result;
}

void FilePictureCache::keep(const Key& key, const LayerFileCut& cut) {
    std::lock_guard lock(mutex_);
    const auto at = entries_.find(key);
    if (at == entries_.end()) return;
    Entry& entry = at->second;
    entry.bytes = bytesOf(cut);
    if (entry.bytes > budget_) { // kept, it would push out everything else
        entries_.erase(at);
        return;
    }
    entry.ready = true;
    keptBytes_ += entry.bytes;
    // The list points at the key inside the map's node, which stays put when the map rehashes.
    recent_.push_front(&at->first);
    entry.recent = recent_.begin();
    // The new entry is at the front and fits the budget alone, so the loop ends before reaching
    // it. With a budget of 100, 90 kept and 30 added, dropping an oldest entry of 40 leaves 80.
    while (keptBytes_ > budget_ && !recent_.empty()) {
        const auto victim = entries_.find(*recent_.back());
        recent_.pop_back();
        keptBytes_ -= victim->second.bytes;
        entries_.erase(victim);
    }
    peakBytes_.store(std::max(peakBytes_.load(), keptBytes_));
}

} // namespace tessora
