#pragma once

#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"
#include "pictures/MeanColour.h"
#include "platform/KeyedArchive.h"
#include "tiles/LayerGeometry.h"
#include "tiles/LayerOwner.h"
#include "tiles/TileShadow.h"

#include <QPainterPath>
#include <QRgb>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace tessora {

class HeldPictureBudget;

// Where a tile lies, read on the main thread for work done on another.
struct TilePlace {
    RectD bounds;
    float angle = 0;
    std::optional<SizeD> canvasSize; // nothing for a tile that belongs to no canvas
};

// A picture made ready for a tile on any thread: what loadImage stores, computed ahead,
// so that the tile itself changes in one step on the main thread (TSLayer::applyPicture).
struct TilePicture {
    std::optional<ImageObject> image;
    ArgbBitmap rep;
    RectD sourceRect;
    SizeD sourceSize;
    QString fileName;
    MeanColour mean;
    // The mean of the main image under the tile; nothing to take it from the owner's main
    // image when the picture is applied.
    std::optional<MeanColour> backgroundMean;
};

// The picture with its source rectangle (the whole picture when `fromRect` is empty)
// and size (the rectangle's size when `origSize` has no area) and its mean colour; with
// a `background`, also the background mean of the piece of it under a tile at `place`,
// masked by the picture (black without a canvas size, logged).
TilePicture makeTilePicture(const std::optional<ImageObject>& image, const RectD& fromRect,
                            SizeD origSize, const QString& fileName);
TilePicture makeTilePicture(const std::optional<ImageObject>& image, const RectD& fromRect,
                            SizeD origSize, const QString& fileName,
                            const std::optional<ImageObject>& background, const TilePlace& place);

// One tile of a mosaic or collage: a rectangle on the canvas turned by `angle` about its
// centre, the picture drawn inside it, the colour statistics that matching and colour
// correction need, the library record placed in it with its score, and a cached preview.
// Coordinates are the canvas's (origin bottom left, y up, units of the canvas size);
// picture source rectangles are in picture pixels, origin top left, y down.
//
// No lock, and not safe for concurrent use: one thread must not change a tile while
// another reads or draws it. The operations that workers call (the loaders and mean
// colours with a main-image argument, the preview) compute on the calling thread and
// hand the result to the main thread, which alone changes a tile's picture, means and
// preview.
//
// The model alone: previews, shadow and drawing are in TileDrawing.h, the main-image
// piece under a tile in TileTarget.h.
class TSLayer : public Archivable {
public:
    static constexpr const char* kArchiveClassName = "TSLayer";
    static constexpr float kNoScore = std::numeric_limits<float>::infinity();

    // Zero bounds, no picture, empty, score +infinity; everything else zero or nil.
    TSLayer() = default;
    TSLayer(const TSLayer&) = delete;
    TSLayer& operator=(const TSLayer&) = delete;

    // --- Geometry -------------------------------------------------------------------

    RectD bounds() const { return bounds_; }
    // Also moves midPoint to the centre and marks the tile modified.
    void setBounds(const RectD& bounds);
    float angle() const { return angle_; }
    void setAngle(float angle); // marks the tile modified
    // Kept and archived; nothing reads them. Both setters mark the tile modified.
    RectD originalBounds() const { return originalBounds_; }
    void setOriginalBounds(const RectD& bounds);
    float originalAngle() const { return originalAngle_; }
    void setOriginalAngle(float angle);
    // The centre of the bounds at the last setBounds (an archive's stored value).
    PointD midPoint() const { return midPoint_; }

    // The redraw rectangle: the bounds grown on every side by a third of their width.
    RectD rotatedBounds() const;
    // The largest rectangle of imageSourceRect's aspect centred in the bounds, unrotated:
    // where picture, preview, border and hit test lie. The zero rectangle when the bounds
    // or the source rectangle have no area.
    RectD fittedPictureRect() const;

    // Scales the bounds about their centre in single precision (through setBounds).
    void scaleInPlaceBy(float factor);

