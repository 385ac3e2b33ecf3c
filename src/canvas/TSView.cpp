/*
 * Holds the mosaic's model: the main image, the stack of tiles over it, the selection, the drawing
 * settings and the open tile library. The tile list runs from top to bottom, so inserting at its
 * start puts a tile above the others. Commands change this state first, then tell the listener
 * what to redraw and post notifications for the rest of the program. The group selection is a
 * vector for its order plus a set for quick lookup, and the two must change together. Previews are
 * not rebuilt when a blending or correction setting changes; a newer time stamp marks them as
 * stale instead.
 */
#include "canvas/TSView.h"

#include "pictures/BitmapConversions.h"
#include "pictures/PictureIO.h"
#include "pictures/PictureLoading.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "tiles/TileDrawing.h"

#include <QColor>
#include <QDateTime>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tessora {

namespace {

const QString kSavedState = QStringLiteral("SinchronizeProjectSavedState");

// The painter lives in an inner scope so that painting has ended before the bitmap is wrapped.
// Source mode writes the half-transparent colours as they are, so the red strip replaces the blue
// under it instead of mixing with it.
ImageObject makeEmptyLayerImage() {
    ArgbBitmap bitmap = ArgbBitmap::create(42, 42);
    {
        QPainter painter(bitmap.paintDevice());
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRectF(0, 0, 42, 42), QColor::fromRgbF(0, 0, 0.9f, 0.5f));
        // The top fifth; y-down here, so rows 0 to 8.4.
        painter.fillRect(QRectF(0, 0, 42, 8.4), QColor::fromRgbF(0.9f, 0, 0, 0.5f));
    }
    return ImageObject(bitmap);
}

// The folder part of a path, as the status line shows it.
QString folderOfPath(const QString& path) {
    // "/pics/a.jpg" gives "/pics", "/a.jpg" gives "/" and a bare "a.jpg" gives an empty string.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QString();
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

} // namespace

// A null centre falls back to the shared default one and an empty function to std::rand, so both
// members can be used without a check. Passing a function with known results makes shaffleLayers
// repeatable.
TSView::TSView(NotificationCenter* notifications, std::function<int()> random)
    : notifications_(notifications ? notifications : &NotificationCenter::defaultCenter()),
      random_(random ? std::move(random) : std::function<int()>([] { return std::rand(); })),
      emptyLayerImage_(makeEmptyLayerImage()) {
    shadow_.blurRadius = 6;
    shadow_.offset = QPointF(1, -1);
    shadow_.colour = QColor::fromRgbF(0, 0, 0, 0.4f);
}

// The owner is compared first because a tile may since have been given to another view, whose
// claim must stay.
TSView::~TSView() {
    // Tiles held elsewhere outlive the canvas: they must not reach back into it.
    for (const LayerPtr& layer : layers_)
        if (layer->ownerView() == this) layer->setOwnerView(nullptr);
}

void TSView::awakeFromNib(const UserDefaults& defaults) {
    // The flag spans the whole set-up, both listener calls included, so that code asking during
    // them still sees an application that is loading.
    appIsStillLoading_ = true;
    defaultSize_ = {1600, 800};
    listener_->frameSizeChanged(defaultSize_);
    matching_.koravelDistance = 0.25f;
    matching_.koravelRepeat = 0;
    matching_.rotationStartAngle = defaults.floatForKey(QStringLiteral("TSLastUsedRotationSAngle"));
    matching_.rotationStepAngle = defaults.floatForKey(QStringLiteral("TSLastUsedRotationStep"));
    // The count is stored as a float and cut towards zero: 7.9 becomes 7.
    matching_.rotationStepCount =
        qint32(std::trunc(defaults.floatForKey(QStringLiteral("TSLastUsedRotationNumOfSteps"))));
    matching_.useRotationSteps = defaults.boolForKey(QStringLiteral("TSLastUsedRotationUse"));
    candidatesTiles_.clear();
    candidatesRotations_.clear();
    candidatesDeltas_.clear();
    candidatesCount_ = 10;
    contectMenuImageSize_ = {0, 0, 82, 82};
    shadow_.blurRadius = 6;
    shadow_.offset = QPointF(1, -1);
    shadow_.colour = QColor::fromRgbF(0, 0, 0, 0.4f);
    layerDescription_ = noLayerDescription();
    listener_->layerDescriptionChanged(layerDescription_);
    appIsStillLoading_ = false;
}

