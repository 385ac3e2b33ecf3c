/*
 * Checks the settings store against real INI files in a temporary folder made afresh for each
 * test. To prove that a value reached the disk, a test sets it through one UserDefaults in an
 * inner scope, synchronizes, and then reads a copy of the file through a second object.
 * Synchronizing must come before the copy, as the copy holds just what is in the file. Other tests
 * use a hand-written file, values that are only registered, colours kept as archives, a path that
 * cannot be created, and four threads on one store.
 */
#include "platform/UserDefaults.h"

#include "platform/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

using tessora::Colour;
using tessora::UserDefaults;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on with paths into a
    // folder that was not created.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // QSettings shares what it parsed among the objects of one process, so the file is
    // copied to a new name to make the next store parse it from its text.
    QString reparsedCopy(const QString& from, const QString& name) const {
        // QFile::copy does not overwrite, so the name must still be unused in this test's folder.
        const QString to = path(name);
        EXPECT_TRUE(QFile::copy(from, to));
        return to;
    }

    // Returns the full path. The file is closed when the function ends, so the text is on disk
    // before the caller opens a store on it.
    QString writeFile(const QString& name, const QByteArray& text) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    // A file that cannot be opened gives an empty array, just as an empty file does. A caller that
    // checks for text being absent must therefore know first that the file was written.
    QByteArray readFile(const QString& fileName) const {
        QFile file(fileName);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
};

// Both entries are hard for INI text. The first holds a comma, which separates list entries, and
// double quotes, which enclose them; the second starts with the @ that QSettings puts before typed
// values and has a letter outside ASCII.
const QStringList kPaths{QStringLiteral("/Users/a, b/pic\"1\".jpg"), QStringLiteral("@home/é")};

TEST_F(UserDefaultsTest, MissingKeysReadAsZero) {
    // Nothing has created this file and nothing is registered, so each getter must fall back on
    // its own empty value.
    UserDefaults defaults(path(QStringLiteral("empty.ini")));
    const QString key = QStringLiteral("NoSuchKey");
    EXPECT_FALSE(defaults.objectForKey(key).isValid());
    EXPECT_FALSE(defaults.boolForKey(key));
    EXPECT_EQ(defaults.integerForKey(key), 0);
    EXPECT_EQ(defaults.floatForKey(key), 0.0f);
    EXPECT_EQ(defaults.doubleForKey(key), 0.0);
    EXPECT_TRUE(defaults.stringForKey(key).isEmpty());
    EXPECT_TRUE(defaults.stringArrayForKey(key).isEmpty());
    EXPECT_TRUE(defaults.dataForKey(key).isEmpty());
    // A colour has no natural zero, so a missing one is an empty optional and the caller picks the
    // fallback.
    EXPECT_FALSE(defaults.colourForKey(key).has_value());
}

TEST_F(UserDefaultsTest, StoredValuesWinOverRegisteredOnesAndRegisteredAreNeverWritten) {
    const QString file = path(QStringLiteral("defaults.ini"));
    {
        UserDefaults defaults(file);
        defaults.registerDefaults({{QStringLiteral("TSLastUsedSavedWidth"), 2000},
                                   {QStringLiteral("TSLastUsedDrawShadow"), true},
                                   {QStringLiteral("TSLastUsedUseBlendingValue"), 0.25},
                                   {QStringLiteral("KVRecentProjectsArray"), kPaths}});
        EXPECT_EQ(defaults.integerForKey(QStringLiteral("TSLastUsedSavedWidth")), 2000);
        EXPECT_TRUE(defaults.boolForKey(QStringLiteral("TSLastUsedDrawShadow")));
        // 0.25 has an exact binary form, so the registered double and the float that is read
        // compare equal without a tolerance.
        EXPECT_EQ(defaults.floatForKey(QStringLiteral("TSLastUsedUseBlendingValue")), 0.25f);
        EXPECT_EQ(defaults.stringArrayForKey(QStringLiteral("KVRecentProjectsArray")), kPaths);

        // Stored zeros and empty lists are values too: they must beat the registered ones.
        defaults.setInteger(QStringLiteral("TSLastUsedSavedWidth"), 0);
        defaults.setBool(QStringLiteral("TSLastUsedDrawShadow"), false);
        defaults.setObject(QStringLiteral("KVRecentProjectsArray"), QStringList());
        EXPECT_EQ(defaults.integerForKey(QStringLiteral("TSLastUsedSavedWidth")), 0);
        EXPECT_FALSE(defaults.boolForKey(QStringLiteral("TSLastUsedDrawShadow")));
        EXPECT_TRUE(defaults.stringArrayForKey(QStringLiteral("KVRecentProjectsArray")).isEmpty());

        // Removing uncovers the registered value: the getter goes from the stored 0 back to 2000.
        // The key must then be gone from the file as well, which is checked on the text below.
        defaults.removeObjectForKey(QStringLiteral("TSLastUsedSavedWidth"));
        EXPECT_EQ(defaults.integerForKey(QStringLiteral("TSLastUsedSavedWidth")), 2000);
        ASSERT_TRUE(defaults.synchronize());
    }
    const QByteArray text = readFile(file);
    EXPECT_FALSE(text.contains("TSLastUsedUseBlendingValue")) << text.constData();
    EXPECT_FALSE(text.contains("TSLastUsedSavedWidth")) << text.constData();

    // A later start registers again; what it stored still wins, read back from the text.
    UserDefaults reread(reparsedCopy(file, QStringLiteral("reread.ini")));
    // Read before anything is registered on this object, so a 0.25 here could come from the file
    // alone.
    EXPECT_EQ(reread.floatForKey(QStringLiteral("TSLastUsedUseBlendingValue")), 0.0f);
    reread.registerDefaults({{QStringLiteral("TSLastUsedDrawShadow"), true},
                             {QStringLiteral("KVRecentProjectsArray"), kPaths}});
    EXPECT_FALSE(reread.boolForKey(QStringLiteral("TSLastUsedDrawShadow")));
    EXPECT_TRUE(reread.stringArrayForKey(QStringLiteral("KVRecentProjectsArray")).isEmpty());
    // The stored value must itself be a list without entries, not just something that the array
    // getter reads as empty.
    EXPECT_EQ(reread.objectForKey(QStringLiteral("KVRecentProjectsArray")), QStringList());
}