    // --- Picture and records --------------------------------------------------------

    const std::optional<ImageObject>& layerImage() const { return layerImage_; }
    // Stores the picture (sharing its pixels), rebuilds layerImageRep, invalidates the
    // preview and sets isNotEmpty, whatever the picture is.
    void setLayerImage(std::optional<ImageObject> image);
    // The picture's pixels in the ArgbBitmap layout; null without a picture.
    const ArgbBitmap& layerImageRep() const { return layerImageRep_; }

    // The part of the source picture shown, in its pixels, origin top left, y down.
    RectD imageSourceRect() const { return imageSourceRect_; }
    void setImageSourceRect(const RectD& rect) { imageSourceRect_ = rect; }
    SizeD imageSourceSize() const { return imageSourceSize_; }
    void setImageSourceSize(SizeD size) { imageSourceSize_ = size; }
    // Path of the picture file; empty or nil when no file holds the picture.
    const std::optional<QString>& imageName() const { return imageName_; }
    void setImageName(const std::optional<QString>& name) { imageName_ = name; }
    const std::optional<QString>& imageThumbName() const { return imageThumbName_; }
    void setImageThumbName(const std::optional<QString>& name) { imageThumbName_ = name; }
    // Index of the placed record in the open library.
    qint32 imageLibRecNo() const { return imageLibRecNo_; }
    void setImageLibRecNo(qint32 number) { imageLibRecNo_ = number; }
    // Matching score of the placed picture; +infinity when none was placed.
    float koravelScore() const { return koravelScore_; }
    void setKoravelScore(float score) { koravelScore_ = score; }

    const std::optional<MeanColour>& meanRGBColor() const { return meanRGBColor_; }
    void setMeanRGBColor(const std::optional<MeanColour>& colour) { meanRGBColor_ = colour; }
    const std::optional<MeanColour>& backgroundMeanRGBColor() const {
        return backgroundMeanRGBColor_;
    }
    // Also clears isModified: the background mean is up to date again.
    void setBackgroundMeanRGBColor(const std::optional<MeanColour>& colour);

    bool selected() const { return selected_; }
    void setSelected(bool value) { selected_ = value; }
    bool isRound() const { return isRound_; }
    void setIsRound(bool value) { isRound_ = value; }
    // True when the tile holds a real picture, false while it shows the placeholder.
    bool isNotEmpty() const { return isNotEmpty_; }
    void setIsNotEmpty(bool value) { isNotEmpty_ = value; }
    // True after a change of geometry until the background mean is computed again.
    bool isModified() const { return isModified_; }
    void setIsModified(bool value) { isModified_ = value; }

    LayerOwner* ownerView() const { return ownerView_; }
    void setOwnerView(LayerOwner* owner) { ownerView_ = owner; }

    // --- Orderings for std::stable_sort (equal keys keep their order) ---------------

    // Lowest score first; tiles without a score (+infinity) last.
    bool compareKoravelScore(const TSLayer& other) const;
    // Highest score first.
    bool compareKoravelScoreDesc(const TSLayer& other) const;
    // Reading order by the key 30000 - x + 40000 y of the bounds' origin, larger first:
    // rows from the top down, left to right within a row.
    bool compareKoravelLeftRightTopBottom(const TSLayer& other) const;

    // --- Keyed archive --------------------------------------------------------------

    // 16 keys, no version key: "bounds", "layerImage" (TIFF, only with a picture),
    // "midPoint", "meanRGBColor", "backgroundMeanRGBColor", "angle", "isRound",
    // "isNotEmpty", "originalBounds", "originalAngle", "imageSourceRect",
    // "imageSourceSize", "imageName", "imageThumbName", "imageLibRecNo", "koravelScore".
    // A tile read back has no owner, is not selected or modified and has no preview; a
    // missing score reads as +infinity (no picture placed), not as a perfect 0.
    // A "layerImage" larger on a side than largestArchivedPictureSide(bounds) is not
    // kept (the tile reads without its picture), nor, with a `budget` (the project's),
    // one that no longer fits it; both are refused from the picture's header.
    QStringList archiveClassChain() const override;
    void encodeWithCoder(KeyedArchiver& coder) const override;
    static std::unique_ptr<TSLayer> initWithCoder(KeyedUnarchiver& coder,
                                                  HeldPictureBudget* budget = nullptr);

