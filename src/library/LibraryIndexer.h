#pragma once

#include "library/KVIPhotoFileRec.h"
#include "library/LibraryFile.h"
#include "pictures/ImageObject.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessora {

// The builder's settings one build reads, once.
struct LibraryIndexSettings {
    qint32 newRatioX = 1; // tile aspect
    qint32 newRatioY = 1;
    qint32 newSamplingX = 6; // signature grid
    qint32 newSamplingY = 6;
    qint32 newThumbSize = 42;  // thumbnail width; 36 when below 1
    qint32 newThumbLayout = 4; // which part of the picture the thumbnail shows
    float marginPcnt = 0;

    qint32 thumbnailWidth() const { return newThumbSize < 1 ? 36 : newThumbSize; }
};

// What a build tells the sheet while it runs. Each call is handed to the main thread
// (asynchronously) and the calls arrive in file order, whatever the number of threads.
struct LibraryIndexCallbacks {
    // Before file i of N: the progress indicator to i x 100 / N.
    std::function<void(double percent)> progress;
    // After every fifth file (i + 1 a multiple of 5): that file's thumbnail (nothing when
    // it gave none), the counter "%d / %d" with i + 1 and N, and (i + 1) x 100 / N.
    std::function<void(const std::optional<ImageObject>& thumbnail, const QString& counter,
                       double percent)>
        preview;
};

// The picture memory that may be decoded at the same time by one build, in bytes. A
// picture that needs more than the whole budget is decoded alone.
inline constexpr std::uint64_t kIndexingMemoryBudget = std::uint64_t(1) << 30;

// Admits work by its memory cost: an acquisition waits while others hold so much that
// it would take the total over the budget. A cost over the budget counts as the whole
// budget, so it runs alone and never waits forever.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t budget) : budget_(budget < 1 ? 1 : budget) {}
    // Returns the cost taken, to hand back to release().
    std::uint64_t acquire(std::uint64_t cost);
    void release(std::uint64_t taken);
    std::uint64_t inUse() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::uint64_t budget_;
    std::uint64_t inUse_ = 0;
};

// Runs `work` on `threads` threads at once (0: one per hardware thread; never more than
// `items`), the calling thread one of them, and returns when every one has returned.
// `work` claims its items itself, from a shared counter.
void runWorkOnThreads(int threads, std::size_t items, const std::function<void()>& work);

// About how many bytes decoding the picture file for a small place takes, from its
// header: a JPEG is reduced while it is decoded, other pictures are decoded whole.
std::uint64_t estimatedDecodeBytes(const QString& path);

// One file indexed: its library thumbnail, its full size and the rectangle the
// thumbnail shows, made into a record (with the larger path of an album picture).
// Nothing when the file gives no thumbnail. `thumbnail` receives the thumbnail when
// asked for. Any thread.
std::shared_ptr<KVPicLibRec> indexPictureFile(const KVIPhotoFileRec& file,
                                              const LibraryIndexSettings& settings,
                                              std::optional<ImageObject>* thumbnail = nullptr);

struct LibraryIndexResult {
    // The records of the files that gave a thumbnail, in file order.
    LibraryData records;
    // The files looked at: all of them, or those before the stop.
    std::size_t filesIndexed = 0;
    bool stopped = false;
};

// Indexes the files into records on `threads` threads (0: one per hardware thread).
// Threads claim the next file from a shared counter and fill its slot; the records are
// then taken in file order, so the library is the same, byte for byte, for any number
// of threads. Files are decoded at the same time only as far as `memoryBudget` allows.
// `stopMakingFlag` is polled before each file: once it is set no file is started, the
// files being indexed are finished, and the result is marked stopped. Returns when
// every thread is done; the callbacks may still be queued on the main thread then.
LibraryIndexResult scanPicsFromArray(const std::vector<KVIPhotoFileRec>& files,
                                     const LibraryIndexSettings& settings,
                                     const std::atomic<bool>& stopMakingFlag,
                                     const LibraryIndexCallbacks& callbacks = {}, int threads = 0,
                                     std::uint64_t memoryBudget = kIndexingMemoryBudget);

} // namespace tessora
