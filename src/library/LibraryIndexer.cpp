/*
 * Turns a list of picture files into library records on several threads, with a result that does
 * not depend on how the threads were scheduled. Each thread claims an index from a shared counter,
 * waits until the memory budget admits the estimated decoding cost, indexes the file and stores
 * the outcome in the slot of that index. Progress and previews go to the main thread under one
 * mutex, held back until all earlier files are done. After the threads have returned, the filled
 * slots are gathered in file order.
 */
#include "library/LibraryIndexer.h"

#include "pictures/LibraryPictures.h"
#include "pictures/PictureIO.h"
#include "platform/MainQueue.h"
#include "platform/WorkerPool.h"

#include <QFileInfo>

#include <algorithm>
#include <thread>

namespace tessora {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

} // namespace

std::uint64_t MemoryBudget::acquire(std::uint64_t cost) {
    // With a budget of 1024 MiB, a cost of 1500 MiB becomes 1024 and is admitted only when nothing
    // else is in use. The lower bound of 1 makes even a zero cost count.
    const std::uint64_t taken = std::clamp<std::uint64_t>(cost, 1, budget_);
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return inUse_ == 0 || inUse_ + taken <= budget_; });
    inUse_ += taken;
    return taken;
}

void MemoryBudget::release(std::uint64_t taken) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inUse_ -= std::min(taken, inUse_);
    }
    // Waiters ask for different amounts, so all are woken: a single wake-up could reach one that
    // still does not fit while a smaller one would.
    room_.notify_all();
}

std::uint64_t MemoryBudget::inUse() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inUse_;
}

void runWorkOnThreads(int threads, std::size_t items, const std::function<void()>& work) {
    // hardware_concurrency() may return 0 when the number is unknown, hence the floor of 1.
    if (threads <= 0) threads = int(std::max(1u, std::thread::hardware_concurrency()));
    // Eight threads for 3 items become 3. With no items one participant remains, and `work` must
    // then find for itself that there is nothing to claim.
    WorkerPool pool(
        int(std::min<std::size_t>(std::size_t(threads), std::max<std::size_t>(items, 1))));
    pool.run(pool.participants(), [&](int) { work(); });
}

std::uint64_t estimatedDecodeBytes(const QString& path) {
    // Read as the decoders read it: only a regular file of a kind we decode, never
    // blocking on a FIFO.
    const std::optional<PictureHeader> header = readPictureHeader(path);
    // No readable header means little or nothing to decode, but the file still passes through the
    // budget at the base cost.
    if (!header) return kMiB;
    std::uint64_t bytes = kMiB;
    if (header->size.isValid() && !header->size.isEmpty()) {
        // A 4000 x 3000 picture has 12,000,000 pixels: as a JPEG it adds 48,000,000 / 64 x 3 =
        // 2,250,000 bytes to the base, as any other kind 96,000,000. The sides are widened first
        // so that the product is computed in 64 bits.
        const std::uint64_t pixels =
            std::uint64_t(header->size.width()) * std::uint64_t(header->size.height());
        // A JPEG is decoded at down to an eighth of each side; anything else whole,
        // then converted once more before it is scaled.
        bytes += header->kind == PictureKind::Jpeg ? pixels * 4 / 64 * 3 : pixels * 4 * 2;
    } else {
        // No size from the header alone (JPEG 2000): judge by the compressed size.
        bytes += std::uint64_t(std::max<qint64>(0, QFileInfo(path).size())) * 16;
    }
    return bytes;
}

