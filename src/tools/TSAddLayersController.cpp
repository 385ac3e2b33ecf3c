/*
 * Carries the add-layers settings to the pattern generator and the tiles it makes to the canvas.
 * Setters fill settings_ and pass the pattern fields on to the preview; a start takes a snapshot,
 * has it checked, sets running_ and runs the generator on a worker or on the calling thread. The
 * generator writes into a CanvasSink, which batches tiles and applies each change on the main
 * thread. Progress and the end of a run travel as notifications that this same controller
 * observes, so awakeFromNib has to come before the first run for the bar to move.
 */
#include "tools/TSAddLayersController.h"

#include "canvas/TSView.h"
#include "platform/Alerts.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tessora {

namespace {

// The sheet spells some of these names as its own literals: it posts the first two and observes
// the last, so the text has to stay the same on both sides.
const QString kActivated = QStringLiteral("AddLayersPanelActivated");
const QString kEndedWithOK = QStringLiteral("AddLayersPanelEndedWithOK");
const QString kRefreshCounter = QStringLiteral("RefreshWouldBeCellsCounter");
const QString kProgressPercent = QStringLiteral("AddLayersProcedureProgressPercent");
const QString kProgressStarted = QStringLiteral("AddLayersProcedureProgressStarted");
const QString kProgressStopped = QStringLiteral("AddLayersProcedureProgressStopped");
const QString kEnded = QStringLiteral("TSAddLayersEnded");

// Tiles handed to the canvas in one main-queue turn: few enough that the window stays
// responsive, many enough that the hand-over costs nothing next to making the tiles.
constexpr std::size_t kTilesPerHandOver = 2048;

// The canvas seen from the generator. Every change lands on the main thread, in the
// order the generator makes it, before the generator goes on; tiles travel in batches.
class CanvasSink : public PatternSink {
public:
    CanvasSink(TSView& view, std::function<void(float)> progress)
        : view_(view), progress_(std::move(progress)) {}
    // Sends the last partial batch: 5000 tiles go as 2048, 2048 and the remaining 904 from here,
    // if no other call flushes in between.
    ~CanvasSink() override { flush(); }

    void removeAllLayers() override {
        flush();
        onMain([this] { view_.removeAllLayers(); });
    }
    void addLayer(const RectD& rect, double angle, bool) override {
        pending_.push_back({rect, angle});
        if (pending_.size() >= kTilesPerHandOver) flush();
    }
    // The shuffle must find every tile on the canvas, including those still in pending_.
    void shaffleLayers() override {
        flush();
        onMain([this] { view_.shaffleLayers(); });
    }
    // Flushing here keeps the bar from running ahead of the tiles, so batches are smaller than
    // kTilesPerHandOver whenever progress comes more often.
    void progress(float fraction) override {
        flush();
        onMain([&] { progress_(fraction); });
    }

    // The batch is read from the member itself, so it is cleared only after onMain returns. It is
    // cleared too when quitting_ has dropped it, so an abandoned run does not pile up tiles.
    void flush() {
        if (pending_.empty()) return;
        onMain([this] { view_.addLayersAtRects(pending_); });
        pending_.clear();
    }

private:
    void onMain(const std::function<void()>& change) {
        // Once the application is going away, what is left of the run is dropped.
        if (quitting_) return;
        if (!applyOnMainThread(QStringLiteral("addLayersWithPatternInThread"), change))
            quitting_ = true;
    }

    TSView& view_;
    std::function<void(float)> progress_;
    std::vector<TSView::NewLayer> pending_;
    bool quitting_ = false;
};

} // namespace

TSAddLayersController::TSAddLayersController(TSView& view, NotificationCenter* notifications,
                                             RandomSource random)
    : view_(view),
      notifications_(notifications ? *notifications : NotificationCenter::defaultCenter()),
      random_(random ? std::move(random) : processRandomSource()),
      wouldBeCountString_(QStringLiteral("0 tiles")),
      alive_(std::make_shared<TSAddLayersController*>(this)) {}

// The worker uses this object, the canvas and the random source, so it is waited for first, with
// the observers still in place for its progress posts. Dropping alive_ then turns an end step
// still waiting in the main queue into a no-op.
TSAddLayersController::~TSAddLayersController() {
    waitUntilFinished();
    observers_.clear();
    alive_.reset();
}

void TSAddLayersController::waitUntilFinished() {
    joinServingMainQueue(worker_, [this] { return !isRunning(); });
}

void TSAddLayersController::post(const QString& name, const QVariant& object) {
    notifications_.postNotification(name, object, this);
}

