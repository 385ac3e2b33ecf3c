#pragma once

#include "canvas/CanvasSettings.h"
#include "library/LibraryFile.h"
#include "pictures/ImageObject.h"
#include "platform/KeyedArchive.h"
#include "tiles/LayerGeometry.h"
#include "tiles/LayerOwner.h"
#include "tiles/TileShadow.h"
#include "tiles/TSLayer.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace tessora {

class NotificationCenter;
class UserDefaults;

// What the canvas model asks of the widget that shows it: redraws, the frame size, the
// status line, cursor areas, alerts and the open panel. Every call comes on the main
// thread; the defaults do nothing, so a model without a view (tests, tools) just works.
class TSViewListener {
public:
    virtual ~TSViewListener() = default;
    // Marks an area (canvas coordinates) or the whole view for redrawing.
    virtual void setNeedsDisplayInRect(const RectD& rect) {}
    virtual void setNeedsDisplay() {}
    // Performs the pending redraw at once.
    virtual void displayIfNeeded() {}
    // The view's frame is to become `size` (canvas units).
    virtual void frameSizeChanged(SizeD size) {}
    // The status line under the canvas.
    virtual void layerDescriptionChanged(const QString& text) {}
    virtual void resetCursorRects() {}
    // The open library changed: the enclosing scroll view redraws.
    virtual void libraryDataChanged() {}
    // A failure the user must know about, shown as a modal alert with "OK".
    virtual void showAlert(const QString& message, const QString& informativeText) {}
    // The open panel of "replace main image": the chosen file's path, nothing on Cancel.
    virtual std::optional<QString> chooseMainImageFile() { return std::nullopt; }
};

using LayerPtr = std::shared_ptr<TSLayer>;
using LayerList = std::vector<LayerPtr>;

// The canvas: the main image, the layer list (index 0 is the top layer, drawn last), the
// selection, the open library and the settings that drawing, matching and export read.
// A plain model; the canvas widget converts events into these calls and paints what the
// listener is told to redraw. Coordinates are canvas coordinates (origin bottom left,
// y up). Main thread only, except setIsModifyed and stopRendering, which workers set.
//
// Layers are shared: a menu or a worker that still holds one after it was removed keeps
// a valid (if orphaned) tile.
class TSView : public LayerOwner {
public:
    // The starting values of a new canvas. `notifications` is the centre the canvas posts
    // on (the default centre when null); `random` gives the shuffle order (std::rand when
    // empty, never seeded, so shuffles repeat from one start to the next).
    explicit TSView(NotificationCenter* notifications = nullptr, std::function<int()> random = {});
    ~TSView() override;
    TSView(const TSView&) = delete;
    TSView& operator=(const TSView&) = delete;

    void setListener(TSViewListener* listener) { listener_ = listener ? listener : &noListener_; }
    // For the canvas operations that live with the matching (render, sorts): where the
    // canvas reports to and the centre it posts on.
    TSViewListener& listener() const { return *listener_; }
    NotificationCenter& notificationCenter() const { return *notifications_; }

    // The values the canvas takes when the interface has loaded, with the rotation steps
    // from the user defaults.
    void awakeFromNib(const UserDefaults& defaults);

    // --- LayerOwner ------------------------------------------------------------------
    std::optional<ImageObject> image() const override { return image_; }
    SizeD defaultSize() const override { return defaultSize_; }
    bool useCorrection() const override { return drawing_.useCorrection; }
    double correctionPercent() const override { return drawing_.correctionPercent; }
    bool useBlending() const override { return drawing_.useBlending; }
    double blendingPercent() const override { return drawing_.blendingPercent; }
    double previewTimeStamp() const override { return previewTimeStamp_; }

