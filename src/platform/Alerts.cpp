/*
 * Passes alerts from any thread to the installed handler on the main thread, or to a logging one
 * when none is installed.
 */
#include "platform/Alerts.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <atomic>

namespace tessora {

namespace {

// Without a user to ask, an alert is only a record in the log.
class LoggedAlerts : public Alerts {
public:
    int runModal(const AlertRequest& request) override {
        logMessage(QStringLiteral("Alert: %1 (%2)").arg(request.message, request.informativeText));
        return kAlertNoButton;
    }
};

// Borrowed, so the installer must keep the object alive while it is set. Atomic, because it can be
// read and swapped from different threads.
std::atomic<Alerts*> installed{nullptr};

} // namespace

Alerts& currentAlerts() {
    static LoggedAlerts logged;
    Alerts* alerts = installed.load();
    return alerts ? *alerts : logged;
}

Alerts* setCurrentAlerts(Alerts* alerts) {
    return installed.exchange(alerts);
}

int runAlert(const AlertRequest& request) {
    int answer = kAlertNoButton;
    // Capturing by reference relies on the call being synchronous; if the block does not run, the
    // answer stays kAlertNoButton.
    runOnMainSync([&] { answer = currentAlerts().runModal(request); });
    return answer;
}

int runAlert(const QString& message, const QString& informativeText, const QStringList& buttons) {
    AlertRequest request;
    request.message = message;
    request.informativeText = informativeText;
    request.buttons = buttons;
    return runAlert(request);
}

} // namespace tessora
