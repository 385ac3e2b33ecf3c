/*
 * Holds a tile's place, picture and mean colours, and keeps them consistent while pictures are
 * loaded, archived, hit-tested and colour-corrected. Loading has two halves: `makeTilePicture`
 * prepares pixels, source size and means without touching a tile, then `applyPicture` stores them
 * in one step on the main thread. The piece of the main image under the tile depends on the
 * owner's canvas size and the tile's place, and supplies the background mean that correction pairs
 * with the picture's own mean. Reading an archive writes most fields directly, bypassing the
 * setters and their effect on the modified flag.
 */
#include "tiles/TSLayer.h"

#include "pictures/BitmapConversions.h"
#include "pictures/ColourCorrection.h"
#include "pictures/HeldPictures.h"
#include "pictures/PictureIO.h"
#include "pictures/PictureLoading.h"
#include "pictures/Scaling.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "tiles/TileTarget.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tessora {

namespace {

// No image and an image without a bitmap both become a null bitmap, so callers have one case to
// test.
ArgbBitmap repOf(const std::optional<ImageObject>& image) {
    if (!image || !image->hasBitmap()) return {};
    return argbBitmapRep(image->bitmap().qImage());
}

// The canvas size for a piece of the main image under the tile; nothing, logged, for a
// tile that belongs to no canvas.
std::optional<SizeD> ownerCanvasSize(const LayerOwner* owner, const QString& operation) {
    if (!owner) {
        logMessage(operation + QStringLiteral(": the tile belongs to no canvas"));
        return std::nullopt;
    }
    return owner->defaultSize();
}

// NaN compares false with everything, which would break the consistent ordering that sorting
// requires. Treated as `kNoScore`, it ties with the tiles that have no match.
float comparableScore(float score) {
    return std::isnan(score) ? TSLayer::kNoScore : score;
}

// Folds row and column into one number that is larger for tiles read earlier. A tile at (100, 500)
// gets 20029900 and one at (0, 400) gets 16030000, so the higher row wins; within a row, a smaller
// x gives the larger key. Rows must share their y closely: a difference of 0.01 already weighs as
// much as 400 units of x.
double readingOrderKey(const RectD& bounds) {
    return 30000 - bounds.x + 40000 * bounds.y;
}

} // namespace

// --- Geometry ---------------------------------------------------------------------------

void TSLayer::setBounds(const RectD& bounds) {
    // The midpoint is stored separately, so it has to be recomputed with each change of the bounds
    // made here.
    bounds_ = bounds;
    midPoint_ = {bounds.x + bounds.width * 0.5, bounds.y + bounds.height * 0.5};
    isModified_ = true;
}

void TSLayer::setAngle(float angle) {
    // The bounds stay those of the unturned tile; `layerRotatedBounds` derives the turned extent
    // from both when it is needed.
    angle_ = angle;
    isModified_ = true;
}

void TSLayer::setOriginalBounds(const RectD& bounds) {
    originalBounds_ = bounds;
    isModified_ = true;
}

void TSLayer::setOriginalAngle(float angle) {
    originalAngle_ = angle;
    isModified_ = true;
}

RectD TSLayer::rotatedBounds() const {
    // A third of the width on both axes, also for tall tiles: room for handles and shadow.
    const double d = bounds_.width / 3;
    return {bounds_.x - d, bounds_.y - d, bounds_.width + 2 * d, bounds_.height + 2 * d};
}

RectD TSLayer::fittedPictureRect() const {
    // Fits the source rectangle's aspect inside the tile and centres it. `m` is the number of
    // source pixels per canvas unit on the tighter axis: for a 100 x 50 tile and a 400 x 400
    // source it is max(4, 8) = 8, so the picture takes 50 x 50 with dx = 25 and dy = 0.
    const double w = bounds_.width, h = bounds_.height;
    const double sw = imageSourceRect_.width, sh = imageSourceRect_.height;
    if (bounds_.isEmpty() || imageSourceRect_.isEmpty()) return {};
    const double m = std::max(sw / w, sh / h);
    const double dx = (w - sw / m) / 2;
    const double dy = (h - sh / m) / 2;
    const RectD fitted{bounds_.x + dx, bounds_.y + dy, w - 2 * dx, h - 2 * dy};
    // Extreme but finite sides can still overflow in the divisions; the zero rectangle then makes
    // `layerHitTest` answer false.
    if (!std::isfinite(fitted.x) || !std::isfinite(fitted.y) || !std::isfinite(fitted.width) ||
        !std::isfinite(fitted.height))
        return {};
    return fitted;
}