    // --- Main image --------------------------------------------------------------------
    // Keeps the image's TIFF data as backUpImageData and holds an ArgbBitmap copy.
    void setImage(const std::optional<ImageObject>& image);
    const std::optional<QByteArray>& backUpImageData() const { return backUpImageData_; }
    void setBackUpImageData(const std::optional<QByteArray>& data) { backUpImageData_ = data; }
    // Reads the picture at the path (after alias resolution) and opens it. A file that
    // does not read shows an alert and changes nothing; false then.
    bool openMainImage(const QString& path);
    // The canvas becomes 1800 units wide with the picture's aspect; layers, selection
    // and the modified flag are kept. A picture without pixels shows an alert and
    // changes nothing; false then.
    bool openMainImage(const std::optional<ImageObject>& image, const QString& name);
    void removeMainImage();
    // A new main image from the open panel, keeping the layers; Cancel changes nothing.
    void replaceMainImage();
    void setDefaultSize(SizeD size) { defaultSize_ = size; }

    // The placeholder picture of an empty layer: 42 x 42, translucent blue with a
    // translucent red top fifth.
    const ImageObject& emptyLayerImage() const { return emptyLayerImage_; }

    // --- Layer list --------------------------------------------------------------------
    const LayerList& layers() const { return layers_; }
    LayerList& layers() { return layers_; }
    LayerPtr addLayerAtRect(const RectD& rect, double angle, bool shape);
    // Many new empty layers at once, as addLayerAtRect one after the other (so the last
    // lies on top), with one edited mark for them all: generators add tens of thousands.
    struct NewLayer {
        RectD rect;
        double angle = 0;
    };
    void addLayersAtRects(const std::vector<NewLayer>& newLayers);
    void removeAllLayers();
    // Cuts the layer into four quarters of its unrotated bounds: it keeps the
    // bottom-left one, copies take the others and go to the bottom of the list.
    void splitLayer(const LayerPtr& layer);
    // A copy at the bottom of the list.
    void duplicateLayer(const LayerPtr& layer);
    void rotateAllLayers();
    void unRotateAll();
    void shaffleLayers();
    void bringLayerToFront(const LayerPtr& layer);
    void sendLayerToBack(const LayerPtr& layer);
    // The selection to the top, the first selected on top; or to the bottom, the first
    // selected at the very bottom.
    void bringLayersToFront();
    void sendLayersToBack();
    void removeImageFromLayer(const LayerPtr& layer);
    void removeImageFromLayers();
    void removeImageFromAllLayers();
    // Removes the selection, or else the active layer.
    void delete_();

    // --- Selection ---------------------------------------------------------------------
    const LayerPtr& oneSelectedLayer() const { return oneSelectedLayer_; }
    // Also writes the status line and rebuilds the cursor areas.
    void setOneSelectedLayer(const LayerPtr& layer);
    // In the order in which it was built.
    const LayerList& selectedLayers() const { return selectedLayers_; }
    bool isLayerSelected(const TSLayer* layer) const { return selectedSet_.count(layer) != 0; }
    void addToSelection(const LayerPtr& layer);
    void removeFromSelection(const LayerPtr& layer);
    void clearSelection();
    void selectLayersAtRect(const RectD& rect, bool additional);
    void selectAllLayers();
    void selectAll();
    void deselectAll();
    const QString& layerDescription() const { return layerDescription_; }

    // --- Redraw areas ------------------------------------------------------------------
    // The layer's rotated bounding rectangle grown by the handles, and for the second
    // also by the shadow.
    RectD layerRedrawRect(const TSLayer& layer) const;
    RectD oneLayerRedrawRect(const TSLayer& layer) const;
    void needRreshLayer(const TSLayer& layer);
    void needRreshOneLayer(const TSLayer& layer);

    // --- Zoom --------------------------------------------------------------------------
    // The zoom factor of the enclosing view, which tells the canvas of every change.
    double scaleFactor() const { return scaleFactor_; }
    void setScaleFactor(double factor) { scaleFactor_ = factor; }