// The setters reach the preview only if setPreview came earlier. Call this once: a second call
// would add a second set of observers, and one OK would then call addLayersWithPattern twice.
void TSAddLayersController::awakeFromNib(const UserDefaults& defaults) {
    const auto observe = [this](const QString& name, NotificationCenter::Handler handler) {
        observers_.push_back(observeNotification(notifications_, name, std::move(handler)));
    };
    observe(kActivated, [this](const Notification&) { loadPreviewImage(); });
    observe(kEndedWithOK, [this](const Notification&) { addLayersWithPattern(); });
    observe(kRefreshCounter,
            [this](const Notification& n) { refreshCounter(qint32(n.object.toInt())); });
    observe(kProgressPercent,
            [this](const Notification& n) { updateProgress(n.object.toFloat()); });
    observe(kProgressStarted, [this](const Notification&) { longProcedureStarted(); });
    observe(kProgressStopped, [this](const Notification&) { longProcedureStopped(); });
    setSettings(readAddLayersSettings(defaults));
}

// --- Settings --------------------------------------------------------------------------

void TSAddLayersController::setSettings(const AddLayersSettings& s) {
    setPatternType(s.patternType);
    setCellAspectX(s.cellAspectX);
    setCellAspectY(s.cellAspectY);
    setColumnsCount(s.columnsCount);
    setGapRow(s.gapRow);
    setGapColumn(s.gapColumn);
    setUseRandomSize(s.useRandomSize);
    setRandomSizeMin(s.randomSizeMin);
    setRandomSizeMax(s.randomSizeMax);
    setUseRandomRotation(s.useRandomRotation);
    setRandomRotationMin(s.randomRotationMin);
    setRandomRotationMax(s.randomRotationMax);
    setAddToExisted(s.addToExisted);
    setShffleTiles(s.shffleTiles);
}

void TSAddLayersController::setPatternType(qint32 value) {
    settings_.patternType = value;
    showPatternTypeCaption_ = value != kPatternRings;
    if (preview_) preview_->setPatternType(value);
}

void TSAddLayersController::setCellAspectX(qint32 value) {
    settings_.cellAspectX = value;
    if (preview_) preview_->setCellAspectX(value);
}

void TSAddLayersController::setCellAspectY(qint32 value) {
    settings_.cellAspectY = value;
    if (preview_) preview_->setCellAspectY(value);
}

void TSAddLayersController::setColumnsCount(qint32 value) {
    settings_.columnsCount = value;
    if (preview_) preview_->setColumnsCount(value);
}

// --- Preview ---------------------------------------------------------------------------

void TSAddLayersController::loadPreviewImage() {
    if (!preview_) return;
    const SizeD canvas = view_.defaultSize();
    const SizeD frame = preview_->previewFrameSize();
    const RectD fitted = aspectFitRect({0, 0, frame.width, frame.height}, canvas);
    std::optional<ImageObject> picture;
    const long w = std::lround(fitted.width), h = std::lround(fitted.height);
    // Pixels are whole, the picture's size need not be: a fit of 359.6 x 180.3 gives a 360 x 180
    // bitmap with the size 359.6 x 180.3 kept beside it. A side that rounds to 0 leaves the
    // picture empty.
    if (w >= 1 && h >= 1) {
        ArgbBitmap bitmap = ArgbBitmap::create(int(w), int(h));
        if (!bitmap.isNull()) {
            const std::optional<ImageObject> main = view_.image();
            if (main && main->hasBitmap()) {
                QPainter painter(bitmap.paintDevice());
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(QRectF(0, 0, double(w), double(h)), main->bitmap().qImage());
            }
            picture = ImageObject(std::move(bitmap), QSizeF(fitted.width, fitted.height));
        }
    }
    preview_->setPreviewImage(picture);
    preview_->setDefaultSize(canvas);
    // This runs on each activation, so a centre placed earlier returns to the middle when the
    // sheet opens again.
    preview_->placeCenterToCenter();
}

void TSAddLayersController::refreshCounter(qint32 count) {
    wouldBeCountInt_ = count;
    wouldBeCountString_ = QStringLiteral("%1 tiles").arg(count);
    listener_->countChanged(wouldBeCountString_);
}

// --- Runs ------------------------------------------------------------------------------

TSAddLayersController::Run TSAddLayersController::snapshot() const {
    Run run;
    run.settings = settings_;
    run.canvasSize = view_.defaultSize();
    run.centre = preview_ ? preview_->realCenterPoint()
                          : PointD{run.canvasSize.width / 2, run.canvasSize.height / 2};
    return run;
}