void TSLayer::scaleInPlaceBy(float factor) {
    // Single precision as the resize commands always did, so repeated steps match.
    const float t = 1.0f - factor;
    // Half of the lost width is taken from each side, which keeps the centre. With factor 0.5 and
    // width 100, t = 0.5 and dw = 25, leaving 50; a factor above 1 makes dw negative and the tile
    // grows.
    const float dw = float(double(t) * bounds_.width * 0.5);
    const float dh = float(double(t) * bounds_.height * 0.5);
    setBounds(
        {bounds_.x + dw, bounds_.y + dh, bounds_.width - 2.0 * dw, bounds_.height - 2.0 * dh});
}

// --- Picture and records ----------------------------------------------------------------

void TSLayer::setLayerImage(std::optional<ImageObject> image) {
    // The bitmap is taken before the image is moved away on the next line. The mean colours, file
    // name and source rectangle are not updated here; `applyPicture` replaces them all together.
    layerImageRep_ = repOf(image);
    layerImage_ = std::move(image);
    previewValidLocation_ = {};
    isNotEmpty_ = true;
}

void TSLayer::setBackgroundMeanRGBColor(const std::optional<MeanColour>& colour) {
    backgroundMeanRGBColor_ = colour;
    // A background mean counts as bringing the tile up to date, so it belongs after the last
    // geometry change; a later `setBounds` or `setAngle` marks the tile as modified again.
    isModified_ = false;
}

void TSLayer::setCorrectedPreview(const ArgbBitmap& preview, double timeStamp) {
    previewTimeStamp_ = timeStamp;
    correctedPreview_ = preview;
}

void TSLayer::setBackgroundForPreview(const ArgbBitmap& bitmap) {
    backgroundForPreview_ = bitmap;
    drawingCache_.backgroundKey.reset(); // a background from outside has no known origin
}

void TSLayer::setBackgroundForPreview(const ArgbBitmap& bitmap,
                                      const DrawingCache::BackgroundKey& key) {
    // Bitmap and key are replaced together, because a key left over from an earlier bitmap would
    // describe the wrong background.
    backgroundForPreview_ = bitmap;
    drawingCache_.backgroundKey = key;
}

bool TSLayer::compareKoravelScore(const TSLayer& other) const {
    // Lower scores are better matches, so this order puts the best first. Strict comparison makes
    // equal scores answer false both ways, as a sort predicate must.
    return comparableScore(koravelScore_) < comparableScore(other.koravelScore_);
}

bool TSLayer::compareKoravelScoreDesc(const TSLayer& other) const {
    return comparableScore(koravelScore_) > comparableScore(other.koravelScore_);
}

bool TSLayer::compareKoravelLeftRightTopBottom(const TSLayer& other) const {
    // Greater, not less, because the key is larger for tiles that are read earlier.
    return readingOrderKey(bounds_) > readingOrderKey(other.bounds_);
}

// --- Keyed archive ----------------------------------------------------------------------

QStringList TSLayer::archiveClassChain() const {
    return {QString::fromLatin1(kArchiveClassName), QStringLiteral("NSObject")};
}

// The keys have to match those in `initWithCoder`. Previews, the drawing cache and the modified
// flag are not archived, so a tile that was read back has to build its previews anew.
void TSLayer::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeRect("bounds", bounds_.toQRectF());
    if (layerImage_ && layerImage_->hasBitmap()) {
        // A picture that can not be encoded is left out rather than failing the archive.
        const std::optional<QByteArray> tiff = encodePictureData(
            layerImage_->bitmap().qImage(), "tiff", QStringLiteral("TSLayer encodeWithCoder"));
        if (tiff) coder.encodeData("layerImage", tiff);
    }
    coder.encodePoint("midPoint", midPoint_.toQPointF());
    coder.encodeData("meanRGBColor", meanRGBColor_
                                         ? std::optional<QByteArray>(meanRGBColor_->toData())
                                         : std::nullopt);
    coder.encodeData("backgroundMeanRGBColor",
                     backgroundMeanRGBColor_
                         ? std::optional<QByteArray>(backgroundMeanRGBColor_->toData())
                         : std::nullopt);
    coder.encodeFloat("angle", angle_);
    coder.encodeBool("isRound", isRound_);
    coder.encodeBool("isNotEmpty", isNotEmpty_);
    coder.encodeRect("originalBounds", originalBounds_.toQRectF());
    coder.encodeFloat("originalAngle", originalAngle_);
    coder.encodeRect("imageSourceRect", imageSourceRect_.toQRectF());
    coder.encodeSize("imageSourceSize", imageSourceSize_.toQSizeF());
    coder.encodeString("imageName", imageName_);
    coder.encodeString("imageThumbName", imageThumbName_);
    coder.encodeInt32("imageLibRecNo", imageLibRecNo_);
    coder.encodeFloat("koravelScore", koravelScore_);
}

