#include "matching/MosaicRenderer.h"

#include "canvas/TSView.h"
#include "matching/CanvasMatching.h"
#include "matching/MosaicMatcher.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkerPool.h"
#include "tiles/TSLayer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

namespace tessora {

namespace {

// Winners decoded ahead of the tile being filled; bounds memory and the work a stop
// still finishes.
constexpr std::size_t kMaxPendingTiles = 64;
constexpr int kMaxDecoders = 4;

// A fixed set of threads running queued jobs; queued jobs still run at destruction.
class DecodePool {
public:
    explicit DecodePool(int threads) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { loop(); });
    }
    ~DecodePool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quitting_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    std::future<std::optional<ImageObject>>
    submit(std::function<std::optional<ImageObject>()> job) {
        std::packaged_task<std::optional<ImageObject>()> task(std::move(job));
        std::future<std::optional<ImageObject>> result = task.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(task));
        }
        wake_.notify_one();
        return result;
    }

private:
    void loop() {
        for (;;) {
            std::packaged_task<std::optional<ImageObject>()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return quitting_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                task = std::move(jobs_.front());
                jobs_.pop_front();
            }
            task();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<std::optional<ImageObject>()>> jobs_;
    bool quitting_ = false;
};

// Fills the matched tiles on the main thread in the order they were added, while their
// pictures are decoded in parallel.
class TileFiller {
public:
    TileFiller(std::optional<ImageObject> background, SizeD canvasSize, int decoders)
        : background_(std::move(background)), canvasSize_(canvasSize), decoders_(decoders),
          thread_([this] { loop(); }) {}
    ~TileFiller() { finish(); }

    // Waits while too many tiles are pending. `tile` is the tile as the render took it on
    // the main thread: the live tile is read by nothing but the main thread.
    void add(LayerPtr layer, const MatchTile& tile, std::shared_ptr<KVPicLibRec> record,
             const TileMatch& match) {
        Pending pending{layer, tile, record, match, {}};
        const RectD bounds = tile.bounds;
        pending.picture = decoders_.submit(
            [bounds, record] { return libraryPictureForTile(bounds, *record, true); });
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return pending_.size() < kMaxPendingTiles; });
        pending_.push_back(std::move(pending));
        ready_.notify_one();
    }

    // Waits until every tile added has been filled.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (finished_) return;
            finished_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }

    // The application is quitting: hand-overs to the main thread no longer run.
    bool quitting() const { return quitting_.load(); }

private:
    struct Pending {
        LayerPtr layer;
        MatchTile tile;
        std::shared_ptr<KVPicLibRec> record;
        TileMatch match;
        std::future<std::optional<ImageObject>> picture;
    };

    void loop() {
        for (;;) {
            Pending pending;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return finished_ || !pending_.empty(); });
                if (pending_.empty()) return;
                pending = std::move(pending_.front());
                pending_.pop_front();
            }
            room_.notify_one();
            fill(pending);
        }
    }

    void fill(Pending& pending) {
        const std::optional<ImageObject> picture = pending.picture.get();
        // A picture that can not be read leaves the tile as it was (logged by the loader);
        // the match still counts for the repeat and distance rules, so the result does
        // not depend on the files.
        if (!picture || quitting_.load()) return;
        // Everything computed here, from the tile as the render took it (the background
        // mean at the angle the tile had before it is turned, as a single load would);
        // the tile then changes in one hand-over, so no redraw sees half of it.
        const KVPicLibRec& record = *pending.record;
        const TilePicture prepared = makeTilePicture(
            picture, RectD::fromQRectF(record.picRect()), SizeD::fromQSizeF(record.picSize()),
            record.picName().value_or(QString()), background_,
            TilePlace{pending.tile.bounds, pending.tile.angle, canvasSize_});
        TSLayer& layer = *pending.layer;
        const TileMatch match = pending.match;
        if (!runOnMainSync([&] {
                layer.applyPicture(prepared);
                layer.setImageLibRecNo(match.record);
                layer.setAngle(match.angle);
                layer.setKoravelScore(match.score);
            }))
            quitting_.store(true);
    }

    std::optional<ImageObject> background_;
    SizeD canvasSize_;
    DecodePool decoders_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<Pending> pending_;
    bool finished_ = false;
    std::atomic<bool> quitting_{false};
    std::thread thread_;
};

} // namespace

