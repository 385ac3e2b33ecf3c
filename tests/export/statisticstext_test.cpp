/*
 * Checks the picture statistics: the text that lists each distinct path with its number of uses,
 * and saving that text to a file. The tests fill a TSView through addTiles, hand its layers to
 * statisticText and compare the bytes with text written out by hand. The saving tests go through
 * exportStatisticToFile with scripted alerts, so both the file and what the user would be told can
 * be checked.
 */
#include "export/StatisticsText.h"
#include "platform/Log.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessora;

namespace {

// A tile per entry: a path fills it, "-" is an empty tile, "?" a filled one without a path.
void addTiles(TSView& view, const std::vector<const char*>& tiles) {
    for (const char* entry : tiles) {
        // The rectangle is the same for every tile because the expected text holds only names,
        // paths and counts.
        LayerPtr layer = view.addLayerAtRect({0, 0, 10, 10}, 0, false);
        const QString text = QString::fromUtf8(entry);
        // The layer has been added already, so an empty tile still counts in the "in N layers"
        // figure.
        if (text == QLatin1String("-")) continue;
        layer->setIsNotEmpty(true);
        // No path and an empty path differ: the first is left out of the list, the second gets a
        // line of its own with empty quotes.
        layer->setImageName(text == QLatin1String("?") ? std::nullopt
                                                       : std::optional<QString>(text));
    }
}

} // namespace

TEST(StatisticsText, GoldenTexts) {
    struct Case {
        const char* name;
        std::vector<const char*> tiles; // index 0 on top
        const char* golden;
    };
    // The first line counts distinct paths, then all layers, empty ones included. The blank line
    // after it stays even when no picture follows.
    const Case cases[] = {
        {"two pictures and an empty tile",
         {"/p/a.jpg", "-", "/p/B.jpg", "/p/a.jpg"},
         "\"2\" , \"Unique pictures\" , \"in 4 layers\"\n"
         "\n"
         "\"2\" , \"a.jpg\" , \"/p/a.jpg\"\n"
         "\"1\" , \"B.jpg\" , \"/p/B.jpg\"\n"},
        // Letter-case variants sort together but count apart, each on one line however
        // they interleave in the tile list.
        {"case variants",
         {"/p/a.jpg", "/p/A.jpg", "/p/a.jpg", "/p/b.jpg", "/p/A.jpg", "/p/a.jpg"},
         "\"3\" , \"Unique pictures\" , \"in 6 layers\"\n"
         "\n"
         "\"2\" , \"A.jpg\" , \"/p/A.jpg\"\n"
         "\"3\" , \"a.jpg\" , \"/p/a.jpg\"\n"
         "\"1\" , \"b.jpg\" , \"/p/b.jpg\"\n"},
        {"no tiles", {}, "\"0\" , \"Unique pictures\" , \"in 0 layers\"\n\n"},
        {"only empty tiles", {"-", "-"}, "\"0\" , \"Unique pictures\" , \"in 2 layers\"\n\n"},
        // A filled tile without a path is left out; an empty path is listed; quotes are
        // doubled; text stays UTF-8.
        {"odd paths",
         {"/p/say \"hi\".jpg", "?", "", "/p/caf\xc3\xa9.jpg", "/p/dir/"},
         "\"4\" , \"Unique pictures\" , \"in 5 layers\"\n"
         "\n"
         "\"1\" , \"\" , \"\"\n"
         "\"1\" , \"caf\xc3\xa9.jpg\" , \"/p/caf\xc3\xa9.jpg\"\n"
         "\"1\" , \"dir\" , \"/p/dir/\"\n"
         "\"1\" , \"say \"\"hi\"\".jpg\" , \"/p/say \"\"hi\"\".jpg\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view for each case keeps the layers of one case out of the next one's counts.
        TSView view;
        addTiles(view, c.tiles);
        EXPECT_EQ(statisticText(view.layers()).toStdString(), std::string(c.golden));
    }
}

TEST(StatisticsText, CountsEveryUse) {
    TSView view;
    std::vector<const char*> tiles(7, "/p/seven.jpg");
    tiles.push_back("/p/once.jpg");
    addTiles(view, tiles);
    const QByteArray text = statisticText(view.layers());
    EXPECT_TRUE(text.contains("\"1\" , \"once.jpg\" , \"/p/once.jpg\"\n"));
    EXPECT_TRUE(text.contains("\"7\" , \"seven.jpg\" , \"/p/seven.jpg\"\n"));
}

TEST(StatisticsText, FileNameIsTheLastComponent) {
    // Trailing slashes are dropped before the last component is taken, so "/a/dir//" gives "dir",
    // but a path of nothing else stays "/".
    const std::pair<const char*, const char*> rows[] = {
        {"/a/b/c.jpg", "c.jpg"}, {"c.jpg", "c.jpg"}, {"/a/dir//", "dir"}, {"/", "/"}, {"", ""},
        {"/top", "top"},
    };
    for (const auto& [path, name] : rows)
        EXPECT_EQ(statisticFileName(QString::fromUtf8(path)), QString::fromUtf8(name)) << path;
}

TEST(StatisticsText, SavesOverAnOldFileWithNothingLeftBeside) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stats.txt"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The old content is much longer than the new text, so writing over it without cutting the
        // file would leave a tail of x.
        old.write(QByteArray(5000, 'x'));
    }
    TSView view;
    test::ScriptedAlerts alerts;
    addTiles(view, {"/p/a.jpg", "-"});

    ASSERT_TRUE(exportStatisticToFile(view, path));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    EXPECT_EQ(bytes, statisticText(view.layers()));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("stats.txt")});
    EXPECT_TRUE(alerts.shown().isEmpty());
    test::keepTestOutput(QStringLiteral("statistics.txt"), bytes);
}

TEST(StatisticsText, FailureIsReportedAndLeavesNothing) {
    QTemporaryDir dir;
    TSView view;
    addTiles(view, {"/p/a.jpg"});
    // A folder that does not exist, and a path that is a folder.
    for (const QString& path : {dir.filePath(QStringLiteral("missing/stats.txt")), dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        test::ScriptedAlerts alerts;
        // The answer is queued before the call because a failing save shows an alert that waits
        // for one. Fresh alerts for each path keep the expected number shown at exactly one.
        alerts.answer(QStringLiteral("OK"));
        ScopedLogCapture log;
        EXPECT_FALSE(exportStatisticToFile(view, path));
        ASSERT_EQ(alerts.shown().size(), 1);
        EXPECT_EQ(alerts.shown()[0].message, QStringLiteral("Cannot save the statistics"));
        EXPECT_TRUE(alerts.shown()[0].informativeText.contains(path));
        EXPECT_TRUE(log.contains(QStringLiteral("exportStatisticToFile")));
    }
    // Folders are listed as well as files, so creating the missing folder on the way to a failed
    // save would be noticed.
    EXPECT_TRUE(
        QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}
