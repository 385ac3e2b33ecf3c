#pragma once

#include "platform/Alerts.h"
#include "platform/Panels.h"

#include <QList>
#include <QString>

#include <deque>
#include <mutex>
#include <variant>

namespace tessora::test {

// Alerts answered from a script, in order, recording what was asked. An alert with no
// answer left is answered kAlertNoButton and counted in unanswered().
class ScriptedAlerts : public Alerts {
public:
    // Installs itself for its lifetime.
    ScriptedAlerts();
    ~ScriptedAlerts() override;

    // The next alert presses the button at `index`, or the button titled `title` (an
    // alert without it counts as unanswered).
    void answer(int index);
    void answer(const QString& title);

    int runModal(const AlertRequest& request) override;

    QList<AlertRequest> shown() const;
    int unanswered() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::variant<int, QString>> script_;
    QList<AlertRequest> shown_;
    int unanswered_ = 0;
    Alerts* previous_;
};

// Panels answered from a script, in order, recording what was asked. A panel with no
// answer left is cancelled and counted in unanswered().
class ScriptedPanels : public Panels {
public:
    ScriptedPanels();
    ~ScriptedPanels() override;

    // The next panel is confirmed with these paths (and check-box states; empty keeps
    // the requested ones), or cancelled.
    void choose(const QStringList& paths, const QList<bool>& checkboxes = {});
    void choose(const QString& path) { choose(QStringList{path}); }
    void cancel();

    PanelResult runModal(const PanelRequest& request) override;

    QList<PanelRequest> shown() const;
    int unanswered() const;

private:
    mutable std::mutex mutex_;
    std::deque<PanelResult> script_;
    QList<PanelRequest> shown_;
    int unanswered_ = 0;
    Panels* previous_;
};

} // namespace tessora::test
