/*
 * Puts library pictures into tiles, reorders the tile list and passes a stop request to the
 * canvas. The forms taking a record number look the record up with recordOf, then call the forms
 * taking a record, which make a picture with libraryPictureForTile and hand it to the tile through
 * putLibraryPicture. The picture is made before the tile is touched, so a failed lookup or decode
 * returns false with the tile unchanged. The three sorts share sortLayers and differ only in their
 * comparison.
 */
#include "matching/CanvasMatching.h"

#include "canvas/TSView.h"
#include "library/LibraryRecordPictures.h"
#include "pictures/PictureScaling.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "tiles/TSLayer.h"

#include <algorithm>
#include <cmath>

namespace tessora {

namespace {

qint32 truncatedSide(double side) {
    // Written as a negation so that NaN gives 0 too, like zero and negative sides. A side of 199.9
    // gives 199, and one of 0.6 gives 0, for which no picture is made.
    if (!(side > 0)) return 0;
    // The cap keeps the conversion to qint32 in range, since converting a larger double would be
    // undefined.
    return qint32(std::min(std::trunc(side), 2147483647.0));
}

const KVPicLibRec* recordOf(const TSView& view, qint32 recordNumber) {
    const std::shared_ptr<LibraryData>& library = view.libraryData();
    // The negative test must come before the cast, which would turn -1 into a huge index.
    if (!library || recordNumber < 0 || std::size_t(recordNumber) >= library->size()) {
        logMessage(QStringLiteral("replacePicInLayer: no record %1 in the open library")
                       .arg(recordNumber));
        return nullptr;
    }
    // The library keeps ownership; the pointer holds only as long as the record stays in it.
    const KVPicLibRec* record = (*library)[std::size_t(recordNumber)].get();
    if (!record)
        logMessage(QStringLiteral("replacePicInLayer: record %1 is empty").arg(recordNumber));
    return record;
}

template <class Sorter> void sortLayers(TSView& view, Sorter before) {
    LayerList& layers = view.layers();
    // Being stable, it leaves tiles that the comparison ranks equal in their present order. The
    // comparison must be a strict ordering, false for equal tiles, and the list may hold no null
    // entry because both sides are dereferenced.
    std::stable_sort(layers.begin(), layers.end(),
                     [&](const LayerPtr& a, const LayerPtr& b) { return before(*a, *b); });
    view.listener().setNeedsDisplay();
}

} // namespace

std::optional<ImageObject> libraryPictureForTile(const RectD& bounds, const KVPicLibRec& record,
                                                 bool hiResolution) {
    const qint32 width = truncatedSide(bounds.width);
    const qint32 height = truncatedSide(bounds.height);
    std::optional<ImageObject> picture;
    if (width >= 1 && height >= 1) {
        if (hiResolution) {
            picture = loadLibraryPictureAtSize(record, width, height);
        } else if (const std::optional<ImageObject> thumb = record.thumbPic()) {
            picture = scaleImageToSize(*thumb, width, height);
        }
    }
    // An image object without a bitmap counts as a failure as well, so callers can pass on
    // whatever they receive.
    if (!picture || !picture->hasBitmap()) {
        logMessage(QStringLiteral("replacePicInLayer: no picture of '%1' for a tile of %2 x %3")
                       .arg(record.picName().value_or(QString()))
                       .arg(bounds.width)
                       .arg(bounds.height));
        return std::nullopt;
    }
    return picture;
}

void putLibraryPicture(TSLayer& layer, const KVPicLibRec& record, const ImageObject& picture) {
    layer.loadImage(picture, RectD::fromQRectF(record.picRect()),
                    SizeD::fromQSizeF(record.picSize()), record.picName().value_or(QString()));
}

void putLibraryPicture(TSLayer& layer, const KVPicLibRec& record, const ImageObject& picture,
                       const std::optional<ImageObject>& background) {
    layer.loadImage(picture, RectD::fromQRectF(record.picRect()), background,
                    SizeD::fromQSizeF(record.picSize()), record.picName().value_or(QString()));
}

bool replacePicInLayer(TSLayer& layer, const KVPicLibRec& record, bool hiResolution) {
    const std::optional<ImageObject> picture =
        libraryPictureForTile(layer.bounds(), record, hiResolution);
    if (!picture) return false;
    putLibraryPicture(layer, record, *picture);
    return true;
}

bool replacePicInLayer(TSLayer& layer, const KVPicLibRec& record,
                       const std::optional<ImageObject>& background, bool hiResolution) {
    const std::optional<ImageObject> picture =
        libraryPictureForTile(layer.bounds(), record, hiResolution);
    if (!picture) return false;
    putLibraryPicture(layer, record, *picture, background);
    return true;
}

bool replacePicInLayer(TSView& view, TSLayer& layer, qint32 recordNumber, bool hiResolution) {
    const KVPicLibRec* record = recordOf(view, recordNumber);
    if (!record || !replacePicInLayer(layer, *record, hiResolution)) return false;
    // The number is set only after the picture went in, so a failed replacement leaves the tile
    // with its earlier number.
    layer.setImageLibRecNo(recordNumber);
    return true;
}

bool replacePicInLayer(TSView& view, TSLayer& layer, qint32 recordNumber,
                       const std::optional<ImageObject>& background, bool hiResolution) {
    const KVPicLibRec* record = recordOf(view, recordNumber);
    if (!record || !replacePicInLayer(layer, *record, background, hiResolution)) return false;
    // Tiles change only on the main thread; this form is called from workers.
    runOnMainSync([&] { layer.setImageLibRecNo(recordNumber); });
    return true;
}

void sortAsc(TSView& view) {
    sortLayers(view, [](const TSLayer& a, const TSLayer& b) { return a.compareKoravelScore(b); });
}

void sortDesc(TSView& view) {
    sortLayers(view,
               [](const TSLayer& a, const TSLayer& b) { return a.compareKoravelScoreDesc(b); });
}

void sortLeftRightTopBottom(TSView& view) {
    sortLayers(view, [](const TSLayer& a, const TSLayer& b) {
        return a.compareKoravelLeftRightTopBottom(b);
    });
}

void stopRenderingAction(TSView& view) {
    // Only raises a flag and returns at once, without waiting for the render to end.
    view.setStopRendering(true);
}

} // namespace tessora