    // --- Drawing settings --------------------------------------------------------------
    // All of them at once, as a worker or the project file takes them. Setting them
    // redraws the canvas and, when blending or correction changed, renews
    // previewTimeStamp as the single setters below do.
    const DrawingSettings& drawingSettings() const { return drawing_; }
    void setDrawingSettings(const DrawingSettings& settings);
    bool drawBackground() const { return drawing_.drawBackground; }
    void setDrawBackground(bool value);
    bool drawShadow() const { return drawing_.drawShadow; }
    void setDrawShadow(bool value);
    double shadowBlurRadius() const { return drawing_.shadowBlurRadius; }
    void setShadowBlurRadius(double value);
    double shadowOffsetX() const { return drawing_.shadowOffsetX; }
    void setShadowOffsetX(double value);
    double shadowOffsetY() const { return drawing_.shadowOffsetY; }
    void setShadowOffsetY(double value);
    // The shadow handed to every layer, its blur and offset at zoom 1.
    const TileShadow& shadow() const { return shadow_; }
    // Border widths: x left, y bottom, width right, height top.
    RectD borderSize() const { return drawing_.borderSize; }
    void setBorderSize(const RectD& value);
    Colour borderColor() const { return drawing_.borderColor; }
    void setBorderColor(const Colour& value);
    bool drawBorders() const { return drawing_.drawBorders; }
    void setDrawBorders(bool value);
    // These four also renew previewTimeStamp, so every layer rebuilds its preview.
    void setUseBlending(bool value);
    void setBlendingPercent(double value);
    void setUseCorrection(bool value);
    void setCorrectionPercent(double value);
    // Colour-corrects the image's bitmap in place toward the layer's background mean at
    // correctionPercent, whatever useCorrection says.
    void correctingImage(ImageObject& image, const TSLayer& layer) const;

    // --- Open library ------------------------------------------------------------------
    // Reads the library file. A missing path, a folder, an unreadable file or one that is
    // no library reports failure (an alert, except for a missing path) and keeps the
    // open library as it was; a damaged file opens with the records before the damage
    // and an alert. `noQuestions` is not consulted. True when a library was opened.
    bool openLibFromPath(const QString& path, bool noQuestions);
    bool closeLibrary();
    // Null when no library is open. A render keeps its own reference.
    const std::shared_ptr<LibraryData>& libraryData() const { return libraryData_; }
    void setLibraryData(std::shared_ptr<LibraryData> data);
    const QString& libraryName() const { return libraryName_; }
    void setLibraryName(const QString& name) { libraryName_ = name; }
    qint32 scanSampleW() const { return scanSampleW_; }
    void setScanSampleW(qint32 value) { scanSampleW_ = value; }
    qint32 scanSampleH() const { return scanSampleH_; }
    void setScanSampleH(qint32 value) { scanSampleH_ = value; }
    float aspectRatio() const { return aspectRatio_; }
    void setAspectRatio(float value) { aspectRatio_ = value; }
    qint32 aspectRatioX() const { return aspectRatioX_; }
    void setAspectRatioX(qint32 value) { aspectRatioX_ = value; }
    qint32 aspectRatioY() const { return aspectRatioY_; }
    void setAspectRatioY(qint32 value) { aspectRatioY_ = value; }

    // --- Document state ----------------------------------------------------------------
    bool isModifyed() const { return isModifyed_.load(); }
    void setIsModifyed(bool value) { isModifyed_.store(value); }
    const QString& projectName() const { return projectName_; }
    void setProjectName(const QString& value) { projectName_ = value; }
    const QString& projectFileToOpenInString() const { return projectFileToOpenInString_; }
    void setProjectFileToOpenInString(const QString& value) { projectFileToOpenInString_ = value; }
    bool appIsStillLoading() const { return appIsStillLoading_; }
    void setAppIsStillLoading(bool value) { appIsStillLoading_ = value; }

