/*
 * Starts the application: it gives Qt the application's names, reads the command line, installs
 * the alerts and panels, then hands the files to a TSController and runs the event loop. The
 * controller is declared last and so destroyed first, while the alerts and panels it may use are
 * still installed.
 */
#include "app/TSController.h"
#include "platform/ui/QtAlerts.h"
#include "platform/ui/QtPanels.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QUrl>

namespace {

// Paths from the command line or the desktop's hand-over, which may pass file URLs.
QStringList filesToOpen(const QStringList& arguments) {
    QStringList files;
    for (const QString& argument : arguments) {
        const QUrl url(argument);
        const QString path = url.isLocalFile() ? url.toLocalFile() : argument;
        files.append(QFileInfo(path).absoluteFilePath());
    }
    return files;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tessora"));
    QApplication::setApplicationName(QStringLiteral("Tessora"));
    QApplication::setApplicationVersion(QStringLiteral(TESSORA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("tessora"));
    // The controller decides when the application ends: closing the window asks first.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Makes photo mosaics and photo collages."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Projects (.tsproj) and libraries (.tslib, "
                                                ".kvlib) to open."),
                                 QStringLiteral("[files...]"));
    // Ends the process itself for --help, --version or an unknown option, so nothing below runs in
    // those cases.
    parser.process(app);

    // Every alert and file panel of the application goes through these.
    tessora::QtAlerts alerts;
    tessora::QtPanels panels;
    tessora::ScopedAlerts installedAlerts(alerts);
    tessora::ScopedPanels installedPanels(panels);

    tessora::TSController controller(tessora::UserDefaults::standardUserDefaults());
    // Queued because quit() has no effect before exec() runs: a termination signalled during
    // launch() waits in the event queue until the loop delivers it.
    QObject::connect(&controller, &tessora::TSController::applicationTerminated, &app,
                     &QCoreApplication::quit, Qt::QueuedConnection);
    controller.launch(filesToOpen(parser.positionalArguments()));
    return app.exec();
}