// The canvas goes along as the sender, so an observer can tell which one posted.
void TSView::post(const QString& name, const QVariant& object) {
    notifications_->postNotification(name, object, this);
}

// The flag is set before the post, so an observer that reads it finds the project already
// modified. Commands that change many tiles call this once, after their loop.
void TSView::markEdited() {
    setIsModifyed(true);
    post(kSavedState);
}

// --- Main image ------------------------------------------------------------------------

void TSView::setImage(const std::optional<ImageObject>& image) {
    // Dropped first, so that removing the image, or setting one without a bitmap, leaves no backup
    // of the former picture behind. The backup is encoded from the picture as it was passed in,
    // while image_ keeps a normalized copy.
    backUpImageData_.reset();
    if (image && image->hasBitmap())
        backUpImageData_ =
            encodePictureData(image->bitmap().qImage(), "tiff", QStringLiteral("TSView setImage"));
    image_ = normalizedImageCopy(image);
}

// An alias is followed first; the resolved path then names the picture in the log, the alert and
// the notification.
bool TSView::openMainImage(const QString& path) {
    const QString resolved = resolveAliasPath(path);
    const std::optional<ImageObject> picture = loadImageViaBitmapRep(resolved);
    if (!picture) {
        logMessage(QStringLiteral("openMainImage: can not open file %1").arg(resolved));
        listener_->showAlert(
            QStringLiteral("Can not open the main image"),
            QStringLiteral("The file \"%1\" is no picture that can be read.").arg(resolved));
        return false;
    }
    return openMainImage(picture, resolved);
}

bool TSView::openMainImage(const std::optional<ImageObject>& image, const QString& name) {
    // A picture that is absent or has no bitmap counts as 0 by 0 and fails the same test as an
    // empty one. The test comes before any change, so a refused picture leaves the current image
    // and canvas size as they were.
    const qint32 pixelsWide = image && image->hasBitmap() ? image->bitmap().width() : 0;
    const qint32 pixelsHigh = image && image->hasBitmap() ? image->bitmap().height() : 0;
    if (pixelsWide <= 0 || pixelsHigh <= 0) {
        logMessage(QStringLiteral("openMainImage: the picture %1 has no pixels").arg(name));
        listener_->showAlert(QStringLiteral("Can not open the main image"),
                             QStringLiteral("The picture \"%1\" has no pixels.").arg(name));
        return false;
    }
    // The canvas is 1800 units wide whatever the picture's size, and the height keeps its
    // proportions: 3000 by 2000 pixels give 2000 * (1800 / 3000) = 1200.
    defaultSize_ = {1800, double(float(pixelsHigh)) * (1800.0 / double(float(pixelsWide)))};
    listener_->frameSizeChanged(defaultSize_);
    setImage(image);
    post(QStringLiteral("SourceImageLoading"), name);
    return true;
}

// Without a picture there are no proportions to follow, so the canvas becomes a square. The tiles
// stay in place.
void TSView::removeMainImage() {
    defaultSize_ = {1800, 1800};
    listener_->frameSizeChanged(defaultSize_);
    setImage(std::nullopt);
    post(QStringLiteral("SourceImageLoading"));
}

