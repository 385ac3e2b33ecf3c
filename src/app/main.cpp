#include "app/MainWindow.h"
#include "platform/ui/QtAlerts.h"
#include "platform/ui/QtPanels.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tessora"));
    QApplication::setApplicationName(QStringLiteral("Tessora"));

    // Every alert and file panel of the application goes through these.
    tessora::QtAlerts alerts;
    tessora::QtPanels panels;
    tessora::ScopedAlerts installedAlerts(alerts);
    tessora::ScopedPanels installedPanels(panels);

    tessora::MainWindow window;
    window.show();
    return app.exec();
}
