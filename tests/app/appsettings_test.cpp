/*
 * Checks the rules behind the application's start and its lists without opening a window: the
 * registered settings, the restored window frame, the recent items, the status texts and the kind
 * of a file by its name. The functions under test take their input as arguments, so screens and
 * most paths are made up here. Frame restoring is checked in its two steps, first the stored
 * numbers over the current frame, then the move onto a visible screen.
 */
#include "app/AppDefaults.h"
#include "app/RecentItems.h"
#include "app/WindowFrame.h"
#include "platform/KeyedArchive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessora {
namespace {

TEST(RegisteredDefaults, FortyTwoKeysInTableOrderWithTheirValues) {
    const QStringList keys = defaults::registeredKeys();
    // A fatal check, because the fixed positions read below would lie outside a shorter list.
    ASSERT_EQ(keys.size(), 42);
    EXPECT_EQ(keys.first(), QStringLiteral("TSLastUsedSavedWidth"));
    EXPECT_EQ(keys.at(26), QStringLiteral("TSALP_patternType"));
    EXPECT_EQ(keys.at(39), QStringLiteral("TSALP_shffleTiles"));
    EXPECT_EQ(keys.last(), QStringLiteral("TS_DefaultBorderColor"));
    // removeDuplicates() gives the number of entries it dropped, so 0 means that no key is
    // repeated. It changes its list, hence the copy.
    EXPECT_EQ(QStringList(keys).removeDuplicates(), 0);

    const QVariantMap values = defaults::registeredValues();
    EXPECT_EQ(values.size(), 42);
    EXPECT_EQ(values.value(QStringLiteral("TSLastUsedSavingFileType")).toInt(), 1);
    EXPECT_EQ(values.value(QStringLiteral("TSLastUsedRotationNumOfSteps")).toInt(), 5);
    EXPECT_FLOAT_EQ(values.value(QStringLiteral("TSLastUsedRotationSAngle")).toFloat(), -30.0f);
    EXPECT_FLOAT_EQ(values.value(QStringLiteral("TSLastUsedUseBlendingValue")).toFloat(), 0.25f);
    EXPECT_TRUE(values.value(QStringLiteral("TSLastUsedShowCandidatesPopUp")).toBool());
    EXPECT_EQ(values.value(QStringLiteral("KVLastUsedLibraryThumbSize")).toInt(), 62);
    EXPECT_FLOAT_EQ(values.value(QStringLiteral("TSALP_randomRotationMin")).toFloat(), -60.0f);

    // Colours are stored as archived bytes, so they have to be unarchived before they can be
    // compared.
    const auto colour = [&](const char* key) {
        return KeyedUnarchiver::unarchiveRootColour(
            values.value(QString::fromLatin1(key)).toByteArray());
    };
    EXPECT_EQ(colour("TS_DefaultBorderColor"), (Colour{1, 1, 0, 1}));
    EXPECT_EQ(colour("TS_MainImageBackGroundColor"), Colour::white());
    // Keys that are read or written but never registered.
    for (const char* key : {"KVRecentProjectsArray", "MainScreenSizeWidth", "KVLastSavedPath"})
        EXPECT_FALSE(values.contains(QString::fromLatin1(key))) << key;
}

// An empty `expected` means that the window is left where it is, which differs from a frame equal
// to the current one.
struct FrameRow {
    const char* name;
    StoredWindowFrame stored;
    std::optional<QRect> expected;
};

// Values below 1 count as not stored. Once one value counts, a side that is not stored keeps its
// current length, but an origin that is not stored becomes 0: width 700 alone gives (0, 0, 700,
// 800), not (10, 20, ...). Sizes are rounded, 640.4 to 640 and 480.6 to 481.
TEST(WindowFrameRule, StoredValuesOverTheCurrentFrame) {
    const QRect current(10, 20, 1200, 800);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FrameRow rows[] = {
        {"nothing stored keeps the frame", {0, 0, 0, 0}, std::nullopt},
        {"all below 1 keeps the frame", {0.5, 0.9, -3, 0.99}, std::nullopt},
        {"origin only: size kept, moved", {0, 0, 50, 60}, QRect(50, 60, 1200, 800)},
        {"negative origin becomes 0", {900, 700, -20, -5}, QRect(0, 0, 900, 700)},
        {"full frame", {640.4, 480.6, 30, 40}, QRect(30, 40, 640, 481)},
        {"width alone", {700, 0, 0, 0}, QRect(0, 0, 700, 800)},
        {"not a number keeps that side", {nan, 500, 5, 5}, QRect(5, 5, 1200, 500)},
    };
    for (const FrameRow& row : rows)
        EXPECT_EQ(restoredWindowFrame(row.stored, current), row.expected) << row.name;
}

// The frame is moved by the least that brings it inside. The second screen ends at x 3200 and y
// 1024, so an 800 x 600 frame hanging over that corner goes to 3200 - 800 = 2400 and 1024 - 600 =
// 424.
TEST(WindowFrameRule, KeptOnAVisibleScreen) {
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    // On the second screen, inside it: unchanged.
    EXPECT_EQ(keptOnScreen(QRect(2000, 100, 800, 600), screens), QRect(2000, 100, 800, 600));
    // Saved on a screen that is gone: brought back onto the first.
    EXPECT_EQ(keptOnScreen(QRect(5000, 3000, 800, 600), screens), QRect(1120, 480, 800, 600));
    // Hanging over the right edge of the second screen: pulled in.
    EXPECT_EQ(keptOnScreen(QRect(3000, 900, 800, 600), screens), QRect(2400, 424, 800, 600));
    // Larger than any screen: shrunk to the screen it overlaps most.
    EXPECT_EQ(keptOnScreen(QRect(0, 0, 4000, 3000), screens), QRect(0, 0, 1920, 1080));
    // With no screens to go by, the frame comes back as it was.
    EXPECT_EQ(keptOnScreen(QRect(7, 8, 9, 10), {}), QRect(7, 8, 9, 10));
}

TEST(RecentItems, NewestFirstWithoutRepeatsAndAtMostTen) {
    QStringList list;
    addMyRecentItem(QStringLiteral("/p/a.tsproj"), list);
    addMyRecentItem(QStringLiteral("/p/b.tsproj"), list);
    // Adding a path again moves it to the front instead of listing it twice.
    addMyRecentItem(QStringLiteral("/p/a.tsproj"), list);
    EXPECT_EQ(list, (QStringList{QStringLiteral("/p/a.tsproj"), QStringLiteral("/p/b.tsproj")}));

    // An empty path is ignored, and so is one with "/var/folders/" in it, at the start or further
    // in.
    for (const char* ignored : {"", "/var/folders/xy/T/a.jpg", "/Users/me/var/folders/x.jpg"})
        addMyRecentItem(QString::fromLatin1(ignored), list);
    EXPECT_EQ(list.size(), 2);

    list.clear();
    // Eleven paths go in, so the first one added, "/p/1.tsproj", falls off the end.
    for (int i = 1; i <= 11; ++i)
        addMyRecentItem(QStringLiteral("/p/%1.tsproj").arg(i), list);
    ASSERT_EQ(list.size(), 10);
    EXPECT_EQ(list.first(), QStringLiteral("/p/11.tsproj"));
    EXPECT_EQ(list.last(), QStringLiteral("/p/2.tsproj"));
}

TEST(RecentItems, MissingFilesDropOutInOrder) {
    QStringList list{QStringLiteral("/a"), QStringLiteral("/gone1"), QStringLiteral("/b"),
                     QStringLiteral("/gone2")};
    // The test of existence is passed in, so this part does not touch the disk.
    dropMissingItems(list, [](const QString& path) { return !path.startsWith(u"/gone"); });
    EXPECT_EQ(list, (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));

    // Without a test of its own the function asks the real file system, where "/" exists.
    QStringList real{QStringLiteral("/"), QStringLiteral("/no/such/file/anywhere.tslib")};
    dropMissingItems(real);
    EXPECT_EQ(real, QStringList{QStringLiteral("/")});
}

TEST(RecentItems, NameAndFolderAndTheLibraryStatusLine) {
    EXPECT_EQ(nameAndFolderText(QStringLiteral("/Lib/Tiles/Flowers.tslib")),
              QStringLiteral("Flowers.tslib  \u2014  /Lib/Tiles"));
    // A file directly under the root still shows a folder, "/".
    EXPECT_EQ(nameAndFolderText(QStringLiteral("/top.tslib")),
              QStringLiteral("top.tslib  \u2014  /"));
    EXPECT_EQ(
        libraryStatusText(250, 1, 1, 9, 9, QStringLiteral("/Lib/Tiles/Flowers.tslib")),
        QStringLiteral("Library: 250 pics. R:1x1 S:9x9 File: Flowers.tslib  \u2014  /Lib/Tiles"));
    EXPECT_EQ(
        libraryNotOpenedText(),
        QStringLiteral("Library: Not Opened. Please open existed library or create a new one."));
}

// Only the last suffix of the file name decides. A bare "tsproj" has no suffix, "a.tsproj.txt"
// ends in another one, and a suffix on the folder does not count.
TEST(TessoraFiles, KindByExtensionInAnyCase) {
    const struct {
        const char* path;
        TessoraFileKind kind;
    } rows[] = {
        {"/d/A.TSPROJ", TessoraFileKind::Project},   {"/d/a.tsproj", TessoraFileKind::Project},
        {"/d/B.KVLIB", TessoraFileKind::Library},    {"/d/b.TsLib", TessoraFileKind::Library},
        {"/d/c.txt", TessoraFileKind::Other},        {"/d/tsproj", TessoraFileKind::Other},
        {"/d/a.tsproj.txt", TessoraFileKind::Other}, {"/d.tslib/c", TessoraFileKind::Other},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tessoraFileKind(QString::fromLatin1(row.path)), row.kind) << row.path;
}

} // namespace
} // namespace tessora
