#pragma once

#include "export/ExportScene.h"
#include "pictures/ArgbBitmap.h"

#include <QtGlobal>

#include <functional>
#include <future>
#include <mutex>
#include <unordered_map>
#include <vector>

class QThreadPool;

namespace tessora {

class FilePictureCache;

// The picture a tile shows in an export at `scale` output pixels per canvas unit: its
// picture loaded at output size (or its own picture when that cannot be had), blended
// with the main image and colour-corrected as the scene says, premultiplied. A picture
// far larger than its place is reduced to it first, so that painting samples it finely.
// Null when the tile draws no picture (no picture at all, or blending without a main
// image). Safe on any thread; the same tile always gives the same pixels, whether the
// cut from its file comes from `files` (shared with other tiles) or is made for it alone.
ArgbBitmap exportTilePicture(const ExportScene& scene, const ExportTile& tile, double scale,
                             FilePictureCache* files = nullptr);

// The prepared pictures of one export, made on a pool and kept, within a memory budget,
// for tiles that more than one section needs, so that a tile larger than a section is
// loaded once and not once per section. Each section asks for the pictures it draws and
// says when it is done with each; a picture is dropped after its last section.
class TilePictureCache {
public:
    using Maker = std::function<ArgbBitmap()>;

    // `uses`: how many sections will ask for each tile. `pool`: where pictures are made;
    // null makes them on the asking thread.
    TilePictureCache(std::vector<int> uses, qint64 byteBudget, QThreadPool* pool);
    ~TilePictureCache();
    TilePictureCache(const TilePictureCache&) = delete;
    TilePictureCache& operator=(const TilePictureCache&) = delete;

    // The picture of tile `index`, made by `make` unless it is kept or being made.
    // `bytes` is what it will hold, for the budget.
    std::shared_future<ArgbBitmap> request(int index, qint64 bytes, const Maker& make);
    // One section is done with tile `index`.
    void release(int index);

    // The most bytes kept at once, and the number of pictures made.
    qint64 peakBytes() const;
    int made() const;

private:
    struct Entry {
        std::shared_future<ArgbBitmap> picture;
        qint64 bytes = 0;
    };
    std::shared_future<ArgbBitmap> start(const Maker& make);

    mutable std::mutex mutex_;
    std::vector<int> remaining_;
    std::unordered_map<int, Entry> kept_;
    qint64 budget_;
    qint64 keptBytes_ = 0;
    qint64 peakBytes_ = 0;
    int made_ = 0;
    QThreadPool* pool_;
};

} // namespace tessora