// Swaps the picture under the existing tiles, which keep their places and their own pictures. A
// cancelled file dialog changes nothing.
void TSView::replaceMainImage() {
    const std::optional<QString> path = listener_->chooseMainImageFile();
    if (!path) return;
    const std::optional<ImageObject> picture = normalizedImageCopy(loadImageViaBitmapRep(*path));
    if (!picture) {
        logMessage(QStringLiteral("replaceMainImage: can not open file %1").arg(*path));
        listener_->showAlert(
            QStringLiteral("Can not open the main image"),
            QStringLiteral("The file \"%1\" is no picture that can be read.").arg(*path));
        return;
    }
    if (!openMainImage(picture, *path)) return;
    // The two strengths are the same for the whole stack, so they are read once ahead of the loop.
    const float correction = drawing_.appliedCorrection();
    const float blending = drawing_.appliedBlending();
    for (const LayerPtr& layer : layers_) {
        // The tile's mean colour still belongs to the former main image. It is taken again, now
        // that the new image is set, before the preview is updated.
        layer->calculateMeanBackgroundColorValue();
        updatePreviewWithMainImage(*layer, image_, correction, blending, previewTimeStamp_);
        needRreshLayer(*layer);
    }
    markEdited();
}

// --- Layer list ------------------------------------------------------------------------

LayerPtr TSView::makeEmptyLayer(const RectD& rect, double angle) {
    auto layer = std::make_shared<TSLayer>();
    layer->setBounds(rect);
    layer->setAngle(float(angle));
    // The owner comes after the placeholder: the mean colour of the main image under the
    // tile is taken once, with the placeholder stretched over the whole tile.
    layer->loadImage(emptyLayerImage_, RectD{}, SizeD{}, QString());
    layer->setOwnerView(this);
    // The source rectangle starts at 0, 0 and has the tile's size, not the size of the placeholder
    // bitmap. clearLayerPicture sets the same rectangle when it empties a tile.
    layer->setImageSourceRect({0, 0, rect.width, rect.height});
    layer->calculateMeanBackgroundColorValue();
    // The placeholder does not count as a picture: with this flag off, the status line describes
    // the tile as empty.
    layer->setIsNotEmpty(false);
    return layer;
}

// The new tile goes to the start of the list, on top of the others. No redraw is requested here.
LayerPtr TSView::addLayerAtRect(const RectD& rect, double angle, bool) {
    LayerPtr layer = makeEmptyLayer(rect, angle);
    layers_.insert(layers_.begin(), layer);
    // The flag alone: quitting reads it, and a tool that adds thousands of layers must
    // not post a notification for each one.
    setIsModifyed(true);
    return layer;
}

void TSView::addLayersAtRects(const std::vector<NewLayer>& newLayers) {
    if (newLayers.empty()) return;
    LayerList batch;
    batch.reserve(newLayers.size());
    // Walking backwards gives the same stack as adding the tiles one by one: A, B, C end up as C,
    // B, A above the old ones. The single insert moves the old tiles once instead of once per new
    // tile, and a single notification follows.
    for (auto it = newLayers.rbegin(); it != newLayers.rend(); ++it)
        batch.push_back(makeEmptyLayer(it->rect, it->angle));
    layers_.insert(layers_.begin(), batch.begin(), batch.end());
    markEdited();
}

void TSView::removeAllLayers() {
    // A tile may be shared with code outside the list and live on, so it has to let go of the
    // canvas before the list drops it.
    for (const LayerPtr& layer : layers_)
        if (layer->ownerView() == this) layer->setOwnerView(nullptr);
    layers_.clear();
    clearSelection();
    oneSelectedLayer_.reset();
    markEdited();
    listener_->setNeedsDisplay();
}

// Writes the tile to an archive once and reads it back for each copy, so the copies are separate
// objects. It is all or nothing: if one copy fails, the result is empty, and callers compare the
// size with what they asked for before changing anything.
std::vector<std::unique_ptr<TSLayer>> TSView::archivedCopies(const TSLayer& layer, int count) {
    std::vector<std::unique_ptr<TSLayer>> copies;
    const QByteArray archive = KeyedArchiver::archivedDataWithRootObject(layer);
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<TSLayer> copy = KeyedUnarchiver::unarchiveRoot<TSLayer>(archive);
        if (!copy) {
            logMessage(QStringLiteral("TSView: a layer could not be copied through its archive"));
            return {};
        }
        copies.push_back(std::move(copy));
    }
    return copies;
}

