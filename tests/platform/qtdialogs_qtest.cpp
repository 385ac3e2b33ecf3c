/*
 * Drives the Qt message boxes and file dialogs behind runAlert and runPanel as a user would. Those
 * calls block until the dialog closes, so each test first arms whenShown, whose timer fires inside
 * the dialog's own event loop and presses, types or accepts there. Once the call returns, the test
 * compares its answer with what the callback saw. A scoped object puts the Qt implementation in
 * place for each test.
 */
#include "platform/Alerts.h"
#include "platform/Panels.h"
#include "platform/ui/QtAlerts.h"
#include "platform/ui/QtPanels.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace tessora;

namespace {

// Runs `act` on the first modal dialog of type T once it is up.
template <typename T> void whenShown(std::function<void(T*)> act) {
    // Must be armed before the blocking call that opens the dialog. The timer looks every 20 ms
    // until a visible dialog of the wanted type turns up; if none does, it goes on looking.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<T*>(widget);
            if (dialog && dialog->isVisible()) {
                // Stopped before act runs, so that events handled during the action cannot trigger
                // it a second time.
                timer->stop();
                // Deleted later and not at once, because this code runs inside the timer's own
                // signal.
                timer->deleteLater();
                act(dialog);
                return;
            }
        }
    });
    timer->start();
}

// Collects the text of all labels in the box, at whatever depth, so callers look for a text with
// contains and need not know the layout.
QStringList texts(const QMessageBox* box) {
    QStringList result;
    for (const QLabel* label : box->findChildren<QLabel*>())
        result << label->text();
    return result;
}

} // namespace

class QtDialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void alertShowsItsTextsAndAnswersThePressedButton() {
        QtAlerts alerts;
        // Nothing else connects runAlert with this object. It is declared after alerts and
        // therefore goes away first.
        ScopedAlerts installed(alerts);
        QStringList shownTexts;
        QStringList shownButtons;
        whenShown<QMessageBox>([&](QMessageBox* box) {
            shownTexts = texts(box);
            QPushButton* pressed = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                shownButtons << button->text();
                if (button->text() == QLatin1String("Don't Save"))
                    pressed = qobject_cast<QPushButton*>(button);
            }
            QTest::mouseClick(pressed, Qt::LeftButton);
        });
        const int answer = runAlert(
            QStringLiteral("Do you want to save the changes in the document"),
            QStringLiteral("Your changes will be lost if you don’t save them."),
            {QStringLiteral("Save..."), QStringLiteral("Cancel"), QStringLiteral("Don't Save")});
        // The answer is the position in the list passed to runAlert, so "Don't Save", the third
        // entry, gives 2 wherever the box places it.
        QCOMPARE(answer, 2);
        QVERIFY(
            shownTexts.contains(QStringLiteral("Do you want to save the changes in the document")));
        QVERIFY(shownTexts.contains(
            QStringLiteral("Your changes will be lost if you don’t save them.")));
        // Sorted so that the comparison does not depend on the order in which the box lists its
        // buttons.
        shownButtons.sort();
        QCOMPARE(shownButtons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Don't Save"),
                                            QStringLiteral("Save...")}));
    }

    void alertLeavesOutAnEmptyButtonAndEscapeMeansCancel() {
        QtAlerts alerts;
        ScopedAlerts installed(alerts);
        int buttonCount = 0;
        whenShown<QMessageBox>([&](QMessageBox* box) {
            buttonCount = int(box->buttons().size());
            // No button is clicked: Escape alone must give the position of "Cancel", which is 1.
            QTest::keyClick(box, Qt::Key_Escape);
        });
        const int answer =
            runAlert(QStringLiteral("Close and Quit Tessora"), QStringLiteral("Are you Sure?"),
                     {QStringLiteral("Close and Quit"), QStringLiteral("Cancel"), {}});
        // The third text is empty and must not become a blank button, so two of three remain.
        QCOMPARE(buttonCount, 2);
        QCOMPARE(answer, 1);
    }

    void savePanelSuggestsTheNameAndAddsTheExtension() {
        QTemporaryDir dir;
        QtPanels panels;
        ScopedPanels installed(panels);
        QString suggested;
        whenShown<QFileDialog>([&](QFileDialog* dialog) {
            // The file name field of Qt's own dialog is found by its object name. The text is read
            // before selectFile replaces the suggestion.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            suggested = name ? name->text() : QString();
            dialog->selectFile(QDir(dir.path()).filePath(QStringLiteral("Trip")));
            // QFileDialog makes accept() protected, while it is public in QDialog. The call is
            // virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        });
        PanelRequest request;
        request.kind = PanelRequest::Kind::Save;
        request.title = QStringLiteral("Save Tessora Project");
        request.allowedExtensions = {QStringLiteral("tsproj")};
        request.suggestedName = QStringLiteral("New Project");
        request.directory = dir.path();
        request.checkboxes = {{QStringLiteral("unused"), false, false}};
        const PanelResult result = runPanel(request);
        QVERIFY(result.accepted);
        QCOMPARE(suggested, QStringLiteral("New Project"));
        // The name chosen was "Trip" without an ending, so the result must have gained ".tsproj"
        // from the allowed extensions.
        QCOMPARE(result.path(), QDir(dir.path()).filePath(QStringLiteral("Trip.tsproj")));
    }

    void folderPanelShowsItsCheckboxesAndReturnsTheirStates() {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("pictures"));
        QtPanels panels;
        ScopedPanels installed(panels);
        QStringList visibleBoxes;
        whenShown<QFileDialog>([&](QFileDialog* dialog) {
            for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
                if (box->isVisible()) visibleBoxes << box->text();
                // The click lands near the left edge, on the box's indicator, because a checkbox
                // may be wider than its text and ignore clicks in the empty part.
                if (box->text() == QLatin1String("With subfolders"))
                    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
            }
            dialog->selectFile(QDir(dir.path()).filePath(QStringLiteral("pictures")));
            static_cast<QDialog*>(dialog)->accept();
        });
        PanelRequest request;
        request.kind = PanelRequest::Kind::Folder;
        request.directory = dir.path();
        // After the text come the initial state and whether the box is shown. The first one is
        // hidden here, the second starts checked.
        request.checkboxes = {{QStringLiteral("Selected only"), false, false},
                              {QStringLiteral("Empty only"), true, true},
                              {QStringLiteral("With subfolders"), false, true}};
        const PanelResult result = runPanel(request);
        QVERIFY(result.accepted);
        QCOMPARE(result.path(), QDir(dir.path()).filePath(QStringLiteral("pictures")));
        QCOMPARE(visibleBoxes,
                 (QStringList{QStringLiteral("Empty only"), QStringLiteral("With subfolders")}));
        // One state for each requested box, in request order and with the hidden one included:
        // false as given, true as given, and true after the click on "With subfolders".
        QCOMPARE(result.checkboxes, (QList<bool>{false, true, true}));
    }

    void cancelledPanelGivesNoPath() {
        QtPanels panels;
        ScopedPanels installed(panels);
        // Closes the dialog as Cancel does, so the call returns with nothing accepted.
        whenShown<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
        PanelRequest request;
        request.title = QStringLiteral("Open Tessora Project");
        request.allowedExtensions = {QStringLiteral("tsproj")};
        const PanelResult result = runPanel(request);
        QVERIFY(!result.accepted);
        QVERIFY(result.paths.isEmpty());
    }
};

// Supplies a main() that creates the QApplication the widgets need and then runs the slots.
QTEST_MAIN(QtDialogsTest)
#include "qtdialogs_qtest.moc"
