/*
 * Checks who answers an alert or a panel: nobody, a script, or the main thread on behalf of a
 * worker. A scripted object takes over when it is constructed and gives way when it is destroyed,
 * so each test creates it and queues its answers before calling runAlert or runPanel. Answers are
 * used up in the order they were queued, and the object keeps what it was shown for the checks
 * that follow.
 */
#include "platform/Alerts.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Panels.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <future>
#include <thread>

using namespace tessora;
using tessora::test::ScriptedAlerts;
using tessora::test::ScriptedPanels;

TEST(Dialogs, WithoutInstalledDialogsAlertsAreLoggedAndPanelsCancelled) {
    ScopedLogCapture log;
    EXPECT_EQ(runAlert(QStringLiteral("There are no layers to fill"), QStringLiteral("Add some.")),
              kAlertNoButton);
    EXPECT_TRUE(log.contains(QStringLiteral("There are no layers to fill")));

    PanelRequest request;
    request.title = QStringLiteral("Open Tessora Project");
    const PanelResult result = runPanel(request);
    EXPECT_FALSE(result.accepted);
    EXPECT_TRUE(result.paths.isEmpty());
}

TEST(Dialogs, ScriptedAnswersByIndexOrTitleAndCountsWhatWasNotScripted) {
    ScriptedAlerts alerts;
    // A title is looked up among the buttons of the alert that uses the answer: "Don't Save" is
    // the third button below, so the first call returns 2.
    alerts.answer(QStringLiteral("Don't Save"));
    alerts.answer(0);
    alerts.answer(QStringLiteral("Missing"));
    const QStringList buttons{QStringLiteral("Save..."), QStringLiteral("Cancel"),
                              QStringLiteral("Don't Save")};
    EXPECT_EQ(runAlert(QStringLiteral("Do you want to save"), {}, buttons), 2);
    EXPECT_EQ(runAlert(QStringLiteral("Again"), {}, buttons), 0);
    EXPECT_EQ(runAlert(QStringLiteral("Third"), {}, buttons), kAlertNoButton);
    EXPECT_EQ(runAlert(QStringLiteral("Unscripted"), {}), kAlertNoButton);
    // Two calls count as unanswered: the one whose scripted title "Missing" matches no button, and
    // the fourth, for which nothing was queued.
    EXPECT_EQ(alerts.unanswered(), 2);
    ASSERT_EQ(alerts.shown().size(), 4);
    EXPECT_EQ(alerts.shown().at(0).buttons, buttons);
    // An alert requested without buttons is shown with a single OK.
    EXPECT_EQ(alerts.shown().at(3).buttons, QStringList{QStringLiteral("OK")});
}

TEST(Dialogs, ReplacedDialogsComeBackWhenTheScriptEnds) {
    ScriptedAlerts outer;
    {
        ScriptedAlerts inner;
        inner.answer(1);
        EXPECT_EQ(runAlert(QStringLiteral("inner"), {}), 1);
    }
    outer.answer(0);
    EXPECT_EQ(runAlert(QStringLiteral("outer"), {}), 0);
    // The alert named "inner" went to the inner script alone, so the outer one has recorded just
    // its own.
    EXPECT_EQ(outer.shown().size(), 1);
}

TEST(Dialogs, AWorkerIsAnsweredOnTheMainThread) {
    test::ensureApplication();
    // Records the thread the dialog ran on.
    class ThreadAlerts : public Alerts {
    public:
        QThread* thread = nullptr;
        int runModal(const AlertRequest&) override {
            thread = QThread::currentThread();
            return 1;
        }
    } alerts;
    // Declared after the alerts object, so it is destroyed first and the installed dialogs never
    // outlive their target.
    ScopedAlerts installed(alerts);
    ScriptedPanels panels;
    panels.choose(QStringLiteral("/tmp/folder"));

    // The async policy forces a separate thread; a deferred call would run inside get() on this
    // thread and prove nothing.
    auto answers = std::async(std::launch::async, [] {
        PanelRequest request;
        request.kind = PanelRequest::Kind::Folder;
        return std::make_pair(runAlert(QStringLiteral("from a worker"), {}),
                              runPanel(request).path());
    });
    // The worker's dialogs run on this thread, so it must keep processing events until the worker
    // is done. Calling get() straight away would block the very thread the worker waits for.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return answers.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto [button, path] = answers.get();
    EXPECT_EQ(button, 1);
    EXPECT_EQ(path, QStringLiteral("/tmp/folder"));
    EXPECT_EQ(alerts.thread, QCoreApplication::instance()->thread());
}

TEST(Dialogs, SavePanelsGiveTheChosenNameAnAllowedExtension) {
    struct Row {
        const char* chosen;
        QStringList allowed;
        const char* expected;
    };
    const QStringList project{QStringLiteral("tsproj")};
    const QStringList psd{QStringLiteral("psd"), QStringLiteral("psb")};
    // A missing extension is appended, not swapped in, so "a.b" becomes "a.b.tsproj". Case is
    // ignored when matching, any allowed extension is accepted, and the first in the list is the
    // one added: "x" becomes "x.psd" while "x.psb" stays. An empty list leaves the name alone.
    const Row rows[] = {
        {"/p/New Project", project, "/p/New Project.tsproj"},
        {"/p/a.tsproj", project, "/p/a.tsproj"},
        {"/p/A.TSPROJ", project, "/p/A.TSPROJ"},
        {"/p/a.b", project, "/p/a.b.tsproj"},
        {"/p/x.psb", psd, "/p/x.psb"},
        {"/p/x", psd, "/p/x.psd"},
        {"/p/x", {}, "/p/x"},
    };
    ScriptedPanels panels;
    for (const Row& row : rows) {
        panels.choose(QString::fromUtf8(row.chosen));
        PanelRequest request;
        request.kind = PanelRequest::Kind::Save;
        request.allowedExtensions = row.allowed;
        EXPECT_EQ(runPanel(request).path(), QString::fromUtf8(row.expected)) << row.chosen;
    }
    // Open panels hand back what was chosen.
    panels.choose(QStringList{QStringLiteral("/p/a"), QStringLiteral("/p/b")});
    PanelRequest open;
    open.allowedExtensions = project;
    open.allowsMultipleSelection = true;
    EXPECT_EQ(runPanel(open).paths.size(), 2);
}

TEST(Dialogs, CheckboxStatesComeBackAsScriptedOrAsRequested) {
    ScriptedPanels panels;
    PanelRequest request;
    request.kind = PanelRequest::Kind::Folder;
    request.checkboxes = {{QStringLiteral("Selected only"), true, true},
                          {QStringLiteral("With subfolders"), false, true}};
    // The first answer scripts its own checkbox states; the second gives none, so the requested
    // true and false come back, as they also do after a cancel.
    panels.choose({QStringLiteral("/f")}, {false, true});
    panels.choose(QStringLiteral("/f"));
    panels.cancel();
    EXPECT_EQ(runPanel(request).checkboxes, (QList<bool>{false, true}));
    EXPECT_EQ(runPanel(request).checkboxes, (QList<bool>{true, false}));
    const PanelResult cancelled = runPanel(request);
    EXPECT_FALSE(cancelled.accepted);
    EXPECT_EQ(cancelled.checkboxes, (QList<bool>{true, false}));
    // A scripted cancel is an answer too and is not counted as unanswered.
    EXPECT_EQ(panels.unanswered(), 0);
}
