/*
 * Shows the pattern settings as a window-modal dialog and turns its buttons into work for a
 * TSAddLayersController it owns. Field edits go straight into the controller; showSettings goes
 * the other way, with signals blocked, so that filling the fields writes nothing back. OK travels
 * as a notification to the controller, which starts a worker, and the end notification comes back
 * to close the sheet. Meanwhile the controller reports progress and the count to the sheet as its
 * listener. Both have to share one notification centre for this to work.
 */
#include "tools/ui/AddLayersSheet.h"

#include "platform/UserDefaults.h"
#include "tools/ui/TSAddLayerPreView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace tessora {

namespace {

struct PatternChoice {
    qint32 value;
    const char* title;
};

// The order is only that of the list on screen: the value goes along as item data, so -100 needs
// no place of its own.
constexpr std::array<PatternChoice, 6> kPatterns{{
    {kPatternGrid, "Grid"},
    {kPatternRings, "Rings around a centre"},
    {kPatternBrickRows, "Brick rows"},
    {kPatternStaggeredColumns, "Staggered columns"},
    {kPatternHoneycomb, "Honeycomb"},
    {kPatternSquareGrid, "Squares, N \u00d7 N"},
}};

// The integer fields take any whole number, below 1 too: the generator says what it
// can not lay.
QSpinBox* integerField(QWidget* parent) {
    auto* field = new QSpinBox(parent);
    // A new spin box spans 0 to 99 and clamps what it is given, so a stored 120 would show as 99
    // without this.
    field->setRange(-1'000'000, 1'000'000);
    return field;
}

QDoubleSpinBox* numberField(QWidget* parent, const QString& suffix) {
    auto* field = new QDoubleSpinBox(parent);
    field->setRange(-1'000'000, 1'000'000);
    // One decimal is kept: 33.24 shows as 33.2, while the controller holds 33.24 until the field
    // is edited.
    field->setDecimals(1);
    field->setSuffix(suffix);
    return field;
}

QHBoxLayout* pair(QWidget* a, QWidget* b, const QString& between) {
    auto* row = new QHBoxLayout;
    row->addWidget(a);
    row->addWidget(new QLabel(between));
    row->addWidget(b);
    return row;
}

} // namespace

AddLayersSheet::AddLayersSheet(TSView& view, QWidget* window, NotificationCenter* notifications,
                               const UserDefaults* defaults, RandomSource random)
    : QDialog(window),
      controller_(std::make_unique<TSAddLayersController>(view, notifications, std::move(random))),
      notifications_(notifications ? *notifications : NotificationCenter::defaultCenter()) {
    setWindowTitle(QStringLiteral("Add Tiles"));
    setWindowModality(Qt::WindowModal);
    // The order matters: the controls need controller_ for their connections, the controller needs
    // the preview before awakeFromNib so that the stored pattern reaches it, and showSettings
    // copies what awakeFromNib has read.
    buildControls();
    controller_->setPreview(preview_);
    controller_->setListener(this);
    controller_->awakeFromNib(defaults ? *defaults : UserDefaults::standardUserDefaults());
    showSettings();
    endedObserver_ = observeNotification(notifications_, QStringLiteral("TSAddLayersEnded"),
                                         [this](const Notification&) { runEnded(); });
}

AddLayersSheet::~AddLayersSheet() {
    // Released first: the controller serves the main queue while it waits, and an end notification
    // arriving then would call runEnded on a sheet that is being destroyed.
    endedObserver_.reset();
    // The controller waits for its worker while the preview still exists.
    controller_.reset();
}