TEST_F(UserDefaultsTest, EveryTypeSurvivesTheFile) {
    const QString file = path(QStringLiteral("types.ini"));
    // The length is given because the first byte is zero: measured as a C string, the array would
    // be empty. It counts 3 special bytes, a space and 7 letters.
    const QByteArray bytes("\x00\x01\xff archive", 11);
    {
        UserDefaults defaults(file);
        defaults.setBool(QStringLiteral("bool"), true);
        defaults.setInteger(QStringLiteral("int"), -7);
        defaults.setFloat(QStringLiteral("float"), 0.1f);
        // The sum is 0.30000000000000004, not 0.3, so it survives only if the text keeps 17
        // significant digits.
        defaults.setDouble(QStringLiteral("double"), 0.1 + 0.2);
        // Far below the range of a float, so a double that passed through one on its way would
        // come back as 0.
        defaults.setDouble(QStringLiteral("tiny"), 1e-300);
        defaults.setObject(QStringLiteral("string"), kPaths[0]);
        defaults.setObject(QStringLiteral("list0"), QStringList());
        // One entry is a case of its own, because in INI text it looks like a plain string. Its
        // comma must not split it in two either.
        defaults.setObject(QStringLiteral("list1"), QStringList{kPaths[0]});
        defaults.setObject(QStringLiteral("list2"), kPaths);
        defaults.setObject(QStringLiteral("data"), bytes);
        ASSERT_TRUE(defaults.synchronize());
    }
    tessora::test::keepTestOutputFile(QStringLiteral("userdefaults_types.ini"), file);

    UserDefaults reread(reparsedCopy(file, QStringLiteral("types-reread.ini")));
    EXPECT_TRUE(reread.boolForKey(QStringLiteral("bool")));
    EXPECT_EQ(reread.integerForKey(QStringLiteral("int")), -7);
    EXPECT_EQ(reread.floatForKey(QStringLiteral("float")), 0.1f);
    EXPECT_EQ(reread.doubleForKey(QStringLiteral("double")), 0.1 + 0.2);
    EXPECT_EQ(reread.doubleForKey(QStringLiteral("tiny")), 1e-300);
    EXPECT_EQ(reread.stringForKey(QStringLiteral("string")), kPaths[0]);
    EXPECT_EQ(reread.stringArrayForKey(QStringLiteral("list0")), QStringList());
    EXPECT_EQ(reread.stringArrayForKey(QStringLiteral("list1")), QStringList{kPaths[0]});
    EXPECT_EQ(reread.stringArrayForKey(QStringLiteral("list2")), kPaths);
    EXPECT_EQ(reread.dataForKey(QStringLiteral("data")), bytes);
}