MatchingSnapshot matchingSnapshotOf(const TSView& view) {
    return {view.matchingSettings(), view.defaultSize(), view.scanSampleW(), view.scanSampleH()};
}

MosaicRenderer::MosaicRenderer(TSView& view, int participants)
    : view_(view), participants_(participants), alive_(std::make_shared<TSView*>(&view)) {}

MosaicRenderer::~MosaicRenderer() {
    if (isRendering()) view_.setStopRendering(true);
    waitUntilFinished();
    alive_.reset();
}

void MosaicRenderer::waitUntilFinished() {
    joinServingMainQueue(worker_, [this] { return !isRendering(); });
}

void MosaicRenderer::renderAllLayersWithRotation() {
    NotificationCenter& centre = view_.notificationCenter();
    if (!view_.libraryData()) {
        centre.postNotification(QStringLiteral("WeLoadedLibrary"), {}, &view_);
        view_.listener().showAlert(
            QStringLiteral("Koravel library is not open"),
            QStringLiteral("Please create new Koravel or open existed Koravel library.\n\nYou "
                           "need Koravel library to render Tessora mosaic."));
        return;
    }
    if (view_.layers().empty()) {
        view_.listener().showAlert(
            QStringLiteral("There are no layers to render"),
            QStringLiteral("Please add some layers to project.\n\nIn course of the rendering "
                           "procedure the program inserts images into layers. Currently there "
                           "are no layers to insert pictures. Please use Add Layers button or "
                           "the same option at Layers menu."));
        return;
    }
    if (isRendering()) {
        logMessage(QStringLiteral("renderAllLayersWithRotation: a render is already running"));
        return;
    }
    if (worker_.joinable()) worker_.join();
    centre.postNotification(QStringLiteral("ProjectWasCanged"), {}, &view_);
    // Cleared here, before the worker exists, so that a Stop pressed at once is kept.
    view_.setStopRendering(false);
    running_.store(true);
    worker_ = std::thread([this] {
        renderAllLayersWithRotation_thread();
        wakeMainQueue(); // a main thread waiting for the end joins at once
    });
}

void MosaicRenderer::renderAllLayersWithRotation_thread() {
    running_.store(true);
    NotificationCenter& centre = view_.notificationCenter();
    const auto post = [&](const char* name, const QVariant& object = {}) {
        centre.postNotification(QString::fromLatin1(name), object, &view_);
    };
    post("ProcedureProgressStarted");

    // Everything the render reads from the canvas, once, on the main thread.
    std::optional<ImageObject> mainImage;
    MatchingSnapshot settings;
    LayerList layers;
    std::vector<MatchTile> tiles;
    std::shared_ptr<LibraryData> library;
    const bool taken = runOnMainSync([&] {
        mainImage = view_.image();
        settings = matchingSnapshotOf(view_);
        layers = view_.layers();
        tiles.reserve(layers.size());
        for (const LayerPtr& layer : layers)
            tiles.push_back(MatchTile::of(*layer));
        library = view_.libraryData();
    });

    if (taken) {
        WorkerPool pool(participants_);
        // Never more decoders than matching threads, so one thread means one of each.
        int decoders = std::clamp(int(std::thread::hardware_concurrency()) / 4, 1, kMaxDecoders);
        if (participants_ > 0) decoders = std::min(decoders, participants_);
        TileFiller filler(mainImage, settings.canvasSize, decoders);
        const std::shared_ptr<LibraryData> records =
            library ? library : std::make_shared<LibraryData>();
        MosaicMatcher matcher(settings, records, mainImage, std::move(tiles), pool);
        matcher.setStop([this] { return view_.stopRendering(); });
        const std::size_t count = matcher.tileCount();
        for (std::size_t i = 0; i < count; ++i) {
            if (view_.stopRendering() || filler.quitting()) break;
            post("ProcedureProgressPercent", QVariant(float(i) / float(count)));
            const std::optional<TileMatch> match = matcher.matchNextTile();
            if (match)
                filler.add(layers[i], matcher.tile(i), (*records)[std::size_t(match->record)],
                           *match);
        }
        filler.finish();
    }

    post("ProcedureProgressStopped");
    std::weak_ptr<TSView*> alive = alive_;
    runOnMainAsync([alive] {
        if (const std::shared_ptr<TSView*> view = alive.lock())
            (*view)->listener().setNeedsDisplay();
    });
    post("ProcedureRenderingEnd");
    post("ProjectWasCanged");
    running_.store(false);
}

} // namespace tessora