void AddLayersSheet::buildControls() {
    preview_ = new TSAddLayerPreView(&notifications_, this);
    preview_->setFixedSize(360, 270);

    pattern_ = new QComboBox(this);
    for (const PatternChoice& choice : kPatterns)
        pattern_->addItem(QString::fromUtf8(choice.title), QVariant(choice.value));
    aspectX_ = integerField(this);
    aspectY_ = integerField(this);
    columns_ = integerField(this);
    columnsCaption_ = new QLabel(QStringLiteral("Tiles in a row:"));
    ringsCaption_ = new QLabel(QStringLiteral("Canvas width divided by:"));
    gapRow_ = integerField(this);
    gapColumn_ = integerField(this);
    useRandomSize_ = new QCheckBox(QStringLiteral("Random size"), this);
    sizeMin_ = numberField(this, QStringLiteral(" %"));
    sizeMax_ = numberField(this, QStringLiteral(" %"));
    useRandomRotation_ = new QCheckBox(QStringLiteral("Random rotation"), this);
    rotationMin_ = numberField(this, QStringLiteral("\u00b0"));
    rotationMax_ = numberField(this, QStringLiteral("\u00b0"));
    addToExisted_ = new QCheckBox(QStringLiteral("Keep the tiles already on the canvas"), this);
    shuffle_ = new QCheckBox(QStringLiteral("Shuffle the order of the tiles"), this);
    countLabel_ = new QLabel(this);
    progressBar_ = new QProgressBar(this);
    progressBar_->setRange(0, 100);
    progressBar_->setTextVisible(false);
    progressBar_->setVisible(false);
    squaresButton_ = new QPushButton(QStringLiteral("30 \u00d7 30 Squares"), this);
    stripsButton_ = new QPushButton(QStringLiteral("20 Strips"), this);
    addButton_ = new QPushButton(QStringLiteral("Add"), this);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    okButton_ = new QPushButton(QStringLiteral("OK"), this);
    okButton_->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Pattern:"), pattern_);
    form->addRow(QStringLiteral("Cell aspect:"), pair(aspectX_, aspectY_, QStringLiteral(":")));
    // Both captions share the label cell of one row, since the same number field serves the rings
    // as well; patternCaptions shows one at a time.
    auto* captions = new QWidget(this);
    auto* captionsLayout = new QVBoxLayout(captions);
    captionsLayout->setContentsMargins(0, 0, 0, 0);
    captionsLayout->addWidget(columnsCaption_);
    captionsLayout->addWidget(ringsCaption_);
    form->addRow(captions, columns_);
    form->addRow(QStringLiteral("Gap between rows:"), gapRow_);
    form->addRow(QStringLiteral("Gap between columns:"), gapColumn_);
    form->addRow(useRandomSize_, pair(sizeMin_, sizeMax_, QStringLiteral("to")));
    form->addRow(useRandomRotation_, pair(rotationMin_, rotationMax_, QStringLiteral("to")));
    form->addRow(addToExisted_);
    form->addRow(shuffle_);

    auto* left = new QVBoxLayout;
    left->addWidget(preview_);
    left->addWidget(countLabel_);
    left->addStretch();
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(squaresButton_);
    buttons->addWidget(stripsButton_);
    buttons->addStretch();
    buttons->addWidget(addButton_);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(okButton_);

    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(progressBar_);
    all->addLayout(buttons);

    // The controls that change a setting or start a fill: setRunning disables them during a run,
    // and showSettings blocks their signals. Cancel does neither, so setRunning handles it by
    // name.
    settingControls_ = {pattern_,      aspectX_,       aspectY_,      columns_, gapRow_,
                        gapColumn_,    useRandomSize_, sizeMin_,      sizeMax_, useRandomRotation_,
                        rotationMin_,  rotationMax_,   addToExisted_, shuffle_, squaresButton_,
                        stripsButton_, addButton_,     okButton_};

    // Connected last: adding the first pattern moves the combo box to index 0, and a connection
    // made earlier would have run patternCaptions before the captions existed. The lambdas hold
    // the controller by reference, so it may not be replaced while the controls live.
    TSAddLayersController& c = *controller_;
    connect(pattern_, &QComboBox::currentIndexChanged, this, [this, &c](int index) {
        if (index < 0) return;
        c.setPatternType(qint32(pattern_->itemData(index).toInt()));
        patternCaptions();
    });
    connect(aspectX_, &QSpinBox::valueChanged, this, [&c](int v) { c.setCellAspectX(v); });
    connect(aspectY_, &QSpinBox::valueChanged, this, [&c](int v) { c.setCellAspectY(v); });
    connect(columns_, &QSpinBox::valueChanged, this, [&c](int v) { c.setColumnsCount(v); });
    connect(gapRow_, &QSpinBox::valueChanged, this, [&c](int v) { c.setGapRow(v); });
    connect(gapColumn_, &QSpinBox::valueChanged, this, [&c](int v) { c.setGapColumn(v); });
    connect(useRandomSize_, &QCheckBox::toggled, this, [&c](bool v) { c.setUseRandomSize(v); });
    connect(sizeMin_, &QDoubleSpinBox::valueChanged, this,
            [&c](double v) { c.setRandomSizeMin(v); });
    connect(sizeMax_, &QDoubleSpinBox::valueChanged, this,
            [&c](double v) { c.setRandomSizeMax(v); });
    connect(useRandomRotation_, &QCheckBox::toggled, this,
            [&c](bool v) { c.setUseRandomRotation(v); });
    connect(rotationMin_, &QDoubleSpinBox::valueChanged, this,
            [&c](double v) { c.setRandomRotationMin(v); });
    connect(rotationMax_, &QDoubleSpinBox::valueChanged, this,
            [&c](double v) { c.setRandomRotationMax(v); });
    connect(addToExisted_, &QCheckBox::toggled, this, [&c](bool v) { c.setAddToExisted(v); });
    connect(shuffle_, &QCheckBox::toggled, this, [&c](bool v) { c.setShffleTiles(v); });
    // The quick fills ignore the pattern fields, run before the click returns and leave the sheet
    // open.
    connect(squaresButton_, &QPushButton::clicked, this, [&c] { c.addLayers(); });
    connect(stripsButton_, &QPushButton::clicked, this, [&c] { c.addHSliceLayers(); });
    connect(addButton_, &QPushButton::clicked, this, [this] { addPressed(); });
    // Only closes the sheet: edits already made stay in the controller and in the fields for the
    // next opening.
    connect(cancelButton_, &QPushButton::clicked, this, [this] { reject(); });
    connect(okButton_, &QPushButton::clicked, this, [this] { okPressed(); });
}

