#include "MainRoad.h"

#include "platform/Alerts.h"

#include <QGuiApplication>

#include <cstdio>

namespace {

using namespace tessora;

// Alerts without a window. The builder's closing question is answered as a user who
// goes on without opening the new library would; every other alert reports a failure.
class ConsoleAlerts : public Alerts {
public:
    int runModal(const AlertRequest& request) override {
        if (request.message.startsWith(QStringLiteral("Library \"")) &&
            request.message.endsWith(QStringLiteral("\" was saved.")))
            return 1; // "Make one more libray"
        mainroad::reportFailure(request.informativeText.isEmpty()
                                    ? request.message
                                    : request.message + QStringLiteral(": ") +
                                          request.informativeText);
        return kAlertNoButton;
    }
};

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform unless the caller chose one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QString error;
    const std::optional<mainroad::Command> command =
        mainroad::parseCommand(QCoreApplication::arguments().mid(1), &error);
    if (!command) {
        std::fprintf(stderr, "tessora-mainroad: %s\n%s", qPrintable(error),
                     qPrintable(mainroad::usageText()));
        return 2;
    }
    ConsoleAlerts alerts;
    const ScopedAlerts scopedAlerts(alerts);
    switch (command->kind) {
    case mainroad::Command::Kind::Index:
        mainroad::limitSharedThreads(command->index.threads);
        return mainroad::runIndex(command->index);
    case mainroad::Command::Kind::Mosaic:
        mainroad::limitSharedThreads(command->mosaic.threads);
        return mainroad::runMosaic(command->mosaic);
    case mainroad::Command::Kind::Help:
        std::printf("%s", qPrintable(mainroad::usageText()));
        return 0;
    }
    return 2;
}