// Takes over the copy, makes this canvas its owner and puts it at the end of the list, which is
// the bottom of the stack.
void TSView::appendCopy(std::unique_ptr<TSLayer> copy) {
    copy->setOwnerView(this);
    layers_.push_back(LayerPtr(std::move(copy)));
}

void TSView::splitLayer(const LayerPtr& layer) {
    if (!layer) return;
    layer->calculateMeanBackgroundColorValue();
    // Requested while the tile still has its full bounds, so the area covers the four quarters as
    // well.
    needRreshOneLayer(*layer);
    // The copies are made before the tile is resized. If they fail, the tile remains whole.
    std::vector<std::unique_ptr<TSLayer>> copies = archivedCopies(*layer, 3);
    if (copies.size() != 3) return;
    const RectD b = layer->bounds();
    const double w = b.width / 2, h = b.height / 2;
    // The original keeps its place in the stack and becomes the first quarter, while the copies
    // take the other three. Bounds of 100 by 60 at 0, 0 give four tiles of 50 by 30 at (0, 0),
    // (50, 0), (0, 30) and (50, 30).
    layer->setBounds({b.x, b.y, w, h});
    copies[0]->setBounds({b.x + w, b.y, w, h});
    copies[1]->setBounds({b.x, b.y + h, w, h});
    copies[2]->setBounds({b.x + w, b.y + h, w, h});
    for (auto& copy : copies)
        appendCopy(std::move(copy));
    listener_->displayIfNeeded();
    markEdited();
}

void TSView::duplicateLayer(const LayerPtr& layer) {
    if (!layer) return;
    layer->calculateMeanBackgroundColorValue();
    std::vector<std::unique_ptr<TSLayer>> copies = archivedCopies(*layer, 1);
    if (copies.size() != 1) return;
    // The copy has the same bounds as the original but lies at the bottom of the stack. One redraw
    // of the original's area therefore covers both.
    appendCopy(std::move(copies[0]));
    needRreshOneLayer(*layer);
    listener_->displayIfNeeded();
    markEdited();
}

// Repeated calls add up: five of them turn a tile by 10. unRotateAll does not undo these steps but
// sets the angle to 0, so angles given earlier are lost too.
void TSView::rotateAllLayers() {
    for (const LayerPtr& layer : layers_)
        layer->setAngle(layer->angle() + 2.0f);
    markEdited();
    listener_->setNeedsDisplay();
}

void TSView::unRotateAll() {
    for (const LayerPtr& layer : layers_)
        layer->setAngle(0);
    markEdited();
    listener_->setNeedsDisplay();
}

void TSView::shaffleLayers() {
    const size_t n = layers_.size();
    for (size_t i = 0; i < n; ++i) {
        const int r = random_();
        // A negative number is mapped to -(r + 1) because plain negation would overflow for the
        // smallest int. With 5 tiles, -8 becomes 7 and picks index 2. An empty list never reaches
        // the modulo by zero, since the loop does not run.
        std::swap(layers_[i], layers_[size_t(r < 0 ? -(r + 1) : r) % n]);
    }
    markEdited();
}

void TSView::bringLayerToFront(const LayerPtr& layer) {
    if (!layer) return;
    const auto it = std::find(layers_.begin(), layers_.end(), layer);
    if (it == layers_.end()) return;
    // The rotation moves the one tile to the start and shifts those before it down by one: A, B,
    // C, D with C chosen becomes C, A, B, D. A tile that is not in the list was turned away above.
    std::rotate(layers_.begin(), it, it + 1);
    markEdited();
}

void TSView::sendLayerToBack(const LayerPtr& layer) {
    if (!layer) return;
    const auto it = std::find(layers_.begin(), layers_.end(), layer);
    if (it == layers_.end()) return;
    // The mirror case: A, B, C, D with B chosen becomes A, C, D, B.
    std::rotate(it, it + 1, layers_.end());
    markEdited();
}

