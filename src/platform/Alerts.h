#pragma once

#include <QString>
#include <QStringList>

namespace tessora {

// A modal alert: the message in bold, the informative text under it and up to three
// buttons in the order default, alternate, other. An empty title leaves that button out
// but keeps the numbering of the others.
struct AlertRequest {
    enum class Style { Warning, Informational, Critical };

    QString message;
    QString informativeText;
    QStringList buttons{QStringLiteral("OK")};
    Style style = Style::Warning;
};

// What runAlert answers when no button was pressed: the alert was closed some other
// way, or it could not be shown (the application is quitting).
inline constexpr int kAlertNoButton = -1;

// The one way alerts reach the user. The application installs its dialogs; tests install
// scripted answers. Implementations run on the main thread only.
class Alerts {
public:
    virtual ~Alerts() = default;
    // Shows the alert and returns the index in `request.buttons` of the button pressed,
    // or kAlertNoButton.
    virtual int runModal(const AlertRequest& request) = 0;
};

// The alerts in use: the installed ones, or a stand-in that logs each alert and answers
// kAlertNoButton when nothing is installed (tools and tests without a display).
Alerts& currentAlerts();

// Installs `alerts` (not owned; null restores the stand-in) and returns the previous
// installation (null when that was the stand-in).
Alerts* setCurrentAlerts(Alerts* alerts);

// Installs alerts for the lifetime of the object and restores the previous ones after.
class ScopedAlerts {
public:
    explicit ScopedAlerts(Alerts& alerts) : previous_(setCurrentAlerts(&alerts)) {}
    ~ScopedAlerts() { setCurrentAlerts(previous_); }
    ScopedAlerts(const ScopedAlerts&) = delete;
    ScopedAlerts& operator=(const ScopedAlerts&) = delete;

private:
    Alerts* previous_;
};

// Shows the alert through currentAlerts() from any thread: directly on the main thread,
// otherwise handed to it synchronously. Returns the button index, or kAlertNoButton.
int runAlert(const AlertRequest& request);

// The common form: message, informative text, buttons (default "OK").
int runAlert(const QString& message, const QString& informativeText,
             const QStringList& buttons = {QStringLiteral("OK")});

} // namespace tessora
