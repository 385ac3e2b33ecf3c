#pragma once

#include "platform/NotificationCenter.h"
#include "tools/TSAddLayersController.h"

#include <QDialog>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace tessora {

class TSAddLayerPreView;
class TSView;
class UserDefaults;

// The add-layers sheet: a window-modal dialog over the main window with the pattern
// settings, the preview and its tile count, and the generator's progress bar.
//
//   AddLayersSheet sheet(view, mainWindow);   // once; reads the "TSALP_..." settings
//   sheet.showAddLayersPanel();               // from the menu command
//
// OK starts the generator on a worker and keeps the sheet open, its controls disabled and
// its progress bar running, until the run ends ("TSAddLayersEnded" closes it). Add lays
// the pattern at once on the main thread and closes the sheet the same way. Settings the
// generator refuses show an alert and leave the sheet open. Cancel closes it.
class AddLayersSheet : public QDialog, private AddLayersSheetListener {
    Q_OBJECT
public:
    // `defaults` gives the settings (the user's store when null); `random` the random
    // sizes and angles (std::rand when empty).
    AddLayersSheet(TSView& view, QWidget* window, NotificationCenter* notifications = nullptr,
                   const UserDefaults* defaults = nullptr, RandomSource random = {});
    ~AddLayersSheet() override;

    // Loads the preview ("AddLayersPanelActivated") and opens the sheet over its window.
    void showAddLayersPanel();

    TSAddLayersController& controller() { return *controller_; }
    TSAddLayerPreView& preview() { return *preview_; }

    // The sheet's buttons, for the window's keyboard and for tests.
    QPushButton* okButton() const { return okButton_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* squaresButton() const { return squaresButton_; }
    QPushButton* stripsButton() const { return stripsButton_; }
    QLabel* countLabel() const { return countLabel_; }
    QProgressBar* progressBar() const { return progressBar_; }

    // Reads the controller's settings into the controls.
    void showSettings();

private:
    void buildControls();
    void okPressed();
    void addPressed();
    void runEnded();
    void setRunning(bool running);
    void patternCaptions();

    // AddLayersSheetListener
    void progressShown(bool shown) override;
    void progressValueChanged(double value) override;
    void countChanged(const QString& text) override;

    std::unique_ptr<TSAddLayersController> controller_;
    NotificationCenter& notifications_;
    TSAddLayerPreView* preview_ = nullptr;
    ObserverToken endedObserver_;

    QComboBox* pattern_ = nullptr;
    QSpinBox* aspectX_ = nullptr;
    QSpinBox* aspectY_ = nullptr;
    QSpinBox* columns_ = nullptr;
    QLabel* columnsCaption_ = nullptr;
    QLabel* ringsCaption_ = nullptr;
    QSpinBox* gapRow_ = nullptr;
    QSpinBox* gapColumn_ = nullptr;
    QCheckBox* useRandomSize_ = nullptr;
    QDoubleSpinBox* sizeMin_ = nullptr;
    QDoubleSpinBox* sizeMax_ = nullptr;
    QCheckBox* useRandomRotation_ = nullptr;
    QDoubleSpinBox* rotationMin_ = nullptr;
    QDoubleSpinBox* rotationMax_ = nullptr;
    QCheckBox* addToExisted_ = nullptr;
    QCheckBox* shuffle_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* squaresButton_ = nullptr;
    QPushButton* stripsButton_ = nullptr;
    std::vector<QWidget*> settingControls_;
};

} // namespace tessora