void TSView::bringLayersToFront() {
    if (selectedLayers_.empty()) return;
    // One pass: the selection in its order on top, the other layers in theirs below.
    LayerList reordered;
    // The selected tiles are copied in without looking them up in the list, so a tile that leaves
    // the list must leave the selection too, as removeLayers ensures. Otherwise it would come back
    // here.
    reordered.reserve(layers_.size());
    for (const LayerPtr& layer : selectedLayers_)
        reordered.push_back(layer);
    for (const LayerPtr& layer : layers_)
        if (!isLayerSelected(layer.get())) reordered.push_back(layer);
    layers_ = std::move(reordered);
    markEdited();
}

void TSView::sendLayersToBack() {
    if (selectedLayers_.empty()) return;
    LayerList reordered;
    reordered.reserve(layers_.size());
    for (const LayerPtr& layer : layers_)
        if (!isLayerSelected(layer.get())) reordered.push_back(layer);
    // The selection is appended in reverse, so the tile selected first ends at the very bottom.
    // With A, B, C, D and the selection B, C, the result is A, D, C, B.
    for (auto it = selectedLayers_.rbegin(); it != selectedLayers_.rend(); ++it)
        reordered.push_back(*it);
    layers_ = std::move(reordered);
    markEdited();
}

// Empties a tile but leaves its bounds and angle alone. The name and the score described the
// removed picture, so they go with it. Marking the project as edited is left to the callers, which
// do it once for the whole batch.
void TSView::clearLayerPicture(TSLayer& layer) {
    layer.setLayerImage(emptyLayerImage_);
    const RectD b = layer.bounds();
    layer.setImageSourceRect({0, 0, b.width, b.height});
    layer.setIsNotEmpty(false);
    layer.setImageName(std::nullopt);
    layer.setKoravelScore(TSLayer::kNoScore);
}

void TSView::removeImageFromLayer(const LayerPtr& layer) {
    if (!layer) return;
    clearLayerPicture(*layer);
    markEdited();
}

void TSView::removeImageFromLayers() {
    if (selectedLayers_.empty()) return;
    for (auto it = selectedLayers_.rbegin(); it != selectedLayers_.rend(); ++it)
        clearLayerPicture(**it);
    markEdited();
}

void TSView::removeImageFromAllLayers() {
    if (layers_.empty()) return;
    for (const LayerPtr& layer : layers_)
        clearLayerPicture(*layer);
    markEdited();
}

// Takes the tiles out of the list, both forms of selection and the menu's reference. The pointers
// in the set are followed only in the first pass, while the list still holds the tile; later they
// serve just as keys, because the tile may be gone by then.
void TSView::removeLayers(const std::unordered_set<const TSLayer*>& removed) {
    std::erase_if(layers_, [&](const LayerPtr& layer) {
        if (!removed.count(layer.get())) return false;
        if (layer->ownerView() == this) layer->setOwnerView(nullptr);
        return true;
    });
    std::erase_if(selectedLayers_,
                  [&](const LayerPtr& layer) { return removed.count(layer.get()) != 0; });
    for (const TSLayer* layer : removed)
        selectedSet_.erase(layer);
    if (oneSelectedLayer_ && removed.count(oneSelectedLayer_.get())) oneSelectedLayer_.reset();
    if (layerUnderPopUpMenu_ && removed.count(layerUnderPopUpMenu_.get()))
        layerUnderPopUpMenu_.reset();
}

// A group selection takes precedence; the single selected tile is deleted only when there is no
// group. With neither, nothing changes and the project is not marked as edited.
void TSView::delete_() {
    std::unordered_set<const TSLayer*> removed;
    if (selectedLayers_.empty()) {
        if (!oneSelectedLayer_) return;
        needRreshOneLayer(*oneSelectedLayer_);
        removed.insert(oneSelectedLayer_.get());
    } else {
        oneSelectedLayer_.reset();
        for (auto it = selectedLayers_.rbegin(); it != selectedLayers_.rend(); ++it) {
            // The redraw area comes from the tile's bounds, so it is requested before removeLayers
            // may free the tile.
            needRreshOneLayer(**it);
            removed.insert(it->get());
        }
    }
    removeLayers(removed);
    oneSelectedLayer_.reset();
    markEdited();
}

