/*
 * Stands in for the alert and panel services, so that code which opens dialogs can run without a
 * user. A test queues answers first; each runModal call then records its request and takes the
 * next answer from the front of the queue. One mutex per object guards the queue, the record and
 * the count, so dialogs may be opened from another thread than the test's.
 */
#include "ScriptedDialogs.h"

namespace tessora::test {

// `previous_` is declared last, so the object is installed only after its other members are built.
// Nested instances must be destroyed in reverse order, as each puts back the one it replaced.
ScriptedAlerts::ScriptedAlerts() : previous_(setCurrentAlerts(this)) {}
ScriptedAlerts::~ScriptedAlerts() {
    setCurrentAlerts(previous_);
}

void ScriptedAlerts::answer(int index) {
    std::lock_guard lock(mutex_);
    script_.emplace_back(index);
}

void ScriptedAlerts::answer(const QString& title) {
    std::lock_guard lock(mutex_);
    script_.emplace_back(title);
}

int ScriptedAlerts::runModal(const AlertRequest& request) {
    std::lock_guard lock(mutex_);
    shown_ << request;
    if (script_.empty()) {
        ++unanswered_;
        return kAlertNoButton;
    }
    const auto next = script_.front();
    script_.pop_front();
    // A number is returned as it is; a title is looked up in the request, so "Cancel" among {"OK",
    // "Cancel"} gives 1. A title that isn't found has still used up its answer.
    if (const int* index = std::get_if<int>(&next)) return *index;
    const int index = request.buttons.indexOf(std::get<QString>(next));
    if (index < 0) ++unanswered_;
    return index < 0 ? kAlertNoButton : index;
}

QList<AlertRequest> ScriptedAlerts::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

int ScriptedAlerts::unanswered() const {
    std::lock_guard lock(mutex_);
    return unanswered_;
}

ScriptedPanels::ScriptedPanels() : previous_(setCurrentPanels(this)) {}
ScriptedPanels::~ScriptedPanels() {
    setCurrentPanels(previous_);
}

void ScriptedPanels::choose(const QStringList& paths, const QList<bool>& checkboxes) {
    std::lock_guard lock(mutex_);
    script_.push_back(PanelResult{true, paths, checkboxes});
}

void ScriptedPanels::cancel() {
    std::lock_guard lock(mutex_);
    script_.push_back(PanelResult{});
}

PanelResult ScriptedPanels::runModal(const PanelRequest& request) {
    std::lock_guard lock(mutex_);
    shown_ << request;
    PanelResult result;
    if (script_.empty()) {
        ++unanswered_;
    } else {
        result = script_.front();
        script_.pop_front();
    }
    // Applies to cancelled and unanswered panels too, so a result carries the requested states
    // unless the script gave its own.
    if (result.checkboxes.isEmpty())
        for (const PanelCheckbox& box : request.checkboxes)
            result.checkboxes << box.checked;
    return result;
}

QList<PanelRequest> ScriptedPanels::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

int ScriptedPanels::unanswered() const {
    std::lock_guard lock(mutex_);
    return unanswered_;
}

} // namespace tessora::test
