#pragma once

#include "library/KVPicLibRec.h"
#include "pictures/ImageObject.h"
#include "tiles/LayerGeometry.h"

#include <optional>

// Canvas operations around the matching: putting a library picture into a tile, the three
// orders of the tile list and the stop command.

namespace tessora {

class TSLayer;
class TSView;

// The record's picture for a tile of `bounds` (width and height truncated): from the
// library picture loader when `hiResolution`, else the record's thumbnail scaled to
// exactly that size. Nothing, logged, when no picture can be made. Any thread.
std::optional<ImageObject> libraryPictureForTile(const RectD& bounds, const KVPicLibRec& record,
                                                 bool hiResolution);

// Puts a picture made by libraryPictureForTile into the tile with the record's picRect,
// picSize and picName; the background mean from the tile's own main image, or from
// `background` in the second form (which workers use). The tile changes on the main thread.
void putLibraryPicture(TSLayer& layer, const KVPicLibRec& record, const ImageObject& picture);
void putLibraryPicture(TSLayer& layer, const KVPicLibRec& record, const ImageObject& picture,
                       const std::optional<ImageObject>& background);

// Loads the record's picture into the tile (the two steps above). False, logged, and the
// tile left as it was when no picture can be made.
bool replacePicInLayer(TSLayer& layer, const KVPicLibRec& record, bool hiResolution);
bool replacePicInLayer(TSLayer& layer, const KVPicLibRec& record,
                       const std::optional<ImageObject>& background, bool hiResolution);

// The same for record number `recordNumber` of the canvas's open library, and the tile
// takes that number. False, logged, and the tile left as it was for a number outside the
// open library or when no picture can be made. The first form is the candidate menu's
// (main thread).
bool replacePicInLayer(TSView& view, TSLayer& layer, qint32 recordNumber, bool hiResolution);
bool replacePicInLayer(TSView& view, TSLayer& layer, qint32 recordNumber,
                       const std::optional<ImageObject>& background, bool hiResolution);

// Stable reorderings of the tile list (index 0 on top), then a redraw; no notification.
// By ascending score (best matches on top, tiles without a picture placed at the
// bottom), by descending score, and in reading order from the top left.
void sortAsc(TSView& view);
void sortDesc(TSView& view);
void sortLeftRightTopBottom(TSView& view);

// Asks a running render to stop before its next tile.
void stopRenderingAction(TSView& view);

} // namespace tessora