    // The largest side of a picture a tile of these bounds keeps from its archive: 16
    // times the larger side of its bounds (a picture covering the tile, drawn large), at
    // least 512 and at most 8192 pixels.
    static int largestArchivedPictureSide(const RectD& bounds);

    // --- The main image under the tile ----------------------------------------------

    // The main-image piece under the tile as its unrotated rectangle sees it: an image
    // of the bounds' size (pixels truncated), cut to the alpha of the tile's picture, or
    // to the inscribed oval when `round`. Nothing without a main image or canvas size.
    std::optional<ImageObject> underlayedImageWithImage(const std::optional<ImageObject>& mainImage,
                                                        bool round) const;
    // The same from the owner's main image.
    std::optional<ImageObject> underlayedImage(bool round) const;

    // The matching target: the main-image piece under the tile turned by `angle`, at the
    // bounds' size rounded, on opaque red where the tile reaches beyond the main image.
    std::optional<ImageObject> backgroundImage(const std::optional<ImageObject>& mainImage,
                                               float angle) const;
    std::optional<ImageObject> backgroundImageForAngle(float angle) const;
    std::optional<ImageObject> backgroundImage() const; // at the tile's own angle

    // --- Mean colours ---------------------------------------------------------------

    // The root-mean-square colour of the picture reduced to 5 x 5 pixels (premultiplied
    // once). Black (255, 0, 0, 0) for no picture or a failed reduction.
    static MeanColour calculateMeanColorOfPic(const std::optional<ImageObject>& picture);
    void calculateMeanColorValue();
    // Background mean of the piece of `mainImage` under the tile, masked by the picture.
    void
    calculateMeanBackgroundColorValueWithBackground(const std::optional<ImageObject>& mainImage);
    void calculateMeanBackgroundColorValue(); // from the owner's main image

    // --- Putting pictures into the tile ---------------------------------------------

    // The tile's bounds, angle and canvas size. Main thread.
    TilePlace place() const;
    // Stores a prepared picture: the picture (shared), its rep, source rectangle and size,
    // file name and means; the background mean from the owner's main image when the
    // picture brings none. Invalidates the preview and sets isNotEmpty. Main thread.
    void applyPicture(const TilePicture& picture);

    // Sets the picture, its file name, the source rectangle (the whole picture when
    // `fromRect` is empty) and size (the rectangle's size when `origSize` has no area),
    // then both means; the background mean from the owner's main image, or from
    // `background` in the second form, which workers call: it reads the tile's place on
    // the main thread, computes on the calling thread and stores on the main thread.
    void loadImage(const std::optional<ImageObject>& image, const RectD& fromRect, SizeD origSize,
                   const QString& fileName);
    void loadImage(const std::optional<ImageObject>& image, const RectD& fromRect,
                   const std::optional<ImageObject>& background, SizeD origSize,
                   const QString& fileName);
    // The file decoded for the bounds' size, the source rectangle and size the whole
    // picture at full size. A file that can not be decoded leaves the tile unchanged
    // (logged) and gives false.
    bool loadImageFromFile(const QString& path);
    bool loadImageFromFile(const QString& path, const std::optional<ImageObject>& background);
    // Makes the main-image piece under the tile its picture (see underlayedImage). Without
    // a main image the tile is left unchanged (logged).
    void loadBackgroundAsImageRound(bool round);

    // --- Hit testing and outline ----------------------------------------------------

