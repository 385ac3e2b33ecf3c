/*
 * Renders an export scene into bitmaps, one area of the output picture at a time. The constructor
 * turns canvas units into output pixels once, giving each tile a placement and the extent of what
 * it paints; the drawing methods then use these to pass over tiles that miss an area. An area gets
 * its ground, the main image, then its tiles from the last index down to 0, so tile 0 ends on top.
 * Several areas can be drawn at once by worker threads that share one picture cache, while a
 * separate pool makes the tile pictures ahead of the painting.
 */
#include "export/SectionRenderer.h"

#include "export/FilePictureCache.h"
#include "export/TilePictures.h"
#include "platform/Log.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <thread>

namespace tessora {

namespace {

// Colour is multiplied by alpha before rounding, not after. Red 1 at alpha 0.5 gives lround(127.5)
// = 128 in both bytes, 0x80800000, so components up to 1 stay at or below alpha, as source-over
// needs.
quint32 premultipliedWord(const Colour& c) {
    const auto byte = [](double v) { return quint32(std::clamp(std::lround(v * 255), 0L, 255L)); };
    const double a = std::clamp(c.alpha, 0.0, 1.0);
    return byte(a) << 24 | byte(c.red * a) << 16 | byte(c.green * a) << 8 | byte(c.blue * a);
}

// An empty rectangle is ignored instead of merged: a default one sits at (0, 0) and would stretch
// the result to the picture's corner.
PixelRect united(const PixelRect& a, const PixelRect& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    const qint64 x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
}

} // namespace

struct SectionRenderer::Tile {
    TilePlacement placement;
    PixelRect extent; // everything it paints: picture, border and shadow
    bool drawn = false;
    qint64 pictureBytes = 0;
};

// A requested width below 1 means the canvas width, truncated. The scale comes from the final
// whole width, so a 1000.6 x 500 canvas gives width 1000, scale 0.9994 and height llround(499.7) =
// 500. A canvas without a positive size gives an empty frame with scale 0.
OutputFrame exportOutputFrame(SizeD canvasSize, qint32 outputWidthInPixels) {
    OutputFrame frame;
    frame.width = outputWidthInPixels >= 1 ? outputWidthInPixels
                                           : qint64(std::max(0.0, std::trunc(canvasSize.width)));
    if (!(canvasSize.width > 0) || !(canvasSize.height > 0) || frame.width < 1) return {};
    frame.scale = double(frame.width) / canvasSize.width;
    frame.height = std::llround(canvasSize.height * frame.scale);
    return frame;
}

// Sections are full squares counted from the bottom-left corner, so the overhang falls at the top
// and right. Height 1000 with side 512 gives rows at y = 488 and y = -24; whoever places a section
// must clip it.
std::vector<PixelRect> exportSections(const OutputFrame& frame, qint64 side) {
    std::vector<PixelRect> sections;
    if (frame.width < 1 || frame.height < 1 || side < 1) return sections;
    const qint64 columns = (frame.width + side - 1) / side;
    const qint64 rows = (frame.height + side - 1) / side;
    for (qint64 r = 0; r < rows; ++r)
        for (qint64 c = 0; c < columns; ++c)
            sections.push_back({c * side, frame.height - side * (r + 1), side, side});
    return sections;
}

SectionRenderer::SectionRenderer(std::shared_ptr<const ExportScene> scene, OutputFrame frame,
                                 Options options)
    : scene_(std::move(scene)), frame_(frame), options_(options),
      files_(options_.filePictures
                 ? options_.filePictures
                 : std::make_shared<FilePictureCache>(options_.filePictureCacheBytes)) {
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1. With
    // one thread there is no pool, and pool_ stays null.
    threads_ = options.threads > 0 ? options.threads
                                   : int(std::max(1u, std::thread::hardware_concurrency()));
    if (threads_ > 1) {
        pool_ = std::make_unique<QThreadPool>();
        pool_->setMaxThreadCount(threads_);
    }
    const ExportScene& s = *scene_;
    const double k = frame_.scale;
    if (options_.drawMainImage && s.mainImage && s.mainImage->hasBitmap()) {
        mainImage_ = s.mainImage->bitmap();
        mainImage_.premultiply();
    }
    shadow_.offsetX = s.drawing.shadowOffsetX * k;
    shadow_.offsetY = s.drawing.shadowOffsetY * k;
    shadow_.sigma =
        std::max(0.0, s.drawing.shadowBlurRadius * k) / 2; // a radius spans two deviations
    shadow_.colour = qPremultiply(s.shadowColour.rgba());
    borderWord_ = premultipliedWord(s.drawing.borderColor);

    tiles_.resize(s.tiles.size());
    for (size_t i = 0; i < s.tiles.size(); ++i) {
        const ExportTile& t = s.tiles[i];
        Tile& out = tiles_[i];
        const RectD inner =
            s.drawing.drawBorders ? insetRectForBorders(t.fitted, s.drawing.borderSize) : t.fitted;
        out.placement = placeTile(t.bounds, t.angle, t.fitted, inner, frame_);
        // A tile that is not drawn still keeps its placement and extent, which tileExtent and
        // renderTileAlone use.
        out.drawn = !out.placement.isEmpty() && !(s.skipEmptyLayers && !t.isNotEmpty);
        out.extent = out.placement.extent;
        if (s.drawing.drawShadow)
            out.extent = united(out.extent, shadowExtent(out.placement, shadow_));
        // The size is estimated from the bounds, since the cache is told it before the picture
        // exists: 100.4 x 50 pixels count as 100 * 50 * 4 = 20000 bytes.
        out.pictureBytes = std::llround(std::max(1.0, t.bounds.width * k)) *
                           std::llround(std::max(1.0, t.bounds.height * k)) * 4;
    }
}

SectionRenderer::~SectionRenderer() {
    // Picture tasks capture `this` and read the scene and the file cache, so they must end before
    // the members go.
    if (pool_) pool_->waitForDone();
}

bool SectionRenderer::drawArea(const PixelRect& area, ArgbBitmap& into,
                               const RenderControl& control, TilePictureCache& cache) {
    fillSection(into, options_.transparentGround ? 0u : 0xffffffffu);
    if (!mainImage_.isNull()) paintMainImage(into, area, mainImage_, frame_);

    // The tiles this area draws, from the bottom of the list to the top.
    std::vector<int> order;
    for (int t = int(tiles_.size()) - 1; t >= 0; --t)
        if (tiles_[size_t(t)].drawn && !area.intersected(tiles_[size_t(t)].extent).isEmpty())
            order.push_back(t);

    // Pictures are asked for a few tiles ahead, so that the pool makes them while the
    // area is painted in order.
    const size_t ahead = pool_ ? size_t(std::max(2, threads_)) : 1;
    // Holds the futures for order[next] up to order[requested - 1], so its front is the picture of
    // the next tile to paint.
    std::deque<std::shared_future<ArgbBitmap>> pending;
    size_t requested = 0, next = 0;
    qint64 visits = 0;
    // Visits are counted for tiles outside the area too, and reported in batches: before a wait
    // for a picture, on a stop and at the end. A finished area therefore reports tiles_.size()
    // visits in total.
    const auto flushVisits = [&] {
        if (visits > 0 && control.tilesVisited) control.tilesVisited(visits);
        visits = 0;
    };
    for (int t = int(tiles_.size()) - 1; t >= 0; --t) {
        if (control.stopRequested && control.stopRequested()) {
            flushVisits();
            return false;
        }
        ++visits;
        if (next >= order.size() || order[next] != t) continue;
        flushVisits();
        while (pending.size() < ahead && requested < order.size()) {
            const int index = order[requested++];
            pending.push_back(
                cache.request(index, tiles_[size_t(index)].pictureBytes, [this, index] {
                    return exportTilePicture(*scene_, scene_->tiles[size_t(index)], frame_.scale,
                                             files_.get());
                }));
        }
        const ArgbBitmap picture = pending.front().get();
        pending.pop_front();
        ++next;
        drawTile(size_t(t), area, into, picture);
        cache.release(t);
    }
    flushVisits();
    return true;
}

// Shadow, picture, border is the stacking order. A null picture leaves out the first two, but the
// border is still painted.
void SectionRenderer::drawTile(size_t index, const PixelRect& area, ArgbBitmap& into,
                               const ArgbBitmap& picture) {
    const ExportScene& s = *scene_;
    const TilePlacement& placement = tiles_[index].placement;
    if (!picture.isNull()) {
        if (s.drawing.drawShadow) paintTileShadow(into, area, placement, picture, shadow_);
        paintTilePicture(into, area, placement, picture);
    }
    if (s.drawing.drawBorders) paintTileBorder(into, area, placement, borderWord_);
}

PixelRect SectionRenderer::tileExtent(size_t index) const {
    if (index >= tiles_.size() || tiles_[index].placement.isEmpty()) return {};
    return tiles_[index].extent;
}

// Paints on a transparent ground without the main image, and also draws a tile that the area
// rendering skips as empty. The size must match because the painters step through rows by the
// bitmap's own width.
void SectionRenderer::renderTileAlone(size_t index, const PixelRect& area, ArgbBitmap& into) {
    if (into.width() != area.width || into.height() != area.height) {
        logMessage(QStringLiteral("renderTileAlone: the bitmap is not the area's size"));
        return;
    }
    fillSection(into, 0);
    if (index >= tiles_.size() || tiles_[index].placement.isEmpty()) return;
    drawTile(index, area, into,
             exportTilePicture(*scene_, scene_->tiles[index], frame_.scale, files_.get()));
}

bool SectionRenderer::renderArea(const PixelRect& area, ArgbBitmap& into,
                                 const RenderControl& control) {
    if (into.width() != area.width || into.height() != area.height) {
        logMessage(QStringLiteral("renderArea: the bitmap is not the area's size"));
        return true;
    }
    // A single area asks for a tile's picture at most once, so one use per tile is enough.
    TilePictureCache cache(std::vector<int>(tiles_.size(), 1), 0, pool_.get());
    return drawArea(area, into, control, cache);
}

RenderOutcome
SectionRenderer::renderAreas(const std::vector<PixelRect>& areas,
                             const std::function<void(size_t, const ArgbBitmap&)>& deliver,
                             const RenderControl& control) {
    // Counts how many areas will request and release each tile. The test must stay the same as the
    // one in drawArea, or the counts no longer match the releases.
    std::vector<int> uses(tiles_.size(), 0);
    qint64 largest = 0;
    for (const PixelRect& area : areas) {
        largest = std::max(largest, area.width * area.height * 4);
        for (size_t t = 0; t < tiles_.size(); ++t)
            if (tiles_[t].drawn && !area.intersected(tiles_[t].extent).isEmpty()) ++uses[t];
    }
    TilePictureCache cache(std::move(uses), options_.pictureCacheBytes, pool_.get());

    // Each area drawn at once holds its bitmap and, in the writers, a copy in file order.
    const qint64 perArea = std::max<qint64>(1, 2 * largest);
    // With 1024 x 1024 areas, perArea is 8 MiB; a budget of 64 MiB allows 8 workers, which 4
    // threads cut to 4. A budget below perArea still gets one worker.
    const int workers = int(std::clamp<qint64>(options_.areaBytesInFlight / perArea, 1,
                                               std::min<qint64>(threads_, qint64(areas.size()))));
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false}, failed{false};
    // Each worker takes the next free index, so deliver is called from several threads and in no
    // fixed order. The bitmap is reused for the worker's next area, so the receiver must be done
    // with it, or have copied it, on return.
    const auto work = [&] {
        ArgbBitmap bitmap;
        for (;;) {
            if (stopped.load() || (control.stopRequested && control.stopRequested())) {
                stopped.store(true);
                return;
            }
            const size_t i = next.fetch_add(1);
            if (i >= areas.size()) return;
            const PixelRect& area = areas[i];
            if (bitmap.width() != area.width || bitmap.height() != area.height)
                bitmap = ArgbBitmap::create(int(area.width), int(area.height));
            if (bitmap.isNull()) {
                failed.store(true);
                stopped.store(true);
                return;
            }
            if (!drawArea(area, bitmap, control, cache)) stopped.store(true);
            deliver(i, bitmap);
        }
    };
    // Workers block on pictures the pool makes. As pool tasks they could occupy all its threads
    // and wait forever, so they are threads of their own, with the caller as the first worker.
    std::vector<std::thread> helpers;
    for (int i = 1; i < workers; ++i)
        helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers)
        helper.join();
    // A stopped run can leave requested pictures still in the making; they must finish before the
    // figures are read and the local cache is destroyed.
    if (pool_) pool_->waitForDone();
    peakCacheBytes_ = cache.peakBytes();
    picturesMade_ = cache.made();
    // A failed bitmap allocation sets both flags, so failure is tested first.
    return failed.load()    ? RenderOutcome::Failed
           : stopped.load() ? RenderOutcome::Stopped
                            : RenderOutcome::Finished;
}

} // namespace tessora