int TSLayer::largestArchivedPictureSide(const RectD& bounds) {
    constexpr int kFloor = 512;
    constexpr int kCap = 8192;
    // Allows 16 pixels per canvas unit of the longer side, within the two limits: a 20 x 30 tile
    // computes 480 and gets 512, a 100 x 60 tile gets 1600, and a side of 1000 computes 16000 and
    // gets 8192. Clamping comes before the conversion to int, which could not hold a huge side.
    const double side = std::max(bounds.width, bounds.height) * 16;
    return std::isfinite(side) ? int(std::clamp(side, double(kFloor), double(kCap))) : kFloor;
}

// Returns null only when the coder itself reports failure; an unusable picture or mean leaves a
// tile without it. The bounds have to be read before the picture, since they set its size limit.
// Without a budget only that per-picture limit applies.
std::unique_ptr<TSLayer> TSLayer::initWithCoder(KeyedUnarchiver& coder, HeldPictureBudget* budget) {
    const QString operation = QStringLiteral("TSLayer initWithCoder");
    auto layer = std::make_unique<TSLayer>();
    // Stored, not set: the archived midPoint stays and the tile is not modified.
    layer->bounds_ = RectD::fromQRectF(coder.decodeRect("bounds"));
    bool pictureLost = false;
    if (coder.containsValueForKey("layerImage")) {
        if (std::optional<QByteArray> tiff = coder.decodeData("layerImage")) {
            // A damaged or oversized picture costs only the picture; the tile keeps its
            // place. Its size is judged from its header, before anything is decoded.
            const int side = largestArchivedPictureSide(layer->bounds_);
            const std::optional<QSize> size = pictureDataSize(*tiff, "tiff");
            // Four bytes per pixel, multiplied in 64 bits so that large sides do not overflow:
            // 1000 x 500 counts as 2000000 bytes. A picture whose header is unreadable or whose
            // side exceeds the limit counts as 0 and reserves nothing; the same limit is handed to
            // the decoder below.
            const qint64 bytes =
                size && size->width() <= side && size->height() <= side
                    ? qint64(size->width()) * size->height() * 4
                    : 0;
            // Reserved before decoding, not after: the project reader decodes several tiles at
            // once against one budget, and pictures counted only afterwards could exceed it
            // together.
            if (budget && bytes > 0 && !budget->take(bytes)) {
                logMessage(operation + QStringLiteral(": a picture of %1 x %2 pixels is more "
                                                      "than the project's pictures may hold; "
                                                      "the tile reads without it")
                                           .arg(size->width())
                                           .arg(size->height()));
                pictureLost = true;
            } else {
                QImage decoded = decodePictureData(*tiff, operation, "tiff", QSize(side, side));
                ArgbBitmap bitmap =
                    decoded.isNull() ? ArgbBitmap() : argbBitmapRep(std::move(decoded));
                if (!bitmap.isNull()) {
                    // This also marks the tile as not empty, a value that the archived flag
                    // replaces further down; that flag therefore has to be read after the picture.
                    layer->setLayerImage(ImageObject(std::move(bitmap)));
                } else {
                    pictureLost = true;
                    // Nothing is held after a failed decode, so the reservation returns to the
                    // budget for the tiles still to come.
                    if (budget && bytes > 0) budget->giveBack(bytes);
                }
            }
        }
    }
    layer->midPoint_ = PointD::fromQPointF(coder.decodePoint("midPoint"));
    // Absent data gives no mean silently; data of an unusable form gives none too, but is logged.
    // Neither stops the tile from being read.
    const auto meanOf = [&](std::string_view key) -> std::optional<MeanColour> {
        const std::optional<QByteArray> data = coder.decodeData(key);
        if (!data) return std::nullopt;
        std::optional<MeanColour> mean = MeanColour::fromData(*data);
        if (!mean)
            logMessage(operation + QStringLiteral(": %1 of %2 bytes ignored")
                                       .arg(QLatin1String(key.data(), qsizetype(key.size())))
                                       .arg(data->size()));
        return mean;
    };
    layer->meanRGBColor_ = meanOf("meanRGBColor");
    layer->backgroundMeanRGBColor_ = meanOf("backgroundMeanRGBColor");
    layer->angle_ = coder.decodeFloat("angle");
    layer->isRound_ = coder.decodeBool("isRound");
    // A tile whose picture did not decode shows nothing: it is empty, so that a render of
    // the empty tiles fills it again.
    layer->isNotEmpty_ = coder.decodeBool("isNotEmpty") && !pictureLost;
    layer->originalBounds_ = RectD::fromQRectF(coder.decodeRect("originalBounds"));
    layer->originalAngle_ = coder.decodeFloat("originalAngle");
    layer->imageSourceRect_ = RectD::fromQRectF(coder.decodeRect("imageSourceRect"));
    layer->imageSourceSize_ = SizeD::fromQSizeF(coder.decodeSize("imageSourceSize"));
    layer->imageName_ = coder.decodeString("imageName");
    layer->imageThumbName_ = coder.decodeString("imageThumbName");
    layer->imageLibRecNo_ = coder.decodeInt32("imageLibRecNo");
    // Without a score no picture was matched: a 0 would read as a perfect match.
    layer->koravelScore_ =
        coder.containsValueForKey("koravelScore") ? coder.decodeFloat("koravelScore") : kNoScore;
    layer->isModified_ = false;
    // Asked once, after the last field, so that a failure at any key discards the whole tile. The
    // project reader ends its read as Failed when it gets null.
    if (coder.failed()) return nullptr;
    return layer;
}

