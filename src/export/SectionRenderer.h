#pragma once

#include "export/ExportScene.h"
#include "export/SectionPainting.h"
#include "pictures/ArgbBitmap.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class QThreadPool;

namespace tessora {

class FilePictureCache;
class TilePictureCache;

// The output frame of an export `outputWidthInPixels` wide (below 1: the canvas width,
// truncated): scale = W / canvas width and H = canvas height x scale, rounded. W or H
// below 1 for a canvas without area.
OutputFrame exportOutputFrame(SizeD canvasSize, qint32 outputWidthInPixels);

// Sections of `side` pixels covering a W x H picture from its bottom-left corner: rows of
// sections from the bottom of the picture up, columns from the left, so the top row and
// the right column may reach beyond the picture. The first is the bottom-left one.
std::vector<PixelRect> exportSections(const OutputFrame& frame, qint64 side);

// How a render of several areas ended.
enum class RenderOutcome { Finished, Stopped, Failed };

// What a running render asks and tells: `stopRequested` is polled before every tile and
// before every section; `tilesVisited` counts the tiles a section went through (drawn or
// not), from any thread. Either may be empty.
struct RenderControl {
    std::function<bool()> stopRequested;
    std::function<void(qint64 count)> tilesVisited;
};

// Renders areas of an export's output picture. Each area is drawn on its ground (white,
// or transparent), the main image over it when asked, then the tiles from the bottom of
// the list to the top, each with its shadow, picture and border at output scale. The
// pixels of an area are the same whatever other areas are drawn, in whatever order and
// on however many threads.
//
// Pictures are made on a pool of `threads` (several for one area, while the area is
// painted in list order); several areas are drawn at once. One render at a time per
// object; the object can render any number of areas one after the other.
class SectionRenderer {
public:
    struct Options {
        bool transparentGround = false;
        bool drawMainImage = false; // the scene's main image over the ground, when it has one
        int threads = 0;            // 0: one per hardware thread
        // Pictures of tiles that several areas need are kept within this many bytes.
        qint64 pictureCacheBytes = qint64(512) << 20;
        // The cuts from picture files, shared by the tiles that show the same one; several
        // renderers of one export may share it. Null: the renderer makes its own, kept
        // within `filePictureCacheBytes`.
        std::shared_ptr<FilePictureCache> filePictures;
        qint64 filePictureCacheBytes = qint64(256) << 20;
        // The areas drawn at once hold at most about this many bytes.
        qint64 areaBytesInFlight = qint64(256) << 20;
    };

    SectionRenderer(std::shared_ptr<const ExportScene> scene, OutputFrame frame, Options options);
    ~SectionRenderer();
    SectionRenderer(const SectionRenderer&) = delete;
    SectionRenderer& operator=(const SectionRenderer&) = delete;

    const OutputFrame& frame() const { return frame_; }

    // Draws `area` into `into`, which must be a bitmap of the area's size. False when
    // a stop ended the tile loop: the area then holds what was drawn.
    bool renderArea(const PixelRect& area, ArgbBitmap& into, const RenderControl& control = {});

    // Draws every area, several at once, and hands each finished one to `deliver`
    // (index into `areas`, its pixels) on a worker thread; deliveries of different areas
    // may run at the same time. Areas start in the order given; after a stop no new area
    // starts, and those under way are finished as far as drawn and delivered. Failed when
    // an area's bitmap could not be had.
    RenderOutcome
    renderAreas(const std::vector<PixelRect>& areas,
                const std::function<void(size_t index, const ArgbBitmap& pixels)>& deliver,
                const RenderControl& control = {});

    // The pixels tile `index` (of the scene's list) can touch: picture, border and
    // shadow. Empty when it draws nothing.
    PixelRect tileExtent(size_t index) const;
    // Draws tile `index` alone, with its shadow, picture and border, on a transparent
    // ground into `into` (a bitmap of the area's size), whatever its empty state.
    void renderTileAlone(size_t index, const PixelRect& area, ArgbBitmap& into);

    // The most bytes of tile pictures kept at once during the last renderAreas, and how
    // many tile pictures it made.
    qint64 peakPictureCacheBytes() const { return peakCacheBytes_; }
    int picturesMade() const { return picturesMade_; }
    // The cuts from picture files this renderer uses (with what it counts).
    const FilePictureCache& filePictures() const { return *files_; }

private:
    struct Tile;
    bool drawArea(const PixelRect& area, ArgbBitmap& into, const RenderControl& control,
                  TilePictureCache& cache);
    void drawTile(size_t index, const PixelRect& area, ArgbBitmap& into, const ArgbBitmap& picture);

    std::shared_ptr<const ExportScene> scene_;
    OutputFrame frame_;
    Options options_;
    int threads_;
    std::vector<Tile> tiles_;
    ArgbBitmap mainImage_; // premultiplied
    ShadowStyle shadow_;
    quint32 borderWord_ = 0;
    std::unique_ptr<QThreadPool> pool_;
    std::shared_ptr<FilePictureCache> files_;
    qint64 peakCacheBytes_ = 0;
    int picturesMade_ = 0;
};

} // namespace tessora
