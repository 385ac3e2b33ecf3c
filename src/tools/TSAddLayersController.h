#pragma once

#include "pictures/ImageObject.h"
#include "platform/NotificationCenter.h"
#include "tiles/LayerGeometry.h"
#include "tools/AddLayersPatterns.h"
#include "tools/AddLayersSettings.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tessora {

class TSView;
class UserDefaults;

// What the controller asks of the sheet's preview: the pattern to show, the scaled canvas
// picture and the rings' centre.
class AddLayersPreviewLink {
public:
    virtual ~AddLayersPreviewLink() = default;
    virtual void setPatternType(qint32 value) = 0;
    virtual void setCellAspectX(qint32 value) = 0;
    virtual void setCellAspectY(qint32 value) = 0;
    virtual void setColumnsCount(qint32 value) = 0;
    // The preview's size, into which the canvas picture is fitted.
    virtual SizeD previewFrameSize() const = 0;
    virtual void setPreviewImage(const std::optional<ImageObject>& picture) = 0;
    virtual void setDefaultSize(SizeD size) = 0;
    virtual void placeCenterToCenter() = 0;
    // The rings' centre in canvas coordinates.
    virtual PointD realCenterPoint() const = 0;
};

// What the controller tells the sheet. Main thread; the defaults do nothing.
class AddLayersSheetListener {
public:
    virtual ~AddLayersSheetListener() = default;
    virtual void progressShown(bool shown) {}
    // The bar's new value, 0 to 100, to be shown at once even while the main thread works.
    virtual void progressValueChanged(double value) {}
    virtual void countChanged(const QString& text) {}
};

// The add-layers sheet's controller: its settings, the preview's picture and count, and
// the runs of the pattern generator. The sheet's OK ("AddLayersPanelEndedWithOK") runs it
// on a worker; the sheet's Add button runs it on the main thread. A run works on a copy of
// the settings, the canvas size and the rings' centre taken when it starts, hands its
// tiles to the canvas on the main thread in the order it makes them, and ends with
// "TSAddLayersEnded", which closes the sheet.
//
// Notifications on the given centre (posted with the controller as sender): it observes
// "AddLayersPanelActivated", "AddLayersPanelEndedWithOK", "RefreshWouldBeCellsCounter"
// and the three "AddLayersProcedureProgress..." names it posts itself (the percent with a
// float from 0 to 1).
//
// The canvas must outlive the controller. Main thread, except the worker body.
class TSAddLayersController {
public:
    // `random` gives the random sizes and angles; the process's std::rand when empty.
    explicit TSAddLayersController(TSView& view, NotificationCenter* notifications = nullptr,
                                   RandomSource random = {});
    // Waits for a running worker (serving the main queue meanwhile).
    ~TSAddLayersController();
    TSAddLayersController(const TSAddLayersController&) = delete;
    TSAddLayersController& operator=(const TSAddLayersController&) = delete;

    void setPreview(AddLayersPreviewLink* preview) { preview_ = preview; }
    void setListener(AddLayersSheetListener* listener) {
        listener_ = listener ? listener : &noListener_;
    }

    // Registers the observers, then reads the fourteen settings from the store through
    // their setters.
    void awakeFromNib(const UserDefaults& defaults);

    // --- Settings ----------------------------------------------------------------------
    const AddLayersSettings& settings() const { return settings_; }
    // Every field through its setter, in the order the store lists them.
    void setSettings(const AddLayersSettings& settings);
    qint32 patternType() const { return settings_.patternType; }
    // Also shows or hides the caption of the column count and tells the preview.
    void setPatternType(qint32 value);
    void setCellAspectX(qint32 value);
    void setCellAspectY(qint32 value);
    void setColumnsCount(qint32 value);
    void setGapRow(qint32 value) { settings_.gapRow = value; }
    void setGapColumn(qint32 value) { settings_.gapColumn = value; }
    void setUseRandomSize(bool value) { settings_.useRandomSize = value; }
    void setRandomSizeMin(double value) { settings_.randomSizeMin = value; }
    void setRandomSizeMax(double value) { settings_.randomSizeMax = value; }
    void setUseRandomRotation(bool value) { settings_.useRandomRotation = value; }
    void setRandomRotationMin(double value) { settings_.randomRotationMin = value; }
    void setRandomRotationMax(double value) { settings_.randomRotationMax = value; }
    void setAddToExisted(bool value) { settings_.addToExisted = value; }
    void setShffleTiles(bool value) { settings_.shffleTiles = value; }
    // YES for every pattern but the rings, which have no columns.
    bool showPatternTypeCaption() const { return showPatternTypeCaption_; }
    // The preview's count and its "%d tiles".
    qint32 wouldBeCountInt() const { return wouldBeCountInt_; }
    const QString& wouldBeCountString() const { return wouldBeCountString_; }

    // --- Commands ----------------------------------------------------------------------
    // The canvas picture fitted into the preview, the canvas size and the rings' centre
    // in the middle.
    void loadPreviewImage();
    // Why the current settings can lay no pattern on the canvas; nothing when they can.
    std::optional<QString> settingsProblem() const;
    // The OK path: starts the generator on a worker. Refused settings show an alert that
    // says why and start nothing (false); so does a run already under way (logged).
    bool addLayersWithPattern();
    // The Add button: runs the generator here, on the main thread, with the same refusal.
    bool addLayersAction();
    // The quick fills, on the main thread: 30 x 30 squares and 20 tilted strips.
    void addLayers();
    void addHSliceLayers();

    bool isRunning() const { return running_.load(); }
    // Waits until the worker has ended; on the main thread it keeps serving the main
    // queue meanwhile, since the worker hands its tiles over there.
    void waitUntilFinished();

    // One run as it starts: what it reads, taken once on the main thread.
    struct Run {
        AddLayersSettings settings;
        SizeD canvasSize;
        PointD centre;
    };
    Run snapshot() const;
    // The generator body on the calling thread (the worker, or the main thread itself).
    void addLayersWithPatternInThread(const Run& run);

    // Notification handlers.
    void refreshCounter(qint32 count);
    void longProcedureStarted();
    void updateProgress(float fraction);
    void longProcedureStopped();
    double progressValue() const { return progressValue_; }
    bool progressVisible() const { return progressVisible_; }

private:
    void post(const QString& name, const QVariant& object = {});
    // The run about to start, marked running; nothing (logged, the refusal shown) when
    // one runs already or the settings are refused.
    std::optional<Run> startingRun(const QString& operation);

    TSView& view_;
    NotificationCenter& notifications_;
    RandomSource random_;
    AddLayersPreviewLink* preview_ = nullptr;
    AddLayersSheetListener noListener_;
    AddLayersSheetListener* listener_ = &noListener_;

    AddLayersSettings settings_;
    bool showPatternTypeCaption_ = true;
    qint32 wouldBeCountInt_ = 0;
    QString wouldBeCountString_;
    double progressValue_ = 0;
    bool progressVisible_ = false;

    std::vector<ObserverToken> observers_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    // Dropped with the controller, so that a queued end step never reaches it dead.
    std::shared_ptr<TSAddLayersController*> alive_;
};

} // namespace tessora