// Numbers are read by whichever getter the reader uses, as the store's keys are (an
// integer read back as a float, a float as an integer).
TEST_F(UserDefaultsTest, NumbersConvertBetweenGetters) {
    // Values from the text arrive as strings, while the registered ones below are a real int and
    // double. The loops run both through the same getters and expect the same answers.
    const QString file = writeFile(QStringLiteral("hand.ini"), "[General]\n"
                                                               "steps=5\n"
                                                               "angle=-30.75\n"
                                                               "yes=true\n"
                                                               "no=false\n"
                                                               "word=hello\n"
                                                               "huge=1e300\n");
    UserDefaults defaults(file);
    defaults.registerDefaults(
        {{QStringLiteral("registeredInt"), 5}, {QStringLiteral("registeredFloat"), -30.75}});
    for (const QString& key : {QStringLiteral("steps"), QStringLiteral("registeredInt")}) {
        EXPECT_EQ(defaults.floatForKey(key), 5.0f) << key.toStdString();
        EXPECT_EQ(defaults.integerForKey(key), 5) << key.toStdString();
        EXPECT_TRUE(defaults.boolForKey(key)) << key.toStdString();
        EXPECT_EQ(defaults.stringForKey(key), QStringLiteral("5")) << key.toStdString();
    }
    for (const QString& key : {QStringLiteral("angle"), QStringLiteral("registeredFloat")}) {
        EXPECT_EQ(defaults.floatForKey(key), -30.75f) << key.toStdString();
        // Toward zero: rounding to the nearest or rounding down would both give -31.
        EXPECT_EQ(defaults.integerForKey(key), -30) << key.toStdString(); // truncated
    }
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("yes")));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("yes")), 1);
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("no")));
    // Text that is neither a number nor a truth word reads as false and 0, like a missing key.
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("word")));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("word")), 0);
    // 1e300 does not fit an int, and C++ leaves such a direct conversion undefined, so the result
    // must be held at the largest int.
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("huge")), std::numeric_limits<int>::max());
    // Plain text is not passed off as bytes: the getter gives data only for a value stored as
    // data.
    EXPECT_TRUE(defaults.dataForKey(QStringLiteral("word")).isEmpty());
}

TEST_F(UserDefaultsTest, ColoursRoundTripAsKeyedArchives) {
    const QString file = path(QStringLiteral("colours.ini"));
    const Colour yellow{1, 1, 0, 1};
    // 0.1, 0.2 and 0.3 have no exact binary form, so the exact comparison after rereading would
    // show any rounding in the archive or in the file.
    const Colour odd{0.1, 0.2, 0.3, 0.5};
    {
        UserDefaults defaults(file);
        defaults.registerDefaults({{QStringLiteral("TS_DefaultBorderColor"),
                                    tessora::KeyedArchiver::archivedDataWithRootColour(yellow)}});
        EXPECT_EQ(defaults.colourForKey(QStringLiteral("TS_DefaultBorderColor")), yellow);
        defaults.setColour(QStringLiteral("TS_MainImageBackGroundColor"), odd);
        // What is stored is the archive itself, as other readers of the store expect.
        EXPECT_EQ(defaults.dataForKey(QStringLiteral("TS_MainImageBackGroundColor")),
                  tessora::KeyedArchiver::archivedDataWithRootColour(odd));
        ASSERT_TRUE(defaults.synchronize());
    }
    UserDefaults reread(reparsedCopy(file, QStringLiteral("colours-reread.ini")));
    EXPECT_EQ(reread.colourForKey(QStringLiteral("TS_MainImageBackGroundColor")), odd);
    // The yellow was only registered, and on the first object, so the file knows nothing of it.
    EXPECT_FALSE(reread.colourForKey(QStringLiteral("TS_DefaultBorderColor")).has_value());

    // The capture must be in place before the failing read, or the message would be missed.
    tessora::ScopedLogCapture log;
    reread.setObject(QStringLiteral("notAColour"), QByteArray("not an archive"));
    EXPECT_FALSE(reread.colourForKey(QStringLiteral("notAColour")).has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("colourForKey: ")))
        << log.messages().join(u'\n').toStdString();
}

TEST_F(UserDefaultsTest, SynchronizeReportsAFileThatCannotBeWritten) {
    // A folder that cannot exist: its parent is a plain file (root may write anywhere).
    const QString blocker = writeFile(QStringLiteral("blocker"), "x");
    UserDefaults defaults(blocker + QStringLiteral("/sub/defaults.ini"));
    // Gives the store something to write, so that synchronize has to touch the impossible path.
    defaults.setInteger(QStringLiteral("TSLastUsedUnitType"), 1);
    EXPECT_FALSE(defaults.synchronize());
}

TEST_F(UserDefaultsTest, ConcurrentReadersAndWriters) {
    UserDefaults defaults(path(QStringLiteral("threads.ini")));
    defaults.registerDefaults({{QStringLiteral("shared"), 1}});
    // The threads only count mismatches; the expectation is checked once, after all of them have
    // ended.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const QString own = QStringLiteral("own%1").arg(t);
            for (int i = 1; i <= 500; ++i) {
                defaults.setInteger(own, i);
                // No other thread writes this key, so the value just set must come back exactly.
                // The shared key may hold any thread's number, but those run from 1 to 500 and the
                // registered value is 1, so anything below 1 is wrong.
                if (defaults.integerForKey(own) != i) ++bad;
                if (defaults.integerForKey(QStringLiteral("shared")) < 1) ++bad;
                defaults.setInteger(QStringLiteral("shared"), i);
            }
        });
    // The threads use the store and the counter by reference, so they must end before these go
    // away. Destroying a thread that is not joined would also terminate the process.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(defaults.synchronize());
}

} // namespace