std::shared_ptr<KVPicLibRec> indexPictureFile(const KVIPhotoFileRec& file,
                                              const LibraryIndexSettings& settings,
                                              std::optional<ImageObject>* thumbnail) {
    qint32 width = -1;
    qint32 height = -1;
    std::optional<ImageObject> made = makeLibraryThumbnail(
        file.imagePath(), settings.newRatioX, settings.newRatioY, settings.thumbnailWidth(),
        settings.newThumbLayout, settings.marginPcnt, width, height);
    // Copied before the null test, so the caller's image is also cleared when the file gives none.
    if (thumbnail) *thumbnail = made;
    if (!made) return nullptr;
    // Has to follow makeLibraryThumbnail, which fills in width and height; until then both are -1.
    const QRectF shown =
        libraryThumbnailSourceRect(settings.newRatioX, settings.newRatioY, settings.newThumbLayout,
                                   width, height, settings.marginPcnt);
    auto record = std::make_shared<KVPicLibRec>();
    // The signature and mean colour are computed from the thumbnail, while the size stored is that
    // of the full picture.
    if (!record->setAllFieldsPic(*made, file.imagePath(), QSizeF(width, height), shown,
                                 settings.newSamplingX, settings.newSamplingY))
        return nullptr;
    if (file.largerImagePath()) record->setLargerImagePath(file.largerImagePath());
    return record;
}

LibraryIndexResult scanPicsFromArray(const std::vector<KVIPhotoFileRec>& files,
                                     const LibraryIndexSettings& settings,
                                     const std::atomic<bool>& stopMakingFlag,
                                     const LibraryIndexCallbacks& callbacks, int threads,
                                     std::uint64_t memoryBudget) {
    const std::size_t count = files.size();
    std::vector<std::shared_ptr<KVPicLibRec>> slots(count);
    std::vector<std::optional<ImageObject>> previews(count);
    std::vector<char> done(count, 0);
    std::atomic<std::size_t> next{0};
    std::mutex reportMutex;
    std::size_t reported = 0; // files 0 .. reported - 1 are done and reported
    MemoryBudget budget(memoryBudget);

    // Reports the files done in an unbroken run from the start, in file order, as a
    // single thread would. Called with reportMutex held: the hand-overs are queued in
    // that same order.
    const auto reportDone = [&] {
        // If files 0, 1 and 3 are done, this stops at 2; when file 2 finishes, its thread reports
        // both 2 and 3.
        while (reported < count && done[reported]) {
            const std::size_t i = reported++;
            const double n = double(count);
            if (callbacks.progress)
                runOnMainAsync([progress = callbacks.progress, percent = double(i) * 100.0 / n] {
                    progress(percent);
                });
            if ((i + 1) % 5 == 0) {
                if (callbacks.preview)
                    runOnMainAsync([preview = callbacks.preview, thumb = std::move(previews[i]),
                                    counter = QStringLiteral("%1 / %2").arg(i + 1).arg(count),
                                    percent = double(i + 1) * 100.0 / n] {
                        preview(thumb, counter, percent);
                    });
                // A moved-from optional still counts as holding a value, so it is emptied
                // explicitly.
                previews[i].reset();
            }
        }
    };

    const auto work = [&] {
        for (;;) {
            // Tested before the claim, never between claim and indexing: a number claimed but not
            // indexed would be counted in filesIndexed.
            if (stopMakingFlag.load()) return;
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            const KVIPhotoFileRec& file = files[i];
            const std::uint64_t taken = budget.acquire(estimatedDecodeBytes(file.imagePath()));
            std::optional<ImageObject> thumbnail;
            const bool wantsPreview = (i + 1) % 5 == 0 && callbacks.preview;
            std::shared_ptr<KVPicLibRec> record =
                indexPictureFile(file, settings, wantsPreview ? &thumbnail : nullptr);
            // Given back before the report lock is taken, so a waiting decode need not wait for
            // the reporting too.
            budget.release(taken);
            std::lock_guard<std::mutex> lock(reportMutex);
            slots[i] = std::move(record);
            previews[i] = std::move(thumbnail);
            done[i] = 1;
            reportDone();
        }
    };

    runWorkOnThreads(threads, count, work);

    // Claimed files are always finished, so the files looked at are exactly 0 .. n - 1.
    LibraryIndexResult result;
    // Each thread that runs out of files claims one number past the end: 4 threads on 10 files can
    // leave the counter at 14.
    result.filesIndexed = std::min(next.load(), count);
    result.stopped = result.filesIndexed < count || stopMakingFlag.load();
    // Slots of files that gave no record are null and skipped, so a record's index can be lower
    // than its file's.
    for (std::size_t i = 0; i < result.filesIndexed; ++i)
        if (slots[i]) result.records.push_back(std::move(slots[i]));
    return result;
}

} // namespace tessora
