/*
 * Shows an alert request as a blocking QMessageBox and answers with the index of the clicked
 * title. The button vector runs parallel to request.buttons, one slot per title, which is how a
 * click finds its way back to an index.
 */
#include "platform/ui/QtAlerts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace tessora {

int QtAlerts::runModal(const AlertRequest& request) {
    QMessageBox box(QApplication::activeWindow());
    switch (request.style) {
    case AlertRequest::Style::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case AlertRequest::Style::Informational:
        box.setIcon(QMessageBox::Information);
        break;
    case AlertRequest::Style::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    box.setWindowTitle(QApplication::applicationName());
    box.setText(request.message);
    box.setInformativeText(request.informativeText);

    // The first button is the default; "Cancel" answers Escape, else a lone button does.
    std::vector<QPushButton*> buttons;
    QPushButton* escape = nullptr;
    for (int i = 0; i < request.buttons.size(); ++i) {
        const QString& title = request.buttons.at(i);
        if (title.isEmpty()) {
            // An empty title gets no button but keeps its slot, so with "OK", "" and "Cancel" a
            // click on "Cancel" still returns 2.
            buttons.push_back(nullptr);
            continue;
        }
        const bool cancel = title == QLatin1String("Cancel");
        const auto role = i == 0   ? QMessageBox::AcceptRole
                          : cancel ? QMessageBox::RejectRole
                                   : QMessageBox::ActionRole;
        QPushButton* button = box.addButton(title, role);
        buttons.push_back(button);
        if (i == 0) box.setDefaultButton(button);
        if (cancel) escape = button;
    }
    if (!escape) {
        int shown = 0;
        for (QPushButton* button : buttons)
            shown += button != nullptr;
        if (shown == 1)
            for (QPushButton* button : buttons)
                if (button) escape = button;
    }
    if (escape) box.setEscapeButton(escape);

    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    for (int i = 0; i < int(buttons.size()); ++i)
        if (buttons[i] && buttons[i] == clicked) return i;
    // Reached when the click matches no slot. That includes a request without titles: QMessageBox
    // then adds an OK button of its own, which the vector does not hold.
    return kAlertNoButton;
}

} // namespace tessora
