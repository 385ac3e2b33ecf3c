/*
 * Makes the picture of one export tile and shares finished pictures between the areas that need
 * them. exportTilePicture loads a picture for the tile's output size, then blends, corrects the
 * colour and reduces it, in that order. TilePictureCache hands out shared futures by tile index,
 * so a caller can hold a picture that is still being made. It keeps a picture only while further
 * uses are expected and the byte budget allows, and the caller's release() calls count those uses
 * down.
 */
#include "export/TilePictures.h"

#include "export/FilePictureCache.h"
#include "pictures/ColourCorrection.h"
#include "pictures/LibraryPictures.h"
#include "pictures/PictureScaling.h"
#include "pictures/Scaling.h"
#include "tiles/TileTarget.h"
#include "tiles/YUpPainting.h"

#include <QPainter>
#include <QThreadPool>

#include <cmath>
#include <memory>

namespace tessora {

namespace {

// The main image's part under the tile, turned back upright, drawn over the picture at
// `fraction` with the source-atop operation (the picture keeps its alpha): where the
// picture is opaque (1 - b) picture + b main image, as the canvas's preview blends.
void blendWithMainImage(ArgbBitmap& picture, const ImageObject& mainImage, SizeD canvasSize,
                        const ExportTile& tile, double fraction) {
    const ArgbBitmap piece =
        tileBackgroundPiece(mainImage, canvasSize, tile.bounds, tile.angle, picture.width(),
                            picture.height(), QStringLiteral("exportTilePicture"));
    // Without a piece the picture stays unblended.
    if (piece.isNull()) return;
    QPainter painter;
    beginYUpPainting(painter, picture);
    drawImageYUp(painter, piece, RectD{0, 0, double(picture.width()), double(picture.height())},
                 std::nullopt, 0, {}, QPainter::CompositionMode_SourceAtop, fraction);
}

// The tile's picture for a w x h place, as loadLayerPictureAtSize makes it, with the
// file's part taken from `files` when there is one.
std::optional<ImageObject> loadTilePicture(const ExportTile& tile, qint32 w, qint32 h,
                                           FilePictureCache* files) {
    if (!files || layerPictureServesAtSize(tile.picture, w, h))
        return loadLayerPictureAtSize(tile.picture, tile.imageName, tile.imageSourceRect.toQRectF(),
                                      tile.imageSourceSize.toQSizeF(), w, h);
    const RectD& r = tile.imageSourceRect;
    // Tiles share a cut only when file, source rectangle, source size and output size all agree.
    const FilePictureCache::Key key{tile.imageName, r, tile.imageSourceSize, w, h};
    LayerFileCut cut = files->cut(key, [&] {
        LayerFileCut made = loadLayerFileCutAtSize(tile.imageName, r.toQRectF(),
                                                   tile.imageSourceSize.toQSizeF(), w, h);
        // Premultiplied once for every tile that shares it.
        if (made.picture && made.picture->hasBitmap()) made.picture->bitmap().premultiply();
        return made;
    });
    // Otherwise the cut says to use the picture stored in the tile, which is scaled here for this
    // tile and not taken from the cache.
    if (!cut.storedPictureServes) return std::move(cut.picture);
    if (!tile.picture || !tile.picture->hasBitmap()) return std::nullopt;
    return scaleImageToSizeNormalized(*tile.picture, w, h);
}

} // namespace

ArgbBitmap exportTilePicture(const ExportScene& scene, const ExportTile& tile, double scale,
                             FilePictureCache* files) {
    const long w = std::lround(tile.bounds.width * scale);
    const long h = std::lround(tile.bounds.height * scale);
    std::optional<ImageObject> loaded;
    // A side that rounds to 0, or exceeds the int range, skips loading. The tile's stored picture
    // is then used at its own size, as it is when loading gives nothing.
    if (w >= 1 && h >= 1 && w <= INT_MAX && h <= INT_MAX)
        loaded = loadTilePicture(tile, qint32(w), qint32(h), files);
    if (!loaded) loaded = tile.picture;
    if (!loaded || !loaded->hasBitmap()) return {};
    ArgbBitmap picture = loaded->bitmap();
    picture.premultiply();

    if (scene.drawing.useBlending) {
        // Blending without a main image gives an empty picture, not an unblended one.
        if (!scene.mainImage || !scene.mainImage->hasBitmap()) return {};
        picture.bits(); // own pixels before painting on them
        blendWithMainImage(picture, *scene.mainImage, scene.canvasSize, tile,
                           std::clamp(scene.drawing.blendingPercent, 0.0, 1.0));
    }
    if (scene.drawing.useCorrection && tile.meanColour && tile.backgroundMeanColour)
        correctBitmapColour(picture, *tile.backgroundMeanColour, *tile.meanColour,
                            float(scene.drawing.correctionPercent));

    const double fw = tile.fitted.width * scale, fh = tile.fitted.height * scale;
    // Reduces only a picture more than about twice its fitted size. With a fitted width of 100 at
    // scale 0.5 the limit is 102, so a 120-pixel picture is reduced to 50 and a 100-pixel one
    // stays. Exceeding it on one side rescales both.
    if (picture.width() > 2 * fw + 2 || picture.height() > 2 * fh + 2) {
        ArgbBitmap reduced = scaleArgbBitmap(picture, int(std::max(1.0, std::round(fw))),
                                             int(std::max(1.0, std::round(fh))));
        if (!reduced.isNull()) picture = reduced;
    }
    return picture;
}

TilePictureCache::TilePictureCache(std::vector<int> uses, qint64 byteBudget, QThreadPool* pool)
    : remaining_(std::move(uses)), budget_(byteBudget), pool_(pool) {}

// Waits for everything on the pool, so no maker is still running once the cache is gone.
TilePictureCache::~TilePictureCache() {
    if (pool_) pool_->waitForDone();
}

// The task sits behind a shared_ptr because a packaged_task can't be copied, while the pool's
// function object must be copyable. Without a pool it runs right here and the future is ready on
// return.
std::shared_future<ArgbBitmap> TilePictureCache::start(const Maker& make) {
    auto task = std::make_shared<std::packaged_task<ArgbBitmap()>>(make);
    std::shared_future<ArgbBitmap> result = task->get_future().share();
    if (pool_)
        pool_->start([task] { (*task)(); });
    else
        (*task)();
    return result;
}

std::shared_future<ArgbBitmap> TilePictureCache::request(int index, qint64 bytes,
                                                         const Maker& make) {
    std::unique_lock lock(mutex_);
    if (auto it = kept_.find(index); it != kept_.end()) return it->second.picture;
    ++made_;
    // Worth keeping only if more than one use is left and the bytes fit: with a budget of 100 and
    // 80 kept, a picture of 30 is made for this caller alone. Such a picture is made again, and
    // counted again, at the next request.
    const bool keep = index >= 0 && size_t(index) < remaining_.size() &&
                      remaining_[size_t(index)] > 1 && keptBytes_ + bytes <= budget_;
    if (!keep) {
        // Without a pool start() makes the picture in this thread, which would block every other
        // caller if the lock were still held.
        lock.unlock();
        return start(make);
    }
    // Kept before it is made, so that a second section asking meanwhile waits for this
    // one instead of making its own.
    Entry& entry = kept_[index];
    entry.bytes = bytes;
    keptBytes_ += bytes;
    peakBytes_ = std::max(peakBytes_, keptBytes_);
    if (pool_) {
        entry.picture = start(make);
        return entry.picture;
    }
    // Made here: the lock is not held while making.
    std::promise<ArgbBitmap> promise;
    entry.picture = promise.get_future().share();
    // Copied out before unlocking, because a release() from another thread may erase the entry
    // while the picture is being made.
    std::shared_future<ArgbBitmap> result = entry.picture;
    lock.unlock();
    promise.set_value(make());
    return result;
}

void TilePictureCache::release(int index) {
    std::lock_guard lock(mutex_);
    if (index < 0 || size_t(index) >= remaining_.size()) return;
    // At the last use the entry goes and its bytes return to the budget. Callers still holding the
    // future keep the picture alive.
    if (--remaining_[size_t(index)] > 0) return;
    if (auto it = kept_.find(index); it != kept_.end()) {
        keptBytes_ -= it->second.bytes;
        kept_.erase(it);
    }
}

qint64 TilePictureCache::peakBytes() const {
    std::lock_guard lock(mutex_);
    return peakBytes_;
}

int TilePictureCache::made() const {
    std::lock_guard lock(mutex_);
    return made_;
}

} // namespace tessora
