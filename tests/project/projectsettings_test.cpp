/*
 * Checks how a TSProjectSettings record is written to and read from a keyed archive. One helper
 * archives a full record and reads it back; the other builds an archive holding only what a test
 * writes, so that missing and malformed values can be read too. The fixture test feeds stored
 * colour archives through the second helper, and the last test has Python's plistlib look at the
 * bytes themselves. Those two skip themselves when the fixture list can't be opened or python3 is
 * missing.
 */
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "project/TSProjectSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessora;

namespace {

std::unique_ptr<TSProjectSettings> roundTrip(const TSProjectSettings& settings) {
    return KeyedUnarchiver::unarchiveRoot<TSProjectSettings>(
        KeyedArchiver::archivedDataWithRootObject(settings));
}

// The root is named TSProjectSettings but holds just what `encode` writes, so a test can leave
// keys out or store the wrong kind of value under them.
std::unique_ptr<TSProjectSettings> readOnly(std::function<void(KeyedArchiver&)> encode) {
    return KeyedUnarchiver::unarchiveRoot<TSProjectSettings>(
        test::archiveWithOnly(QStringLiteral("TSProjectSettings"), std::move(encode)));
}

} // namespace

TEST(ProjectSettings, ANewRecordHasTheStartingValues) {
    const TSProjectSettings s;
    EXPECT_EQ(s.defaultSize, (SizeD{500, 500}));
    EXPECT_FALSE(s.drawBackground);
    EXPECT_EQ(s.backgroundColor, Colour::white());
    EXPECT_TRUE(s.drawShadow);
    EXPECT_EQ(s.borderSize, (RectD{1, 1, 1, 1}));
    EXPECT_EQ(s.borderColor, Colour::white());
    EXPECT_FALSE(s.drawBorders);
    EXPECT_FALSE(s.useBlending);
    EXPECT_EQ(s.blendingPercent, 15);
    EXPECT_FALSE(s.useCorrection);
    EXPECT_EQ(s.correctionPercent, 20);
    EXPECT_EQ(s.shadowBlurRadius, 6);
    EXPECT_EQ(s.shadowOffsetX, 2);
    EXPECT_EQ(s.shadowOffsetY, 2);
    // Stops the test before the next line dereferences a missing name: a new record's name is set
    // but empty.
    ASSERT_TRUE(s.libraryName);
    EXPECT_TRUE(s.libraryName->isEmpty());
}

TEST(ProjectSettings, EveryFieldComesBackWithTheFractionsNarrowedToFloats) {
    TSProjectSettings s;
    // Each value below differs from its starting one, so a field that is lost and left at its
    // default shows up.
    s.defaultSize = {1800, 1350.5};
    s.drawBackground = true;
    s.backgroundColor = {0.25, 0.5, 0.75, 1};
    s.drawShadow = false;
    s.borderSize = {0.5, 1.5, 2.5, 3.5};
    s.borderColor = {1, 0.5, 0, 0.5};
    s.drawBorders = true;
    s.useBlending = true;
    s.blendingPercent = 0.25;
    s.useCorrection = true;
    s.correctionPercent = 0.31;
    s.shadowBlurRadius = 6.1;
    s.shadowOffsetX = -1;
    s.shadowOffsetY = 1e-3;
    s.libraryName = QStringLiteral("/Libraries/été.tslib");
    const auto back = roundTrip(s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->defaultSize, s.defaultSize);
    EXPECT_TRUE(back->drawBackground);
    EXPECT_EQ(back->backgroundColor, s.backgroundColor);
    EXPECT_FALSE(back->drawShadow);
    EXPECT_EQ(back->borderSize, s.borderSize);
    EXPECT_EQ(back->borderColor, s.borderColor);
    EXPECT_TRUE(back->drawBorders);
    EXPECT_TRUE(back->useBlending);
    EXPECT_EQ(back->blendingPercent, 0.25);
    EXPECT_TRUE(back->useCorrection);
    // 0.31 has no exact binary form: the nearest 4-byte float, widened back to a double, is
    // 0.3100000023841858. Values such as 0.25 and -1 are exact and come back unchanged.
    EXPECT_EQ(back->correctionPercent, 0.3100000023841858);
    EXPECT_EQ(back->shadowBlurRadius, double(6.1f));
    EXPECT_EQ(back->shadowOffsetX, -1);
    EXPECT_EQ(back->shadowOffsetY, double(1e-3f));
    EXPECT_EQ(back->libraryName, s.libraryName);

    // No library differs from a library named "".
    s.libraryName.reset();
    EXPECT_FALSE(roundTrip(s)->libraryName);
    s.libraryName = QString(QLatin1String(""));
    EXPECT_EQ(roundTrip(s)->libraryName, QString(QLatin1String("")));
}