// --- The main image under the tile ------------------------------------------------------

std::optional<ImageObject>
TSLayer::underlayedImageWithImage(const std::optional<ImageObject>& mainImage, bool round) const {
    // A missing main image is an ordinary state and returns without a log line; a missing canvas
    // is logged by `ownerCanvasSize`.
    if (!mainImage) return std::nullopt;
    const std::optional<SizeD> canvas =
        ownerCanvasSize(ownerView_, QStringLiteral("underlayedImageWithImage"));
    if (!canvas) return std::nullopt;
    // The tile's own picture goes along as the mask, so the result depends on the picture
    // currently stored as well as on the tile's place.
    return tileUnderlayImage(mainImage, *canvas, bounds_, angle_, layerImage_, round);
}

std::optional<ImageObject> TSLayer::underlayedImage(bool round) const {
    // Checked here because the owner is asked for its image on the next line; it also keeps a tile
    // without a canvas from logging.
    if (!ownerView_) return std::nullopt;
    return underlayedImageWithImage(ownerView_->image(), round);
}

std::optional<ImageObject> TSLayer::backgroundImage(const std::optional<ImageObject>& mainImage,
                                                    float angle) const {
    if (!mainImage) return std::nullopt;
    const std::optional<SizeD> canvas =
        ownerCanvasSize(ownerView_, QStringLiteral("backgroundImage"));
    if (!canvas) return std::nullopt;
    // Unlike the underlay, this piece takes no mask from the tile's picture, and its angle is the
    // caller's, which may differ from the tile's own.
    return tileTargetImage(mainImage, *canvas, bounds_, angle);
}

std::optional<ImageObject> TSLayer::backgroundImageForAngle(float angle) const {
    if (!ownerView_) return std::nullopt;
    return backgroundImage(ownerView_->image(), angle);
}

std::optional<ImageObject> TSLayer::backgroundImage() const {
    return backgroundImageForAngle(angle_);
}

// --- Mean colours -----------------------------------------------------------------------