std::optional<QString> TSAddLayersController::settingsProblem() const {
    const Run run = snapshot();
    return patternSettingsProblem(run.settings, run.canvasSize, run.centre);
}

std::optional<TSAddLayersController::Run>
TSAddLayersController::startingRun(const QString& operation) {
    if (isRunning()) {
        logMessage(operation + QStringLiteral(": tiles are being added already"));
        return std::nullopt;
    }
    Run run = snapshot();
    if (const auto problem = patternSettingsProblem(run.settings, run.canvasSize, run.centre)) {
        logMessage(operation + QStringLiteral(": ") + *problem);
        runAlert(QStringLiteral("These tiles can not be added"), *problem);
        return std::nullopt;
    }
    // Set before a worker exists, so a second start is refused at once and the sheet can ask
    // isRunning() as soon as its OK notification returns.
    running_.store(true);
    return run;
}

bool TSAddLayersController::addLayersWithPattern() {
    const std::optional<Run> run = startingRun(QStringLiteral("addLayersWithPattern"));
    if (!run) return false;
    return startWorkerThread(
        worker_, running_, [this, run = *run] { addLayersWithPatternInThread(run); },
        QStringLiteral("addLayersWithPattern"));
}

bool TSAddLayersController::addLayersAction() {
    const std::optional<Run> run = startingRun(QStringLiteral("addLayersAction"));
    if (!run) return false;
    addLayersWithPatternInThread(*run);
    return true;
}

void TSAddLayersController::addLayersWithPatternInThread(const Run& run) {
    running_.store(true);
    // The queued steps hold only a weak pointer and look the controller up when they run; one that
    // comes after the destructor does nothing.
    std::weak_ptr<TSAddLayersController*> alive = alive_;
    const auto whileAlive = [alive](std::function<void(TSAddLayersController&)> step) {
        return [alive, step] {
            if (const auto controller = alive.lock()) step(**controller);
        };
    };
    const auto start = whileAlive([](TSAddLayersController& c) { c.post(kProgressStarted); });
    // On the main thread the bar shows at once, since the run keeps the main queue busy
    // until it ends; a worker queues it ahead of everything it hands over.
    if (isMainThread())
        start();
    else
        runOnMainAsync(start);

    {
        // The enclosing block ends the sink, and with it the last flush, before running_ is
        // cleared and the end step is queued.
        CanvasSink sink(view_, [this](float f) { post(kProgressPercent, QVariant(f)); });
        // The tessora:: prefix is needed: the plain name would find the member of the same name,
        // which starts a worker.
        const PatternResult result =
            tessora::addLayersWithPattern(run.settings, run.canvasSize, run.centre, random_, sink);
        if (!result.ok()) logMessage(QStringLiteral("addLayersWithPattern: ") + result.problem);
    }

    TSView* view = &view_;
    // Cleared before the end step is queued, so whoever handles kEnded can start another run. From
    // here on the body itself touches no member.
    running_.store(false);
    runOnMainAsync(whileAlive([view](TSAddLayersController& c) {
        c.post(kProgressStopped);
        view->listener().setNeedsDisplay();
        c.post(kEnded);
    }));
}

void TSAddLayersController::addLayers() {
    CanvasSink sink(view_, [](float) {});
    addSquareLayers(view_.defaultSize(), sink);
    // The sink's destructor would flush only after the redraw request, so the tiles are sent
    // explicitly first.
    sink.flush();
    view_.listener().setNeedsDisplay();
}

void TSAddLayersController::addHSliceLayers() {
    CanvasSink sink(view_, [](float) {});
    tessora::addHSliceLayers(view_.defaultSize(), random_, sink);
    sink.flush();
    view_.listener().setNeedsDisplay();
}

// --- Progress --------------------------------------------------------------------------

void TSAddLayersController::longProcedureStarted() {
    progressVisible_ = true;
    // updateProgress compares with the last shown value: left at 100 from an earlier run, it would
    // hold back every step of this one.
    progressValue_ = 0;
    listener_->progressShown(true);
    listener_->progressValueChanged(0);
}

// Only a rise of more than one point is passed on, which keeps repaints under a hundred a run.
// With 10 shown, 0.105 (10.5) is dropped and 0.12 (12) is shown.
void TSAddLayersController::updateProgress(float fraction) {
    const double value = double(fraction) * 100;
    if (value - progressValue_ > 1) {
        progressValue_ = value;
        listener_->progressValueChanged(value);
    }
}

void TSAddLayersController::longProcedureStopped() {
    progressVisible_ = false;
    listener_->progressShown(false);
}

} // namespace tessora
