#pragma once

#include "canvas/TSView.h"
#include "export/ExportScene.h"
#include "export/SectionRenderer.h"
#include "tiles/TileFixtures.h"

#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tessora::test {

// A new tile on top of the canvas's list, holding `picture` whole.
inline LayerPtr addPictureTile(TSView& view, const RectD& rect, double angle,
                               const ArgbBitmap& picture) {
    const LayerPtr layer = view.addLayerAtRect(rect, angle, false);
    layer->loadImage(ImageObject(picture), RectD{}, SizeD{}, QString());
    return layer;
}

// A tile whose picture fills its bounds (the source rectangle is the picture).
inline ExportTile exportTile(const RectD& bounds, float angle, const ArgbBitmap& picture) {
    ExportTile t;
    t.bounds = bounds;
    t.angle = angle;
    t.picture = ImageObject(picture);
    t.imageSourceRect = {0, 0, double(picture.width()), double(picture.height())};
    t.imageSourceSize = {double(picture.width()), double(picture.height())};
    t.isNotEmpty = true;
    const double m = std::max(picture.width() / bounds.width, picture.height() / bounds.height);
    const double fw = picture.width() / m, fh = picture.height() / m;
    t.fitted = {bounds.x + (bounds.width - fw) / 2, bounds.y + (bounds.height - fh) / 2, fw, fh};
    return t;
}

// A tile showing `rect` of the picture file at `path` (shown size `shownSize`), with a
// small picture of its own, too small for output size: the export cuts it from the file.
inline ExportTile fileTile(const RectD& bounds, float angle, const QString& path, const RectD& rect,
                           SizeD shownSize, const ArgbBitmap& ownPicture) {
    ExportTile t = exportTile(bounds, angle, ownPicture);
    t.imageName = path;
    t.imageSourceRect = rect;
    t.imageSourceSize = shownSize;
    const double m = std::max(rect.width / bounds.width, rect.height / bounds.height);
    const double fw = rect.width / m, fh = rect.height / m;
    t.fitted = {bounds.x + (bounds.width - fw) / 2, bounds.y + (bounds.height - fh) / 2, fw, fh};
    return t;
}

// A picture with detail everywhere and a translucent corner.
inline ArgbBitmap detailedPicture(int width, int height, int seed) {
    return paintedBitmap(width, height, [=](int c, int r) {
        const int red = (c * 37 + seed * 50) % 256, green = (r * 23 + seed * 90) % 256;
        const int blue = ((c ^ r) * 11 + seed) % 256;
        if (c < width / 4 && r < height / 4) return qPremultiply(qRgba(red, green, blue, 120));
        return qRgb(red, green, blue);
    });
}

// A JPEG file in `dir` of a picture with detail everywhere.
inline QString writeJpeg(const QTemporaryDir& dir, const char* name, int width, int height,
                         int seed) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    detailedPicture(width, height, seed)
        .qImage()
        .convertToFormat(QImage::Format_RGB32)
        .save(path, "JPG", 90);
    return path;
}

// Tiles on `view`, in a row from the bottom-left corner, `side` units square, showing
// the whole of each file of `files` in turn (pictures of `shownSize`), each with a small
// picture of its own, too small for output size: the export cuts them from the files.
inline void addFileTiles(TSView& view, const QStringList& files, SizeD shownSize, int count,
                         double side) {
    for (int i = 0; i < count; ++i) {
        const LayerPtr layer = view.addLayerAtRect({i * side, 0, side, side}, i % 3 * 20, false);
        layer->loadImage(ImageObject(detailedPicture(8, 6, i)),
                         RectD{0, 0, shownSize.width, shownSize.height}, shownSize,
                         files[i % files.size()]);
    }
}

// A 300 x 200 canvas with a main image and tiles of every kind: turned, overlapping,
// larger than small sections, translucent, over the canvas edge, empty.
inline std::shared_ptr<ExportScene> sampleScene() {
    auto scene = std::make_shared<ExportScene>();
    scene->canvasSize = {300, 200};
    scene->mainImage =
        ImageObject(paintedBitmap(60, 40, [](int c, int r) { return qRgb(c * 4, r * 6, 128); }));
    scene->drawing.drawBackground = true;
    const struct {
        RectD bounds;
        float angle;
        int w, h;
    } tiles[] = {
        {{10, 10, 80, 60}, 0, 40, 30},     {{60, 40, 100, 70}, 17, 64, 40},
        {{150, 20, 60, 90}, 45, 30, 45},   {{200, 110, 120, 100}, -30, 50, 50},
        {{-20, 150, 70, 70}, 90, 35, 35},  {{120, 90, 33.3, 21.7}, 123.4f, 20, 13},
        {{30, 100, 140, 90}, 200, 90, 60}, {{250.5, 0.25, 40, 40}, 0, 40, 40},
    };
    int seed = 0;
    for (const auto& t : tiles)
        scene->tiles.push_back(exportTile(t.bounds, t.angle, detailedPicture(t.w, t.h, ++seed)));
    for (size_t i = 0; i < scene->tiles.size(); ++i) {
        scene->tiles[i].meanColour = MeanColour{{255, 120, 120, 120}};
        scene->tiles[i].backgroundMeanColour = MeanColour{{255, quint8(40 * i), 200, 60}};
    }
    scene->tiles[3].isNotEmpty = false;
    scene->drawing.drawShadow = true;
    scene->drawing.shadowBlurRadius = 4;
    scene->drawing.shadowOffsetX = 3;
    scene->drawing.shadowOffsetY = -2;
    scene->drawing.drawBorders = true;
    scene->drawing.borderSize = {2, 3, 4, 5};
    scene->drawing.borderColor = {0.9, 0.2, 0.1, 1};
    scene->drawing.useBlending = true;
    scene->drawing.blendingPercent = 0.3;
    scene->drawing.useCorrection = true;
    scene->drawing.correctionPercent = 0.5;
    return scene;
}

// The whole picture, rendered in sections of `side` pixels.
inline QImage renderInSections(SectionRenderer& renderer, qint64 side) {
    const OutputFrame& frame = renderer.frame();
    QImage out(int(frame.width), int(frame.height), QImage::Format_ARGB32_Premultiplied);
    out.fill(0x12345678u); // shows any pixel no section drew
    const std::vector<PixelRect> areas = exportSections(frame, side);
    std::mutex mutex;
    renderer.renderAreas(areas, [&](size_t i, const ArgbBitmap& pixels) {
        const PixelRect on = areas[i].intersected({0, 0, frame.width, frame.height});
        std::lock_guard lock(mutex);
        for (qint64 y = on.y; y < on.bottom(); ++y)
            std::memcpy(out.scanLine(int(y)) + on.x * 4,
                        pixels.constBits() +
                            ((y - areas[i].y) * pixels.width() + (on.x - areas[i].x)) * 4,
                        size_t(on.width) * 4);
    });
    return out;
}

} // namespace tessora::test
