#include "app/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Bounds every wait on the event loop so that a fault fails instead of hanging.
constexpr int kWatchdogMs = 30000;

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsTitleMenuBarAndStatusBar();
    void eventLoopQuitsCleanly();
    void executableStartsAndStops();
    void makeRunStartsTheApplication();
};

void MainWindowTest::showsTitleMenuBarAndStatusBar() {
    tessora::MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), QStringLiteral("Tessora"));
    // menuBar() and statusBar() would make the bars on demand; look without asking.
    QVERIFY(qobject_cast<QMenuBar*>(window.menuWidget()) != nullptr);
    QVERIFY(window.findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly) != nullptr);
}

void MainWindowTest::eventLoopQuitsCleanly() {
    tessora::MainWindow window;
    window.show();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QTimer watchdog; // stopped with this test, so it cannot end a later event loop
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    watchdog.start(kWatchdogMs);
    QCOMPARE(QApplication::exec(), 0);
}

namespace {

// The environment of a started application: offscreen, its settings in a folder of its
// own, never the user's.
QProcessEnvironment applicationEnvironment(const QTemporaryDir& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    return environment;
}

} // namespace

// The program itself: it must come up offscreen and stay up until it is told to stop.
void MainWindowTest::executableStartsAndStops() {
    // Test programs are built in tests/, the application beside that folder.
    const QString program =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../tessora"));
    QVERIFY2(QFileInfo(program).isExecutable(),
             qPrintable(QStringLiteral("no application at %1 (build the tessora target)")
                            .arg(QDir::cleanPath(program))));

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess process;
    process.setProcessEnvironment(applicationEnvironment(home));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, QStringList());
    QVERIFY2(process.waitForStarted(kWatchdogMs), qPrintable(process.errorString()));

    // Still running after a second: it did not crash or give up while starting.
    const bool endedEarly = process.waitForFinished(1000);
    QVERIFY2(!endedEarly, qPrintable(QStringLiteral("ended at start (code %1): %2")
                                         .arg(process.exitCode())
                                         .arg(QString::fromLocal8Bit(process.readAll()))));

    process.terminate();
    if (!process.waitForFinished(kWatchdogMs)) {
        process.kill();
        process.waitForFinished(kWatchdogMs);
    }
    QCOMPARE(process.state(), QProcess::NotRunning);
}

// The README's start command, as the Makefile runs it, on this build: `-o build` takes
// the build (and the package installation before it) as done, so only the run command
// itself is executed. timeout(1) stops make and the application together (its own
// process group) once the application has stayed up; exit code 124 says it did.
void MainWindowTest::makeRunStartsTheApplication() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess process;
    process.setProcessEnvironment(applicationEnvironment(home));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("timeout"),
                  {QStringLiteral("-k"), QStringLiteral("10"), QStringLiteral("3"),
                   QStringLiteral("make"), QStringLiteral("-C"), QStringLiteral(TESSORA_SOURCE_DIR),
                   QStringLiteral("-o"), QStringLiteral("build"), QStringLiteral("run"),
                   QStringLiteral("BUILD_DIR=") + QStringLiteral(TESSORA_BINARY_DIR)});
    QVERIFY2(process.waitForStarted(kWatchdogMs), qPrintable(process.errorString()));
    QVERIFY(process.waitForFinished(kWatchdogMs));
    const QString output = QString::fromLocal8Bit(process.readAll());
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 124,
             qPrintable(QStringLiteral("make run ended by itself (code %1): %2")
                            .arg(process.exitCode())
                            .arg(output)));
    // make echoes the command it ran: the application of this build, nothing else.
    QVERIFY2(output.contains(QStringLiteral(TESSORA_BINARY_DIR "/tessora")), qPrintable(output));
}

int main(int argc, char* argv[]) {
    // Runs without a display also when started by hand.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mainwindow_qtest.moc"