    // --- Matching settings -------------------------------------------------------------
    const MatchingSettings& matchingSettings() const { return matching_; }
    void setMatchingSettings(const MatchingSettings& settings) { matching_ = settings; }
    double koravelDistance() const { return matching_.koravelDistance; }
    void setKoravelDistance(double value) { matching_.koravelDistance = float(value); }
    qint32 koravelRepeat() const { return matching_.koravelRepeat; }
    void setKoravelRepeat(qint32 value) { matching_.koravelRepeat = value; }
    double rotationStartAngle() const { return matching_.rotationStartAngle; }
    void setRotationStartAngle(double value) { matching_.rotationStartAngle = value; }
    double rotationStepAngle() const { return matching_.rotationStepAngle; }
    void setRotationStepAngle(double value) { matching_.rotationStepAngle = value; }
    qint32 rotationStepCount() const { return matching_.rotationStepCount; }
    void setRotationStepCount(qint32 value) { matching_.rotationStepCount = value; }
    bool useRotationSteps() const { return matching_.useRotationSteps; }
    void setUseRotationSteps(bool value) { matching_.useRotationSteps = value; }
    bool fillEmptyOnly() const { return matching_.fillEmptyOnly; }
    void setFillEmptyOnly(bool value) { matching_.fillEmptyOnly = value; }
    bool stopRendering() const { return stopRendering_.load(); }
    void setStopRendering(bool value) { stopRendering_.store(value); }

    // --- Export settings ---------------------------------------------------------------
    const OutputSettings& outputSettings() const { return output_; }
    void setOutputSettings(const OutputSettings& settings) { output_ = settings; }
    qint64 exportType() const { return output_.exportType; }
    void setExportType(qint64 value) { output_.exportType = value; }
    bool success() const { return success_; }
    void setSuccess(bool value) { success_ = value; }
    bool skipEmptyLayers() const { return output_.skipEmptyLayers; }
    void setSkipEmptyLayers(bool value) { output_.skipEmptyLayers = value; }
    double outputScale() const { return output_.outputScale; }
    void setOutputScale(double value) { output_.outputScale = value; }
    SizeD outputSectionSize() const { return output_.outputSectionSize; }
    void setOutputSectionSize(SizeD value) { output_.outputSectionSize = value; }
    qint32 outputWidthInPixels() const { return output_.outputWidthInPixels; }
    void setOutputWidthInPixels(qint32 value) { output_.outputWidthInPixels = value; }

    // --- Interaction state -------------------------------------------------------------
    bool lockTiles() const { return lockTiles_; }
    void setLockTiles(bool value) { lockTiles_ = value; }
    bool enableCandidatesMenu() const { return enableCandidatesMenu_; }
    void setEnableCandidatesMenu(bool value) { enableCandidatesMenu_ = value; }
    qint32 candidatesCount() const { return candidatesCount_; }
    void setCandidatesCount(qint32 value) { candidatesCount_ = value; }
    RectD contectMenuImageSize() const { return contectMenuImageSize_; }
    void setContectMenuImageSize(const RectD& value) { contectMenuImageSize_ = value; }
    std::vector<qint32>& candidatesTiles() { return candidatesTiles_; }
    std::vector<float>& candidatesRotations() { return candidatesRotations_; }
    std::vector<float>& candidatesDeltas() { return candidatesDeltas_; }
    const LayerPtr& layerUnderPopUpMenu() const { return layerUnderPopUpMenu_; }
    void setLayerUnderPopUpMenu(const LayerPtr& layer) { layerUnderPopUpMenu_ = layer; }
    bool mouseIsPressed() const { return mouseIsPressed_; }
    void setMouseIsPressed(bool value) { mouseIsPressed_ = value; }
    double visibleHandleSize() const { return visibleHandleSize_; }
    double handleSize() const { return handleSize_; }
    qint32 mouseMoveType() const { return mouseMoveType_; }
    void setMouseMoveType(qint32 value) { mouseMoveType_ = value; }
    RectD selectionBox() const { return selectionBox_; }
    void setSelectionBox(const RectD& value) { selectionBox_ = value; }
    bool selectionBoxVisible() const { return selectionBoxVisible_; }
    void setSelectionBoxVisible(bool value) { selectionBoxVisible_ = value; }
    PointD dragOffsetPoint() const { return dragOffsetPoint_; }
    void setDragOffsetPoint(PointD value) { dragOffsetPoint_ = value; }
    RectD originalDragRect() const { return originalDragRect_; }
    void setOriginalDragRect(const RectD& value) { originalDragRect_ = value; }
    PointD centerOfRotation() const { return centerOfRotation_; }
    void setCenterOfRotation(PointD value) { centerOfRotation_ = value; }
    double angleOfRotation() const { return angleOfRotation_; }
    void setAngleOfRotation(double value) { angleOfRotation_ = value; }
    double offsetAngleOfRotation() const { return offsetAngleOfRotation_; }
    void setOffsetAngleOfRotation(double value) { offsetAngleOfRotation_ = value; }

