#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tessora {

// An option shown under a panel's file list (the fill-from-folder panel's check boxes).
struct PanelCheckbox {
    QString title;
    bool checked = false;
    bool visible = true;
};

// A file panel: open (files), folder (folders only) or save.
struct PanelRequest {
    enum class Kind { Open, Folder, Save };

    Kind kind = Kind::Open;
    QString title;
    QString prompt;                       // the confirming button's text; empty: the dialog's own
    QStringList allowedExtensions;        // lower case, no dot; empty: any file
    bool allowsMultipleSelection = false; // Open only
    bool canCreateDirectories = false;
    QString directory;     // the folder it opens in; empty: the dialog's choice
    QString suggestedName; // Save: the name field's starting text
    QList<PanelCheckbox> checkboxes;
};

struct PanelResult {
    bool accepted = false;
    QStringList paths;      // absolute; one unless the request allowed several
    QList<bool> checkboxes; // the final state of each requested check box, in order
    QString path() const { return paths.value(0); }
};

// The one way file panels reach the user. The application installs its dialogs; tests
// install scripted answers. Implementations run on the main thread only.
class Panels {
public:
    virtual ~Panels() = default;
    virtual PanelResult runModal(const PanelRequest& request) = 0;
};

// The panels in use: the installed ones, or a stand-in that logs each panel and answers
// "cancelled" when nothing is installed.
Panels& currentPanels();

// Installs `panels` (not owned; null restores the stand-in) and returns the previous
// installation (null when that was the stand-in).
Panels* setCurrentPanels(Panels* panels);

class ScopedPanels {
public:
    explicit ScopedPanels(Panels& panels) : previous_(setCurrentPanels(&panels)) {}
    ~ScopedPanels() { setCurrentPanels(previous_); }
    ScopedPanels(const ScopedPanels&) = delete;
    ScopedPanels& operator=(const ScopedPanels&) = delete;

private:
    Panels* previous_;
};

// Runs the panel through currentPanels() from any thread (handed to the main thread
// synchronously when called elsewhere). A save panel's chosen name without one of the
// allowed extensions gets the first of them appended, as save panels do; a cancelled
// panel gives `accepted` false and no paths.
PanelResult runPanel(const PanelRequest& request);

// A path with one of the allowed extensions (compared in lower case); otherwise the path
// with ".<first allowed>" appended. Any path passes when nothing is listed.
QString pathWithAllowedExtension(const QString& path, const QStringList& allowedExtensions);

} // namespace tessora