MeanColour TSLayer::calculateMeanColorOfPic(const std::optional<ImageObject>& picture) {
    // Shrinks the picture to 25 pixels and takes the mean of those, so the final step costs the
    // same for any picture size. Without a usable picture it returns the mean of zero pixels;
    // callers get a value either way.
    const ArgbBitmap rep = repOf(picture);
    if (rep.isNull()) return rmsMeanColour(nullptr, 0);
    ArgbBitmap grid = scaleArgbBitmap(rep, 5, 5);
    if (grid.isNull()) {
        logMessage(QStringLiteral("calculateMeanColorOfPic: can not reduce the picture to 5 x 5"));
        return rmsMeanColour(nullptr, 0);
    }
    // Once: the reduction is premultiplied already unless it copied a straight picture.
    grid.premultiply();
    // The bytes stay in a local because the call below works on a raw pointer into them. Its 25 is
    // the pixel count of the 5 x 5 grid and has to change along with it.
    const QByteArray bytes = argbBytes(grid);
    return rmsMeanColour(reinterpret_cast<const quint8*>(bytes.constData()), 25);
}

void TSLayer::calculateMeanColorValue() {
    // The costly part runs on the calling thread; only the store goes to the main thread, with the
    // mean captured by value.
    const MeanColour mean = calculateMeanColorOfPic(layerImage_);
    applyOnMainThread(QStringLiteral("calculateMeanColorValue"),
                      [this, mean] { setMeanRGBColor(mean); });
}

void TSLayer::calculateMeanBackgroundColorValueWithBackground(
    const std::optional<ImageObject>& mainImage) {
    // The tile's place and current picture are read on the calling thread, before the main-thread
    // step, so they must not be changing meanwhile. A missing main image or canvas still stores a
    // mean, that of zero pixels.
    const MeanColour mean = calculateMeanColorOfPic(underlayedImageWithImage(mainImage, false));
    applyOnMainThread(QStringLiteral("calculateMeanBackgroundColorValueWithBackground"),
                      [this, mean] { setBackgroundMeanRGBColor(mean); });
}

void TSLayer::calculateMeanBackgroundColorValue() {
    calculateMeanBackgroundColorValueWithBackground(ownerView_ ? ownerView_->image()
                                                               : std::nullopt);
}

// --- Putting pictures into the tile -----------------------------------------------------

namespace {

// The part of the source picture that the tile shows, and the size of the whole source, both in
// the source's pixels rather than in those of a reduced bitmap.
struct PictureSource {
    RectD rect;
    SizeD size;
};

PictureSource pictureSource(const std::optional<ImageObject>& image, const RectD& fromRect,
                            SizeD origSize) {
    PictureSource source{fromRect, origSize};
    // An empty rectangle stands for the whole picture, and a size without area takes the
    // rectangle's size. A 640 x 480 picture given neither gets (0, 0, 640, 480) and 640 x 480;
    // given only a 100 x 100 rectangle, its size becomes 100 x 100 as well.
    if (fromRect.isEmpty()) {
        const QSizeF pixels = image ? imagePixelSize(*image) : QSizeF();
        source.rect = {0, 0, pixels.width(), pixels.height()};
    }
    if (!(origSize.width * origSize.height > 0)) source.size = source.rect.size();
    return source;
}

} // namespace

TilePicture makeTilePicture(const std::optional<ImageObject>& image, const RectD& fromRect,
                            SizeD origSize, const QString& fileName) {
    // Works on its arguments alone, so it can run on a worker thread. The background mean is left
    // as nothing, which tells `applyPicture` to compute it from the owner's main image.
    const PictureSource source = pictureSource(image, fromRect, origSize);
    return {image,       repOf(image), source.rect,
            source.size, fileName,     TSLayer::calculateMeanColorOfPic(image),
            std::nullopt};
}

TilePicture makeTilePicture(const std::optional<ImageObject>& image, const RectD& fromRect,
                            SizeD origSize, const QString& fileName,
                            const std::optional<ImageObject>& background, const TilePlace& place) {
    TilePicture picture = makeTilePicture(image, fromRect, origSize, fileName);
    std::optional<ImageObject> piece;
    if (background) {
        if (place.canvasSize)
            piece = tileUnderlayImage(background, *place.canvasSize, place.bounds, place.angle,
                                      image, false);
        else
            logMessage(QStringLiteral("underlayedImageWithImage: the tile belongs to no canvas"));
    }
    // Set even when there is no background piece, so that `applyPicture` does not turn to the
    // owner's main image and repeat this work on the main thread.
    picture.backgroundMean = TSLayer::calculateMeanColorOfPic(piece);
    return picture;
}

// A copy of what a worker needs to know about the tile. The loaders that take a background call it
// on the main thread, so bounds, angle and canvas size belong to the same moment.
TilePlace TSLayer::place() const {
    return {bounds_, angle_,
            ownerView_ ? std::optional<SizeD>(ownerView_->defaultSize()) : std::nullopt};
}