// These are not a new record's values: the shadow starts on and blending at 15, yet without their
// keys they read as false and 0. The colours both start white, but the background falls back to
// black and the border to white.
TEST(ProjectSettings, MissingValuesReadAsZeroAndTheColoursFallBack) {
    ScopedLogCapture log;
    const auto empty = readOnly([](KeyedArchiver&) {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->backgroundColor, Colour::black());
    EXPECT_EQ(empty->borderColor, Colour::white());
    EXPECT_FALSE(empty->libraryName);
    EXPECT_EQ(empty->defaultSize, (SizeD{0, 0}));
    EXPECT_FALSE(empty->drawShadow);
    EXPECT_EQ(empty->borderSize, (RectD{}));
    EXPECT_EQ(empty->blendingPercent, 0);
    EXPECT_EQ(empty->shadowBlurRadius, 0);

    // A colour key of another kind, or data that is no colour archive, falls back too.
    const auto odd = readOnly([](KeyedArchiver& coder) {
        // Each colour gets a different kind of bad value, a string and then undecodable data. The
        // results match those of the empty archive above.
        coder.encodeString("backgroundColor", QStringLiteral("red"));
        coder.encodeData("borderColor", QByteArray("not an archive"));
    });
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->backgroundColor, Colour::black());
    EXPECT_EQ(odd->borderColor, Colour::white());
}

TEST(ProjectSettings, ColoursArchivedByTheOriginalPlatformAreRead) {
    const QDir dir(test::sharedFixturesDir() + QStringLiteral("/keyed-archives"));
    QFile list(dir.filePath(QStringLiteral("colours.json")));
    if (!list.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "shared fixtures not found at " << dir.path().toStdString();
    const QJsonArray entries = QJsonDocument::fromJson(list.readAll()).array();
    // Broken JSON also gives an empty array, so this fails instead of letting the loop pass with
    // nothing checked.
    ASSERT_FALSE(entries.isEmpty());
    for (const QJsonValue& entry : entries) {
        const QJsonObject o = entry.toObject();
        SCOPED_TRACE(o.value(QStringLiteral("file")).toString().toStdString());
        QFile file(dir.filePath(o.value(QStringLiteral("file")).toString()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray colour = file.readAll();
        // The lambda runs before readOnly returns, so capturing the bytes by reference is enough.
        const auto s = readOnly([&](KeyedArchiver& coder) {
            coder.encodeData("backgroundColor", colour);
            coder.encodeData("borderColor", colour);
        });
        ASSERT_TRUE(s);
        const QJsonArray c = o.value(QStringLiteral("components")).toArray();
        const double red = c[0].toDouble();
        // One or two components are a grey with an optional alpha, three or four are red, green,
        // blue and an optional alpha. So [0.5, 0.25] expects red and blue 0.5 with alpha 0.25, and
        // [0.5] expects alpha 1.
        const double blue = c.size() >= 3 ? c[2].toDouble() : red;
        const double alpha =
            c.size() == 4 ? c[3].toDouble() : (c.size() == 2 ? c[1].toDouble() : 1);
        for (const Colour& read : {s->backgroundColor, s->borderColor}) {
            EXPECT_NEAR(read.red, red, 1e-9);
            EXPECT_NEAR(read.blue, blue, 1e-9);
            EXPECT_NEAR(read.alpha, alpha, 1e-9);
        }
    }
}

// What other property-list readers see: exactly the class and the 15 keys, the
// fractions as 4-byte reals and the colours as nested archives.
TEST(ProjectSettings, PlistlibSeesTheClassAndFifteenKeysWithFourByteReals) {
    TSProjectSettings s;
    // 0.31 changes when narrowed, so the script can tell a stored float from the double. The unset
    // name must still write its key, as a reference to object 0, the null entry.
    s.blendingPercent = 0.31;
    s.libraryName.reset();
    // plistlib returns the same Python float for both real sizes, so the script first walks the
    // raw offset table, found through the trailer, and collects marker bytes: 0x22 is a 4-byte
    // real, 0x23 an 8-byte one. The colours' own reals aren't counted, since their archives sit
    // inside data objects.
    const auto result = test::runPythonOnBytes(QStringLiteral(R"PY(
import plistlib, struct, sys
data = open(sys.argv[1], 'rb').read()
off_size = data[-26]
count, top, table = struct.unpack('>QQQ', data[-24:])
widths = set()
for i in range(count):
    o = int.from_bytes(data[table + i * off_size: table + (i + 1) * off_size], 'big')
    if data[o] in (0x22, 0x23): widths.add(data[o])
assert widths == {0x22}, widths
p = plistlib.loads(data)
objs = p['$objects']
root = objs[p['$top']['root'].data]
keys = ['$class', 'drawBackground', 'defaultSize', 'backgroundColor', 'drawShadow', 'borderSize',
        'borderColor', 'drawBorders', 'useBlending', 'blendingPercent', 'useCorrection',
        'correctionPercent', 'shadowBlurRadius', 'shadowOffsetX', 'shadowOffsetY', 'libraryName']
assert sorted(root.keys()) == sorted(keys), sorted(root.keys())
assert objs[root['$class'].data]['$classname'] == 'TSProjectSettings'
assert root['blendingPercent'] == struct.unpack('>f', struct.pack('>f', 0.31))[0]
assert root['libraryName'].data == 0
assert objs[root['defaultSize'].data] == '{500, 500}'
assert objs[root['borderSize'].data] == '{{1, 1}, {1, 1}}'
nested = plistlib.loads(objs[root['borderColor'].data])
colour = nested['$objects'][nested['$top']['root'].data]
assert nested['$objects'][colour['$class'].data]['$classname'] == 'NSColor'
print('ok')
)PY"),
                                               KeyedArchiver::archivedDataWithRootObject(s));
    if (!result.started) GTEST_SKIP() << "python3 not found";
    // A failed assert gives a non-zero code and its traceback is shown here. An input file that
    // couldn't be written also ends up here, with exit code -1.
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_EQ(result.standardOutput.trimmed(), QByteArray("ok"));
}
