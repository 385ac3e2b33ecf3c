#pragma once

#include "pictures/LibraryPictures.h"
#include "tiles/LayerGeometry.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <unordered_map>

namespace tessora {

// The pictures an export cuts from picture files, shared by every tile that shows the
// same rectangle of the same file at the same output size: a mosaic of thousands of tiles
// over a few hundred library pictures decodes each file once instead of once per tile.
//
// What a cut depends on is its key: the file, the rectangle and the shown size it refers
// to (which carry the picture's orientation), and the output size. The file is decoded
// once per key: a second thread asking while the first one decodes waits for that
// result. Decoded pictures are kept within a byte budget, the least recently used one
// dropped first; one larger than the budget is handed to those waiting and not kept.
// Safe on any thread.
class FilePictureCache {
public:
    // Compared exactly (QRectF's own comparison is fuzzy): a cut is shared only by
    // requests that would make the same pixels.
    struct Key {
        QString path;
        RectD rect; // the source rectangle
        SizeD shownSize;
        qint32 width = 0;
        qint32 height = 0;
        bool operator==(const Key&) const = default;
    };
    using Maker = std::function<LayerFileCut()>;

    static constexpr qint64 kDefaultBudget = qint64(256) << 20;

    explicit FilePictureCache(qint64 byteBudget = kDefaultBudget);
    FilePictureCache(const FilePictureCache&) = delete;
    FilePictureCache& operator=(const FilePictureCache&) = delete;

    // The cut for `key`: kept, being made by another thread (waited for), or made here by
    // `make`, which runs without the cache's lock. A key that equals nothing (a NaN in
    // it) is made every time and never kept.
    LayerFileCut cut(const Key& key, const Maker& make);

    // Cuts made (files decoded), cuts served without making, and the most bytes of
    // pictures kept at once.
    int made() const { return made_.load(); }
    int served() const { return served_.load(); }
    qint64 peakBytes() const { return peakBytes_.load(); }

private:
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    struct Entry {
        std::shared_future<LayerFileCut> cut;
        bool ready = false;
        qint64 bytes = 0;
        std::list<const Key*>::iterator recent; // in recent_ once ready
    };
    void keep(const Key& key, const LayerFileCut& cut);

    mutable std::mutex mutex_;
    std::unordered_map<Key, Entry, KeyHash> entries_;
    std::list<const Key*> recent_; // ready entries, the most recently used first
    qint64 budget_;
    qint64 keptBytes_ = 0;
    // Changed under the lock, read without it.
    std::atomic<qint64> peakBytes_{0};
    std::atomic<int> made_{0};
    std::atomic<int> served_{0};
};

} // namespace tessora