void TSLayer::applyPicture(const TilePicture& picture) {
    // The picture goes in before the background mean is settled, because the fallback below masks
    // the main image with `layerImage_`. Storing that mean comes last and also clears the modified
    // flag.
    layerImage_ = picture.image;
    layerImageRep_ = picture.rep;
    previewValidLocation_ = {};
    isNotEmpty_ = true;
    imageName_ = picture.fileName;
    imageSourceRect_ = picture.sourceRect;
    imageSourceSize_ = picture.sourceSize;
    meanRGBColor_ = picture.mean;
    if (picture.backgroundMean)
        setBackgroundMeanRGBColor(*picture.backgroundMean);
    else
        // The owner's main image is read here, with the new picture as mask.
        calculateMeanBackgroundColorValue();
}

void TSLayer::loadImage(const std::optional<ImageObject>& image, const RectD& fromRect,
                        SizeD origSize, const QString& fileName) {
    // Only the picture's own mean is prepared here; the background mean is computed inside the
    // main-thread step. The overload with a background does that work beforehand.
    const TilePicture picture = makeTilePicture(image, fromRect, origSize, fileName);
    applyOnMainThread(QStringLiteral("loadImage"), [&] { applyPicture(picture); });
}

void TSLayer::loadImage(const std::optional<ImageObject>& image, const RectD& fromRect,
                        const std::optional<ImageObject>& background, SizeD origSize,
                        const QString& fileName) {
    TilePlace where;
    // `where` is filled through a reference and used straight after, so this relies on the step
    // having finished when the call returns. If it could not run, the tile keeps its present
    // picture.
    if (!applyOnMainThread(QStringLiteral("loadImage"), [&] { where = place(); })) return;
    const TilePicture picture =
        makeTilePicture(image, fromRect, origSize, fileName, background, where);
    applyOnMainThread(QStringLiteral("loadImage"), [&] { applyPicture(picture); });
}

namespace {

std::optional<ImageObject> decodeForTile(const QString& path, const RectD& bounds,
                                         qint32& fullWidth, qint32& fullHeight,
                                         const QString& operation) {
    // At least one pixel per side, so a tile without area can still load a picture; the cap of
    // 2^30 below keeps the conversion to 32 bits in range. Bounds of 120.4 x 79.6 ask for a 120 x
    // 80 box.
    const long boxWidth = std::max(1L, std::lround(bounds.width));
    const long boxHeight = std::max(1L, std::lround(bounds.height));
    fullWidth = fullHeight = -1;
    std::optional<ImageObject> picture =
        loadImageForBox(path, qint32(std::min(boxWidth, 1L << 30)),
                        qint32(std::min(boxHeight, 1L << 30)), fullWidth, fullHeight);
    // The full size starts at -1 and is checked along with the picture, since the callers use it
    // as the source rectangle and a size below 1 would leave nothing to fit.
    if (!picture || !picture->hasBitmap() || fullWidth < 1 || fullHeight < 1) {
        logMessage(operation + QStringLiteral(": can not read a picture from '%1'").arg(path));
        return std::nullopt;
    }
    return picture;
}

} // namespace

bool TSLayer::loadImageFromFile(const QString& path) {
    qint32 w = -1, h = -1;
    const std::optional<ImageObject> picture =
        decodeForTile(path, bounds_, w, h, QStringLiteral("loadImageFromFile"));
    if (!picture) return false;
    // The file's full size is recorded, not that of the decoded bitmap: a 4000 x 3000 file decoded
    // for a small tile still has a source of 4000 x 3000.
    loadImage(picture, RectD{0, 0, double(w), double(h)}, SizeD{double(w), double(h)}, path);
    return true;
}

bool TSLayer::loadImageFromFile(const QString& path, const std::optional<ImageObject>& background) {
    // The worker's form: the tile's place is read on the main thread once, for the
    // decode and for the background mean, and the picture stored there in one step.
    TilePlace where;
    if (!applyOnMainThread(QStringLiteral("loadImageFromFile"), [&] { where = place(); }))
        return false;
    qint32 w = -1, h = -1;
    const std::optional<ImageObject> picture =
        decodeForTile(path, where.bounds, w, h, QStringLiteral("loadImageFromFile"));
    if (!picture) return false;
    const TilePicture prepared =
        makeTilePicture(picture, RectD{0, 0, double(w), double(h)}, SizeD{double(w), double(h)},
                        path, background, where);
    applyOnMainThread(QStringLiteral("loadImage"), [&] { applyPicture(prepared); });
    return true;
}