    // True when `point`, in the tile's unrotated frame, lies inside the fitted picture
    // rectangle (left and bottom edges in, right and top out) on a picture pixel with
    // alpha above 0.
    bool layerHitTest(PointD point) const;
    // The bounds as a closed path turned by the angle about their centre, canvas
    // coordinates.
    QPainterPath layerOutlinePath() const;

    // --- Preview (built and drawn by TileDrawing.h) ----------------------------------

    // Shifts the bitmap's colours toward the background mean by `correction`, in place.
    // Left alone while either mean is unknown.
    void correctingBitmapImageRep(ArgbBitmap& bitmap, float correction) const;

    const ArgbBitmap& correctedPreview() const { return correctedPreview_; }
    // Stores a copy of the preview with the canvas stamp it was built for.
    void setCorrectedPreview(const ArgbBitmap& preview, double timeStamp);
    double previewTimeStamp() const { return previewTimeStamp_; }
    // The fitted rectangle the preview was built for; the zero rectangle means none.
    RectD previewValidLocation() const { return previewValidLocation_; }
    void setPreviewValidLocation(const RectD& rect) { previewValidLocation_ = rect; }
    float previewAngle() const { return previewAngle_; }
    void setPreviewAngle(float angle) { previewAngle_ = angle; }
    // The main-image piece under the tile at the picture's size, kept for blending.
    const ArgbBitmap& backgroundForPreview() const { return backgroundForPreview_; }
    // A background from outside: its origin is unknown, so the next blend rebuilds it.
    void setBackgroundForPreview(const ArgbBitmap& bitmap);

    // What the drawing keeps between paints, with what each part was built from; the
    // model only clears it. Main thread.
    struct DrawingCache {
        // What the blending background was built from.
        struct BackgroundKey {
            RectD bounds;
            float angle = 0;
            qint64 mainImage = 0;
            QSizeF mainSize;
            SizeD defaultSize;
            QSize pictureSize;
            bool operator==(const BackgroundKey&) const = default;
        };
        struct ShadowKey {
            qint64 preview = 0;
            RectD fitted;
            double resolution = 0; // shadow pixels per canvas unit
            double blurRadius = 0; // canvas units
            QRgb colour = 0;
            bool operator==(const ShadowKey&) const = default;
        };
        std::optional<BackgroundKey> backgroundKey;
        std::optional<ShadowKey> shadowKey;
        ShadowImage shadowImage;
    };
    DrawingCache& drawingCache() { return drawingCache_; }
    // The blending background with what it was built from, stored together.
    void setBackgroundForPreview(const ArgbBitmap& bitmap, const DrawingCache::BackgroundKey& key);

private:
    RectD bounds_;
    std::optional<ImageObject> layerImage_;
    ArgbBitmap layerImageRep_;
    ArgbBitmap correctedPreview_;
    ArgbBitmap backgroundForPreview_;
    double previewTimeStamp_ = 0;
    RectD previewValidLocation_;
    float previewAngle_ = 0;
    PointD midPoint_;
    std::optional<MeanColour> meanRGBColor_;
    std::optional<MeanColour> backgroundMeanRGBColor_;
    bool selected_ = false;
    float angle_ = 0;
    bool isRound_ = false;
    bool isNotEmpty_ = false;
    RectD originalBounds_;
    float originalAngle_ = 0;
    RectD imageSourceRect_;
    SizeD imageSourceSize_;
    std::optional<QString> imageName_;
    std::optional<QString> imageThumbName_;
    qint32 imageLibRecNo_ = 0;
    float koravelScore_ = kNoScore;
    LayerOwner* ownerView_ = nullptr;
    bool isModified_ = false;
    DrawingCache drawingCache_;
};

// rotatedBoundingRect of the tile's bounds and angle; the zero rectangle for no tile.
RectD layerRotatedBounds(const TSLayer* layer);
// True when `point` (canvas coordinates) lies on the tile's picture: turned back about
// the tile's centre, inside its bounds (half-open) and on a pixel its hit test accepts.
bool layerContainsPoint(const TSLayer* layer, PointD point);

} // namespace tessora
