/*
 * Sends each file panel to the one Panels object in use and tidies its answer. A single atomic
 * pointer holds the installation, and null in it selects the logging fallback.
 */
#include "platform/Panels.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <QFileInfo>

#include <atomic>

namespace tessora {

namespace {

class LoggedPanels : public Panels {
public:
    PanelResult runModal(const PanelRequest& request) override {
        logMessage(QStringLiteral("Panel: %1 (no user to ask)").arg(request.title));
        return {};
    }
};

std::atomic<Panels*> installed{nullptr};

} // namespace

Panels& currentPanels() {
    static LoggedPanels logged;
    Panels* panels = installed.load();
    return panels ? *panels : logged;
}

Panels* setCurrentPanels(Panels* panels) {
    return installed.exchange(panels);
}

QString pathWithAllowedExtension(const QString& path, const QStringList& allowedExtensions) {
    if (allowedExtensions.isEmpty() || path.isEmpty()) return path;
    // Lowered because the list is compared exactly: with {png, jpg}, "a.JPG" passes, while "a.v2"
    // has the suffix "v2" and becomes "a.v2.png".
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (allowedExtensions.contains(suffix)) return path;
    return path + QLatin1Char('.') + allowedExtensions.first();
}

PanelResult runPanel(const PanelRequest& request) {
    PanelResult result;
    runOnMainSync([&] { result = currentPanels().runModal(request); });
    // Acceptance without a path counts as a cancel, so first() below has an element to take.
    if (!result.accepted || result.paths.isEmpty())
        return PanelResult{false, {}, result.checkboxes};
    if (request.kind == PanelRequest::Kind::Save)
        result.paths = {pathWithAllowedExtension(result.paths.first(), request.allowedExtensions)};
    return result;
}

} // namespace tessora