void TSLayer::loadBackgroundAsImageRound(bool round) {
    std::optional<ImageObject> piece = underlayedImage(round);
    if (!piece) {
        logMessage(QStringLiteral("loadBackgroundAsImageRound: no main image under the tile"));
        return;
    }
    // The empty rectangle and size make `pictureSource` use the piece's own pixel size for both.
    loadImage(piece, RectD{}, SizeD{}, QString());
}

// --- Hit testing and outline ------------------------------------------------------------

bool TSLayer::layerHitTest(PointD point) const {
    // Expects a point in the unturned tile's coordinates; `layerContainsPoint` turns it back
    // first. Margins left by fitting the picture do not count as a hit.
    const RectD fitted = fittedPictureRect();
    if (fitted.isEmpty() || !rectContainsPoint(fitted, point)) return false;
    if (layerImageRep_.isNull()) return false;
    const int pw = layerImageRep_.width();
    const int ph = layerImageRep_.height();
    const long column = std::lround(pw / fitted.width * (point.x - fitted.x));
    // Bitmap rows run downwards while y grows upwards, hence the subtraction. For a 100 x 100
    // bitmap fitted to 50 x 50 at the origin, the point (10, 40) falls on column 20 and row 100 -
    // 80 = 20.
    const long row = ph - std::lround(ph / fitted.height * (point.y - fitted.y));
    // Rounding can reach one past the last pixel: a point on the bottom edge computes row 100 of
    // 100 and is brought back to 99.
    const int c = int(std::clamp(column, 0L, long(pw - 1)));
    const int r = int(std::clamp(row, 0L, long(ph - 1)));
    // The top byte is alpha, so a faintly visible pixel counts as a hit and a wholly transparent
    // one lets the point through.
    return (layerImageRep_.wordAt(c, r) >> 24) > 0;
}

QPainterPath TSLayer::layerOutlinePath() const {
    QPainterPath path;
    const RectD& b = bounds_;
    path.moveTo(b.x, b.y);
    path.lineTo(b.x, b.y + b.height);
    path.lineTo(b.x + b.width, b.y + b.height);
    path.lineTo(b.x + b.width, b.y);
    path.closeSubpath();
    const PointD c = b.center();
    QTransform turn;
    // Qt applies the transform added last first: the tile's centre moves to the origin, the turn
    // happens there, and the centre moves back. In another order the tile would swing around the
    // canvas origin.
    turn.translate(c.x, c.y);
    turn.rotate(angle_);
    turn.translate(-c.x, -c.y);
    return turn.map(path);
}

RectD layerRotatedBounds(const TSLayer* layer) {
    if (!layer) return {};
    return rotatedBoundingRect(layer->bounds(), layer->angle());
}

bool layerContainsPoint(const TSLayer* layer, PointD point) {
    if (!layer) return false;
    // Turning about the centre does not move it, so the centre of the turned bounds is that of the
    // tile too.
    const PointD c = layerRotatedBounds(layer).center();
    // The point is turned back by the opposite angle instead of turning the tile. For a tile at 90
    // degrees, a point 10 above the centre has dx = 0, dy = 10, s = -1 and k = 0, and lands 10 to
    // the right of the centre.
    const double radians = degreesToRadians(-double(layer->angle()));
    const double s = std::sin(radians), k = std::cos(radians);
    const double dx = point.x - c.x, dy = point.y - c.y;
    const PointD turned{c.x + dx * k - dy * s, c.y + dx * s + dy * k};
    return rectContainsPoint(layer->bounds(), turned) && layer->layerHitTest(turned);
}

// --- Preview -----------------------------------------------------------------------------

void TSLayer::correctingBitmapImageRep(ArgbBitmap& bitmap, float correction) const {
    // Correction needs both means; if either is missing, the bitmap is left as it is.
    if (!meanRGBColor_ || !backgroundMeanRGBColor_ || bitmap.isNull()) return;
    // The background's mean goes before the picture's. Both have the same type, so the compiler
    // would not notice them swapped.
    correctBitmapColour(bitmap, *backgroundMeanRGBColor_, *meanRGBColor_, correction);
}

} // namespace tessora