    // The status-line texts.
    static QString noLayerDescription();
    static QString emptyLayerDescription();

private:
    void markEdited();
    LayerPtr makeEmptyLayer(const RectD& rect, double angle);
    void post(const QString& name, const QVariant& object = {});
    void renewPreviewTimeStamp();
    void clearLayerPicture(TSLayer& layer);
    void removeLayers(const std::unordered_set<const TSLayer*>& removed);
    std::vector<std::unique_ptr<TSLayer>> archivedCopies(const TSLayer& layer, int count);
    void appendCopy(std::unique_ptr<TSLayer> copy);
    void postLibraryNotifications();

    TSViewListener noListener_;
    TSViewListener* listener_ = &noListener_;
    NotificationCenter* notifications_;
    std::function<int()> random_;

    ImageObject emptyLayerImage_;
    std::optional<ImageObject> image_;
    std::optional<QByteArray> backUpImageData_;
    LayerList layers_;
    LayerList selectedLayers_;
    std::unordered_set<const TSLayer*> selectedSet_;
    LayerPtr oneSelectedLayer_;
    LayerPtr layerUnderPopUpMenu_;
    QString layerDescription_;
    RectD selectionBox_;
    bool selectionBoxVisible_ = false;
    SizeD defaultSize_{100, 100};
    TileShadow shadow_;
    DrawingSettings drawing_;
    MatchingSettings matching_;
    OutputSettings output_;
    bool success_ = false;
    std::atomic<bool> stopRendering_{false};
    PointD dragOffsetPoint_;
    RectD originalDragRect_;
    PointD centerOfRotation_;
    double angleOfRotation_ = 0;
    double offsetAngleOfRotation_ = 0;
    bool lockTiles_ = false;
    bool enableCandidatesMenu_ = false;
    bool mouseIsPressed_ = false;
    double visibleHandleSize_ = 3;
    double handleSize_ = 3;
    qint32 mouseMoveType_ = 0;
    std::vector<qint32> candidatesTiles_;
    std::vector<float> candidatesRotations_;
    std::vector<float> candidatesDeltas_;
    qint32 candidatesCount_ = 0;
    RectD contectMenuImageSize_;
    QString projectName_;
    std::shared_ptr<LibraryData> libraryData_;
    QString libraryName_;
    qint32 scanSampleW_ = 0;
    qint32 scanSampleH_ = 0;
    float aspectRatio_ = 0;
    qint32 aspectRatioX_ = 0;
    qint32 aspectRatioY_ = 0;
    std::atomic<bool> isModifyed_{false};
    double previewTimeStamp_ = 0;
    QString projectFileToOpenInString_;
    bool appIsStillLoading_ = false;
    double scaleFactor_ = 1;
};

} // namespace tessora