// --- Selection -------------------------------------------------------------------------

QString TSView::noLayerDescription() {
    return QStringLiteral("Click on layer to select one; Shift+Click+Drag to select group; "
                          "Alt+Click+Drag to create one layer.");
}

QString TSView::emptyLayerDescription() {
    return QStringLiteral(
        "Layer is empty. Render it with Koravel library or fill with image from folder.");
}

void TSView::setOneSelectedLayer(const LayerPtr& layer) {
    // A filled tile without a file name has nothing to show and gets the same hint as no tile at
    // all. The empty-tile text is chosen by the flag alone, whatever the name.
    const bool named = layer && layer->imageName() && !layer->imageName()->isEmpty();
    if (!layer || (layer->isNotEmpty() && !named)) {
        layerDescription_ = noLayerDescription();
    } else if (!layer->isNotEmpty()) {
        layerDescription_ = emptyLayerDescription();
    } else {
        // "/pics/a.jpg" shows as the name "a.jpg", then the folder "/pics". Without a slash
        // lastIndexOf gives -1, so mid starts at 0 and the whole string is the name.
        const QString& path = *layer->imageName();
        layerDescription_ =
            QStringLiteral("%1  \u2014  %2")
                .arg(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), folderOfPath(path));
    }
    listener_->layerDescriptionChanged(layerDescription_);
    // Stored before the cursor areas are reset, so the listener can already work with the new
    // tile.
    oneSelectedLayer_ = layer;
    listener_->resetCursorRects();
}

void TSView::addToSelection(const LayerPtr& layer) {
    // The set decides: if the tile is already in it, insert reports false and the vector gets no
    // second entry.
    if (!layer || !selectedSet_.insert(layer.get()).second) return;
    selectedLayers_.push_back(layer);
}

void TSView::removeFromSelection(const LayerPtr& layer) {
    // Erasing from the set also tells whether the tile was selected, which spares the search
    // through the vector when it was not.
    if (!layer || !selectedSet_.erase(layer.get())) return;
    std::erase(selectedLayers_, layer);
}

void TSView::clearSelection() {
    selectedLayers_.clear();
    selectedSet_.clear();
}

void TSView::selectLayersAtRect(const RectD& rect, bool additional) {
    if (!additional) {
        clearSelection();
        // The walk goes from bottom to top, so the lowest tile hit is selected first. That order
        // matters later, when bringLayersToFront and sendLayersToBack restack the group.
        for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
            if (rectsIntersect((*it)->bounds(), rect)) addToSelection(*it);
    } else {
        // A rectangle without width or height is a click rather than a band. It toggles the tiles
        // that contain the point, including those hidden under others.
        const bool band = rect.width > 0 && rect.height > 0;
        std::vector<LayerPtr> toggled;
        for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
            const bool hit = band ? rectsIntersect((*it)->bounds(), rect)
                                  : layerContainsPoint(it->get(), {rect.x, rect.y});
            if (hit) toggled.push_back(*it);
        }
        // Removals are collected and done in one pass, so that a band over many selected
        // layers stays linear.
        std::unordered_set<const TSLayer*> unselect;
        // Hits are collected before the selection changes, so each tile is judged once by its
        // former state. With A and B selected and a band over B and C, B leaves and C joins: A, C.
        for (const LayerPtr& layer : toggled) {
            if (isLayerSelected(layer.get()))
                unselect.insert(layer.get());
            else
                addToSelection(layer);
        }
        if (!unselect.empty()) {
            std::erase_if(selectedLayers_,
                          [&](const LayerPtr& layer) { return unselect.count(layer.get()) != 0; });
            for (const TSLayer* layer : unselect)
                selectedSet_.erase(layer);
        }
    }
    listener_->setNeedsDisplay();
}