void AddLayersSheet::showSettings() {
    const AddLayersSettings& s = controller_->settings();
    const std::vector<QObject*> fields(settingControls_.begin(), settingControls_.end());
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    // The blockers live until the function returns. Without them a changed field would send its
    // shown value back, so a 33.24 rounded by its field would become 33.2 in the controller.
    for (QObject* field : fields)
        blockers.push_back(std::make_unique<QSignalBlocker>(field));
    // A pattern value outside kPatterns, such as 7, is found at index -1: the box shows no choice
    // and the controller keeps 7.
    pattern_->setCurrentIndex(pattern_->findData(QVariant(s.patternType)));
    aspectX_->setValue(s.cellAspectX);
    aspectY_->setValue(s.cellAspectY);
    columns_->setValue(s.columnsCount);
    gapRow_->setValue(s.gapRow);
    gapColumn_->setValue(s.gapColumn);
    useRandomSize_->setChecked(s.useRandomSize);
    sizeMin_->setValue(s.randomSizeMin);
    sizeMax_->setValue(s.randomSizeMax);
    useRandomRotation_->setChecked(s.useRandomRotation);
    rotationMin_->setValue(s.randomRotationMin);
    rotationMax_->setValue(s.randomRotationMax);
    addToExisted_->setChecked(s.addToExisted);
    shuffle_->setChecked(s.shffleTiles);
    countLabel_->setText(controller_->wouldBeCountString());
    patternCaptions();
}

void AddLayersSheet::patternCaptions() {
    const bool columns = controller_->showPatternTypeCaption();
    columnsCaption_->setVisible(columns);
    ringsCaption_->setVisible(!columns);
    preview_->setToolTip(
        columns ? QString() : QStringLiteral("Click or drag to place the centre of the rings"));
}

void AddLayersSheet::showAddLayersPanel() {
    // The controller answers this by loading the canvas picture, so the preview is up to date
    // before the sheet appears. open() returns at once and does not wait for the user.
    notifications_.postNotification(QStringLiteral("AddLayersPanelActivated"), {}, this);
    setRunning(false);
    open();
}

void AddLayersSheet::okPressed() {
    // The controller starts its worker on this notification, or shows why it can not.
    notifications_.postNotification(QStringLiteral("AddLayersPanelEndedWithOK"), {}, this);
    // Refused settings leave isRunning() false, so the fields stay open for correction. A worker
    // that has ended already does the same, and its queued end step closes the sheet.
    if (controller_->isRunning()) setRunning(true);
}

// Returns once the tiles are laid; the end step, queued by then, closes the sheet afterwards. The
// controller has already shown or logged a refusal, so the result is not used.
void AddLayersSheet::addPressed() {
    controller_->addLayersAction();
}

void AddLayersSheet::runEnded() {
    setRunning(false);
    if (isVisible()) accept();
}

void AddLayersSheet::setRunning(bool running) {
    for (QWidget* control : settingControls_)
        control->setEnabled(!running);
    cancelButton_->setEnabled(!running);
}

void AddLayersSheet::progressShown(bool shown) {
    progressBar_->setVisible(shown);
}

void AddLayersSheet::progressValueChanged(double value) {
    // The fraction is cut off, so 99.7 shows as 99. Below, repaint() draws within the call, where
    // update() would wait for the event loop.
    progressBar_->setValue(int(value));
    // The main thread may be busy laying tiles: show the bar now.
    if (progressBar_->isVisible()) progressBar_->repaint();
}

void AddLayersSheet::countChanged(const QString& text) {
    if (countLabel_) countLabel_->setText(text);
}

} // namespace tessora