// Selects in list order, top tile first, unlike the walk in selectLayersAtRect. It requests no
// redraw; selectAll adds that.
void TSView::selectAllLayers() {
    clearSelection();
    for (const LayerPtr& layer : layers_)
        addToSelection(layer);
}

void TSView::selectAll() {
    selectAllLayers();
    listener_->setNeedsDisplay();
}

void TSView::deselectAll() {
    clearSelection();
    oneSelectedLayer_.reset();
    listener_->setNeedsDisplay();
}

// --- Redraw areas ----------------------------------------------------------------------

RectD TSView::layerRedrawRect(const TSLayer& layer) const {
    // Handles keep their size on the screen, so their reach in canvas units shrinks as the zoom
    // grows: a size of 8 at zoom 2 needs a margin of 4. A zoom of 0 or less is treated as 1 to
    // avoid dividing by it.
    const double zoom = scaleFactor_ > 0 ? scaleFactor_ : 1.0;
    return outsetRect(layerRotatedBounds(&layer), handleSize_ / zoom);
}

RectD TSView::oneLayerRedrawRect(const TSLayer& layer) const {
    // The margin is the same on all four sides, so it uses the larger of the two shadow offsets by
    // absolute value. With a handle size of 8, zoom 2, blur 6 and offsets 1 and -3 it is 4 + 6 + 3
    // = 13.
    const double zoom = scaleFactor_ > 0 ? scaleFactor_ : 1.0;
    return outsetRect(layerRotatedBounds(&layer), handleSize_ / zoom + drawing_.shadowBlurRadius +
                                                      std::max(std::abs(drawing_.shadowOffsetX),
                                                               std::abs(drawing_.shadowOffsetY)));
}

void TSView::needRreshLayer(const TSLayer& layer) {
    listener_->setNeedsDisplayInRect(layerRedrawRect(layer));
}

void TSView::needRreshOneLayer(const TSLayer& layer) {
    listener_->setNeedsDisplayInRect(oneLayerRedrawRect(layer));
}

// --- Settings --------------------------------------------------------------------------

void TSView::setDrawBackground(bool value) {
    drawing_.drawBackground = value;
    listener_->setNeedsDisplay();
}
// Shadow, border and background settings affect how the tiles are painted, not their previews, so
// a redraw is enough and the time stamp stays.
void TSView::setDrawShadow(bool value) {
    drawing_.drawShadow = value;
    listener_->setNeedsDisplay();
}
void TSView::setShadowBlurRadius(double value) {
    drawing_.shadowBlurRadius = value;
    listener_->setNeedsDisplay();
}
void TSView::setShadowOffsetX(double value) {
    drawing_.shadowOffsetX = value;
    listener_->setNeedsDisplay();
}
void TSView::setShadowOffsetY(double value) {
    drawing_.shadowOffsetY = value;
    listener_->setNeedsDisplay();
}
void TSView::setBorderSize(const RectD& value) {
    drawing_.borderSize = value;
    listener_->setNeedsDisplay();
}
void TSView::setBorderColor(const Colour& value) {
    drawing_.borderColor = value;
    listener_->setNeedsDisplay();
}
void TSView::setDrawBorders(bool value) {
    drawing_.drawBorders = value;
    listener_->setNeedsDisplay();
}

void TSView::renewPreviewTimeStamp() {
    // Stamps only grow, even if the system clock is set back: with a stamp of 100.5 and a clock at
    // 90, the next stamp is the smallest double above 100.5.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // Two changes within one clock tick must still give different stamps, or a preview
    // built between them would pass for fresh.
    previewTimeStamp_ = now > previewTimeStamp_
                            ? now
                            : std::nextafter(previewTimeStamp_, std::numeric_limits<double>::max());
    listener_->setNeedsDisplay();
}

void TSView::setDrawingSettings(const DrawingSettings& settings) {
    // Compared before drawing_ is overwritten, since the old values are gone afterwards. Only
    // these four settings make previews stale; a change of shadow or border alone keeps them.
    const bool previewsChange = settings.useBlending != drawing_.useBlending ||
                                settings.blendingPercent != drawing_.blendingPercent ||
                                settings.useCorrection != drawing_.useCorrection ||
                                settings.correctionPercent != drawing_.correctionPercent;
    drawing_ = settings;
    if (previewsChange)
        renewPreviewTimeStamp(); // redraws
    else
        listener_->setNeedsDisplay();
}

// Like the three setters below, renews the stamp even when the value is the same as before, while
// setDrawingSettings compares first.
void TSView::setUseBlending(bool value) {
    drawing_.useBlending = value;
    renewPreviewTimeStamp();
}
void TSView::setBlendingPercent(double value) {
    drawing_.blendingPercent = value;
    renewPreviewTimeStamp();
}
void TSView::setUseCorrection(bool value) {
    drawing_.useCorrection = value;
    renewPreviewTimeStamp();
}
void TSView::setCorrectionPercent(double value) {
    drawing_.correctionPercent = value;
    renewPreviewTimeStamp();
}

// Works on the bitmap of the image passed in, with the percentage as it is set; useCorrection is
// not consulted here.
void TSView::correctingImage(ImageObject& image, const TSLayer& layer) const {
    if (!image.hasBitmap()) return;
    layer.correctingBitmapImageRep(image.bitmap(), float(drawing_.correctionPercent));
}

// --- Open library ----------------------------------------------------------------------

void TSView::postLibraryNotifications() {
    // Posted after a failed opening and after closing as well, so observers must read the
    // library's current state and not assume that one is open.
    post(QStringLiteral("WeLoadedLibrary"));
    post(QStringLiteral("ProjectWasCanged"));
    post(QStringLiteral("needValidateUI"));
}

bool TSView::openLibFromPath(const QString& path, bool) {
    // The file is read into a local result first. If it can not be opened, the library that was
    // open before stays in use.
    LibraryReadResult result = readLibraryFile(path);
    if (!result.opened()) {
        // A missing file says nothing (the recent-items menu drops such paths itself);
        // anything else that is no library is told.
        if (result.status != LibraryReadStatus::Missing)
            listener_->showAlert(QStringLiteral("Can not open library"), result.message);
        postLibraryNotifications();
        return false;
    }
    libraryData_ = std::move(result.records);
    libraryName_ = path;
    scanSampleW_ = result.header.gridWidth;
    scanSampleH_ = result.header.gridHeight;
    if (result.header.aspectX > 0 && result.header.aspectY > 0) {
        aspectRatioX_ = result.header.aspectX;
        aspectRatioY_ = result.header.aspectY;
        // An aspect of 4 by 3 gives about 1.33. The test above keeps a zero out of the division.
        aspectRatio_ = float(result.header.aspectX) / float(result.header.aspectY);
    } else {
        aspectRatio_ = 1.0f;
    }
    listener_->libraryDataChanged();
    // A truncated file still opens with the records that were read. The warning comes after they
    // are in place, and the call returns true.
    if (result.status == LibraryReadStatus::Truncated)
        listener_->showAlert(QStringLiteral("Library file is damaged"), result.message);
    postLibraryNotifications();
    return true;
}

// Drops this canvas's share of the records; another holder of the pointer keeps them alive. The
// scan grid and the aspect values stay as they were.
bool TSView::closeLibrary() {
    libraryData_.reset();
    libraryName_.clear();
    listener_->libraryDataChanged();
    postLibraryNotifications();
    return true;
}

// Replaces the records alone: the library's name, grid and aspect stay, and the listener is told
// but no notification is posted.
void TSView::setLibraryData(std::shared_ptr<LibraryData> data) {
    libraryData_ = std::move(data);
    listener_->libraryDataChanged();
}

} // namespace tessora
