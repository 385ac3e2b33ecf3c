/*
 * Round-trips records, raw data and colours through the keyed archiver, then checks the format
 * from outside: Python's plistlib reads an archive written here, and archives written by plistlib
 * are decoded here. Refused input has to give an empty result and not a partly filled one, and the
 * tests that provoke refusals capture the log so they can look for the reason. SampleRecord serves
 * both directions, so a change to its keys, class name or sample values must be carried into the
 * Python scripts as well. Tests that need python3 or the shared fixtures skip themselves when
 * those are absent.
 */
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "platform/SampleRecords.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace tessora;
using tessora::test::SampleRecord;

TEST(KeyedArchive, RoundTripKeepsEveryKindOfValue) {
    const auto original = test::makeSample();
    const QByteArray archive = KeyedArchiver::archivedDataWithRootObject(*original);
    test::keepTestOutput(QStringLiteral("keyed-archive-sample.bplist"), archive);

    const auto copy = KeyedUnarchiver::unarchiveRoot<SampleRecord>(archive);
    // Stops the test here on failure, since the checks below dereference the result.
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->flag);
    EXPECT_EQ(copy->number, -1000);
    // Exact comparison is intended: the value is stored at its own width, so no rounding may occur
    // on the way.
    EXPECT_EQ(copy->fraction, 0.31f);
    EXPECT_EQ(copy->precise, 0.1);
    EXPECT_EQ(copy->name, original->name);
    EXPECT_EQ(copy->bytes, original->bytes);
    EXPECT_EQ(copy->size, original->size);
    EXPECT_EQ(copy->rect, original->rect);
    EXPECT_EQ(copy->point, original->point);
    EXPECT_EQ(copy->colour, original->colour);
    ASSERT_TRUE(copy->child);
    EXPECT_EQ(copy->child->number, 7);
    ASSERT_TRUE(copy->child->name.has_value()); // empty, not nil
    EXPECT_TRUE(copy->child->name->isEmpty());
    EXPECT_FALSE(copy->child->bytes.has_value()); // nil stays nil
    EXPECT_FALSE(copy->child->colour.has_value());
    EXPECT_FALSE(copy->child->child);
}

TEST(KeyedArchive, RootDataAndColourRoundTrip) {
    // The length of 17 keeps the NUL after "II*" and all that follows; without it the payload
    // would end after three bytes.
    const QByteArray payload("II*\0 pretend tiff", 17);
    EXPECT_EQ(KeyedUnarchiver::unarchiveRootData(KeyedArchiver::archivedDataWithRootData(payload)),
              payload);
    // An empty payload must come back as a present but empty array. A refusal gives no value at
    // all, which would not compare equal to QByteArray().
    EXPECT_EQ(KeyedUnarchiver::unarchiveRootData(KeyedArchiver::archivedDataWithRootData({})),
              QByteArray());

    // Components are archived as decimal text, and one third has no finite decimal form. Exact
    // equality therefore holds only if enough digits are written to restore the same double.
    for (const Colour c : {Colour::white(), Colour::black(), Colour{0.1, 1.0 / 3, 2.0 / 3, 0.25}}) {
        const QByteArray archive = KeyedArchiver::archivedDataWithRootColour(c);
        EXPECT_EQ(KeyedUnarchiver::unarchiveRootColour(archive), c);
    }
    // A root of the wrong kind is refused.
    ScopedLogCapture log;
    // Each decoder is given a root of another kind: data read as a colour, a colour read as data,
    // and data read as a record.
    EXPECT_FALSE(
        KeyedUnarchiver::unarchiveRootColour(KeyedArchiver::archivedDataWithRootData(payload)));
    EXPECT_FALSE(KeyedUnarchiver::unarchiveRootData(
        KeyedArchiver::archivedDataWithRootColour(Colour::white())));
    EXPECT_FALSE(KeyedUnarchiver::unarchiveRoot<SampleRecord>(
        KeyedArchiver::archivedDataWithRootData(payload)));
    EXPECT_TRUE(log.contains(QStringLiteral("KeyedUnarchiver: ")));
}

TEST(KeyedArchive, ClassAllowListDecidesWhatMayBeBuilt) {
    const QByteArray archive = KeyedArchiver::archivedDataWithRootObject(*test::makeSample());
    ScopedLogCapture log;
    // With nothing allowed even the root is refused, and the log names the class that was turned
    // away.
    EXPECT_FALSE(KeyedUnarchiver::unarchiveRootObject(archive, ClassAllowList()));
    EXPECT_TRUE(log.contains(QStringLiteral("TSSample")));

    // The nested child must be allowed as well: a decoder that allows only other classes
    // for it gets nothing for the whole archive.
    struct Strict : SampleRecord {
        // Strict accepts its own class at the root but passes an empty list for the child. It
        // returns a record even though the child was refused, so the empty result checked below
        // shows that a failure inside a decoder fails the whole archive, whatever that decoder
        // returns.
        static std::unique_ptr<Strict> initWithCoder(KeyedUnarchiver& coder) {
            auto r = std::make_unique<Strict>();
            r->child = coder.decodeObjectOfClass<SampleRecord>("child", ClassAllowList());
            return r;
        }
    };
    // The factory is registered under the archived name TSSample, so the root entry is built as a
    // Strict although the archive knows nothing of that type.
    EXPECT_FALSE(KeyedUnarchiver::unarchiveRoot<Strict>(
        archive, ClassAllowList().allow(QStringLiteral("TSSample"), [](KeyedUnarchiver& c) {
            return std::unique_ptr<Archivable>(Strict::initWithCoder(c));
        })));
}

TEST(KeyedArchive, GeometryTextIsShortestAndStrict) {
    // Whole numbers are written without a decimal point.
    EXPECT_EQ(stringFromSize(QSizeF(1800, 1200)), QStringLiteral("{1800, 1200}"));
    EXPECT_EQ(stringFromRect(QRectF(0.5, -2, 0.1, 3e20)),
              QStringLiteral("{{0.5, -2}, {0.1, 3e+20}}"));
    // This double is the neighbour of 0.3 and needs all 17 digits; a shorter text would read back
    // as a different value.
    EXPECT_EQ(stringFromPoint(QPointF(0.30000000000000004, 1)),
              QStringLiteral("{0.30000000000000004, 1}"));

    struct Case {
        const char* text;
        bool valid;
    };
    // Spaces and tabs around numbers and braces, a plus sign and exponents are accepted. A missing
    // brace or comma, trailing text, an empty string, a non-number and the nested form of a
    // rectangle are refused.
    for (const Case& c :
         {Case{"{1,2}", true}, Case{"  { 1.5e2 ,\t-2 }  ", true}, Case{"{+1, 2}", true},
          Case{"{1, 2", false}, Case{"{1 2}", false}, Case{"{1, 2}x", false}, Case{"", false},
          Case{"{a, 2}", false}, Case{"{{1, 2}, {3, 4}}", false}}) {
        EXPECT_EQ(sizeFromString(QString::fromLatin1(c.text)).has_value(), c.valid) << c.text;
    }
    // The first pair is the origin and the second the size, so the result has x 1, y 2, width 3
    // and height 4.
    EXPECT_EQ(rectFromString(QStringLiteral("{{1, 2}, {3, 4}}")), QRectF(1, 2, 3, 4));
    EXPECT_FALSE(rectFromString(QStringLiteral("{{1, 2}, {3}}")));
    EXPECT_EQ(sizeFromString(QStringLiteral("{  1.5e2 ,\t-2 }")), QSizeF(150, -2));
}

TEST(KeyedArchive, ColoursArchivedByTheOriginalPlatformDecode) {
    const QDir dir(test::sharedFixturesDir() + QStringLiteral("/keyed-archives"));
    const QByteArray json = test::fileBytes(dir.filePath(QStringLiteral("colours.json")));
    if (json.isEmpty()) GTEST_SKIP() << "shared fixtures not found at " << dir.path().toStdString();

    const QJsonArray entries = QJsonDocument::fromJson(json).array();
    // An empty or unreadable list would skip the loop and let the test pass without checking a
    // single colour.
    ASSERT_FALSE(entries.isEmpty());
    for (const QJsonValue& entry : entries) {
        const QJsonObject o = entry.toObject();
        const QString file = o.value(QStringLiteral("file")).toString();
        SCOPED_TRACE(file.toStdString());
        const QJsonArray components = o.value(QStringLiteral("components")).toArray();
        const auto colour =
            KeyedUnarchiver::unarchiveRootColour(test::fileBytes(dir.filePath(file)));
        ASSERT_TRUE(colour);
        // One component is a grey level expected in all three channels. Longer lists are taken as
        // red, green and blue, and alpha is expected to be 1.0 unless there is a fourth component.
        if (components.size() == 1) {
            const double w = components[0].toDouble();
            EXPECT_NEAR(colour->red, w, 1e-9);
            EXPECT_NEAR(colour->green, w, 1e-9);
            EXPECT_NEAR(colour->blue, w, 1e-9);
        } else {
            EXPECT_NEAR(colour->red, components[0].toDouble(), 1e-9);
            EXPECT_NEAR(colour->green, components[1].toDouble(), 1e-9);
            EXPECT_NEAR(colour->blue, components[2].toDouble(), 1e-9);
        }
        EXPECT_NEAR(colour->alpha, components.size() == 4 ? components[3].toDouble() : 1.0, 1e-9);
    }
}

// What other property-list readers see of our archives.
TEST(KeyedArchive, PythonPlistlibReadsOurArchive) {
    // plistlib turns every real into a Python float and hides its stored width, so the script
    // first walks the object table itself. The trailer is the last 32 bytes: offset size at -26,
    // reference size at -25, then object count, top object and table position as three big-endian
    // 64-bit numbers. Marker 0x22 is a 4-byte real and 0x23 an 8-byte one. A reference to object
    // 0, "$null", means nil, so the child's unset colour points there while its empty name points
    // to a real empty string.
    const auto result =
        test::runPythonOnBytes(QStringLiteral(R"PY(
import plistlib, struct, sys
data = open(sys.argv[1], 'rb').read()
# Find every real in the object table with its stored width.
off_size, ref_size = data[-26], data[-25]
count, top, table = struct.unpack('>QQQ', data[-24:])
reals = set()
for i in range(count):
    o = int.from_bytes(data[table + i * off_size: table + (i + 1) * off_size], 'big')
    if data[o] == 0x22: reals.add((4, struct.unpack('>f', data[o + 1:o + 5])[0]))
    if data[o] == 0x23: reals.add((8, struct.unpack('>d', data[o + 1:o + 9])[0]))
p = plistlib.loads(data)
assert p['$archiver'] == 'NSKeyedArchiver', p['$archiver']
assert p['$version'] == 100000
objs = p['$objects']
assert objs[0] == '$null'
root = objs[p['$top']['root'].data]
cls = objs[root['$class'].data]
assert cls['$classname'] == 'TSSample', cls
assert cls['$classes'] == ['TSSample', 'NSObject'], cls
f32 = struct.unpack('>f', struct.pack('>f', 0.31))[0]
assert root['fraction'] == f32 and (4, f32) in reals, (root['fraction'], reals)
assert root['precise'] == 0.1 and (8, 0.1) in reals, reals
assert root['flag'] is True and root['number'] == -1000
assert objs[root['name'].data] == '/Pictures/\u00e9t\u00e9.jpg'
assert objs[root['bytes'].data] == b'\x00\x01\x02\xff'
assert objs[root['size'].data] == '{1800, 1200.5}', objs[root['size'].data]
assert objs[root['rect'].data] == '{{-10.25, 20}, {100, 0.001}}', objs[root['rect'].data]
assert objs[root['point'].data] == '{60, 45}'
colour = objs[root['colour'].data]
assert colour['NSColorSpace'] == 1 and colour['NSRGB'] == b'0.2 0.4 0.6\x00', colour
assert objs[colour['$class'].data]['$classname'] == 'NSColor'
child = objs[root['child'].data]
assert child['$class'] == root['$class'], 'one class entry serves both objects'
assert child['colour'].data == 0 and child['child'].data == 0
assert objs[child['name'].data] == ''
print('ok')
)PY"),
                               KeyedArchiver::archivedDataWithRootObject(*test::makeSample()));
    if (!result.started) GTEST_SKIP() << "python3 not found";
    // A failed assert in the script ends Python with a non-zero code and leaves its message on
    // standard error, which is shown here.
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // The script prints this as its last step, so seeing it means that every assert before it was
    // reached.
    EXPECT_EQ(result.standardOutput.trimmed(), QByteArray("ok"));
}

namespace {

// Archives in the original platform's own shapes, written by python's plistlib: a
// good one and damaged variants of it.
const char* kHandMadeArchives = R"PY(
import plistlib, sys, copy, os
from plistlib import UID
objects = ['$null',
  {'$class': UID(9), 'flag': True, 'number': 42, 'fraction': 0.5, 'precise': 2.25,
   'name': UID(2), 'bytes': UID(3), 'size': UID(5), 'rect': UID(6), 'point': UID(7),
   'colour': UID(8), 'child': UID(0)},
  {'$class': UID(10), 'NS.string': 'mutable name'},
  {'$class': UID(4), 'NS.data': b'\x01\x02'},
  {'$classname': 'NSMutableData', '$classes': ['NSMutableData', 'NSData', 'NSObject']},
  '{3, 4}', '{{1, 2}, {3, 4}}', '{5, 6}',
  {'$class': UID(11), 'NSColorSpace': 6, 'NSCatalogName': UID(12), 'NSColorName': UID(13),
   'NSColor': UID(14)},
  {'$classname': 'TSSample', '$classes': ['TSSample', 'NSObject']},
  {'$classname': 'NSMutableString', '$classes': ['NSMutableString', 'NSString', 'NSObject']},
  {'$classname': 'NSColor', '$classes': ['NSColor', 'NSObject']},
  'System', 'controlColor',
  {'$class': UID(11), 'NSColorSpace': 3, 'NSWhite': b'0.5\x00'},
]
def save(name, objs, **top):
    a = {'$version': 100000, '$archiver': 'NSKeyedArchiver', '$top': {'root': UID(1)}, '$objects': objs}
    a.update(top)
    open(os.path.join(sys.argv[1], name + '.bplist'), 'wb').write(plistlib.dumps(a, fmt=plistlib.FMT_BINARY))
def variant(name, change, **top):
    objs = copy.deepcopy(objects)
    change(objs)
    save(name, objs, **top)
save('good', objects)
variant('subclass', lambda o: o[9].update({'$classname': 'TSSampleKind', '$classes': ['TSSampleKind', 'TSSample', 'NSObject']}))
variant('unknown-class', lambda o: o[9].update({'$classname': 'Evil', '$classes': ['Evil', 'NSObject']}))
variant('string-for-int', lambda o: o[1].update({'number': UID(12)}))
variant('int-too-large', lambda o: o[1].update({'number': 1 << 40}))
variant('real-for-bool', lambda o: o[1].update({'flag': 0.5}))
variant('reference-out-of-range', lambda o: o[1].update({'name': UID(99)}))
variant('class-out-of-range', lambda o: o[1].update({'$class': UID(200)}))
variant('class-not-a-dict', lambda o: o[1].update({'$class': UID(5)}))
variant('self-reference', lambda o: o[1].update({'child': UID(1)}))
variant('bad-size-text', lambda o: o.__setitem__(5, '{3, four}'))
variant('size-not-a-string', lambda o: o[1].update({'size': UID(3)}))
variant('damaged-wrapper', lambda o: o[2].update({'NS.string': b'bytes'}))
variant('colour-cycle', lambda o: o[14].update({'NSColorSpace': 6, 'NSColor': UID(8)}))
variant('colour-unknown-space', lambda o: o[14].update({'NSColorSpace': 9}))
variant('colour-bad-components', lambda o: o[14].update({'NSWhite': b'0.5 x\x00'}))
variant('no-null', lambda o: o.__setitem__(0, 'null'))
save('wrong-archiver', objects, **{'$archiver': 'Other'})
save('wrong-version', objects, **{'$version': 99})
save('root-out-of-range', objects, **{'$top': {'root': UID(100)}})
open(os.path.join(sys.argv[1], 'xml.bplist'), 'wb').write(plistlib.dumps({'$objects': objects[:1]}))
print('ok')
)PY";

} // namespace

// Each variant is a deep copy of the good object list with one entry changed, so a refusal can be
// traced to that change. References are indexes into the list: name leads to entry 2, a mutable
// string wrapper whose class is entry 10, and colour leads to entry 8, a catalog colour that
// refers to the grey in entry 14. An edit that moves entries must renumber the references and the
// indexes used by the variants.
TEST(KeyedArchive, HandMadeArchivesInThePlatformShapes) {
    // The folder is removed with this object, so it has to live until the last archive is loaded.
    QTemporaryDir dir;
    const auto result = test::runPython(QString::fromLatin1(kHandMadeArchives), {dir.path()});
    if (!result.started) GTEST_SKIP() << "python3 not found";
    // If the script failed part-way, files would be missing, and the refusals below could then
    // pass for the wrong reason.
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    auto load = [&](const char* name) {
        return test::fileBytes(dir.filePath(QString::fromLatin1(name) + QStringLiteral(".bplist")));
    };

    // "subclass" names a class the reader does not know, TSSampleKind, but its chain lists
    // TSSample next, so it must decode just like the good archive. "unknown-class" below has no
    // such entry in its chain and is refused.
    for (const char* name : {"good", "subclass"}) {
        SCOPED_TRACE(name);
        const auto r = KeyedUnarchiver::unarchiveRoot<SampleRecord>(load(name));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->flag);
        EXPECT_EQ(r->number, 42);
        // plistlib writes floats as 8-byte reals, so here a float field is read from a double; 0.5
        // is exact in both widths.
        EXPECT_EQ(r->fraction, 0.5f);
        EXPECT_EQ(r->precise, 2.25);
        // The text is unwrapped from a mutable string object, where our own archiver stores a
        // plain string.
        EXPECT_EQ(r->name, QStringLiteral("mutable name"));
        EXPECT_EQ(r->bytes, QByteArray("\x01\x02"));
        EXPECT_EQ(r->size, QSizeF(3, 4));
        EXPECT_EQ(r->rect, QRectF(1, 2, 3, 4));
        EXPECT_EQ(r->point, QPointF(5, 6));
        EXPECT_EQ(r->colour, (Colour{0.5, 0.5, 0.5, 1})); // the catalog colour's stored value
        EXPECT_FALSE(r->child);
    }

    // Started only now, so the messages searched for below come from the refused archives.
    ScopedLogCapture log;
    for (const char* name :
         {"unknown-class", "string-for-int", "int-too-large", "real-for-bool",
          "reference-out-of-range", "class-out-of-range", "class-not-a-dict", "self-reference",
          "bad-size-text", "size-not-a-string", "damaged-wrapper", "colour-cycle",
          "colour-unknown-space", "colour-bad-components", "no-null", "wrong-archiver",
          "wrong-version", "root-out-of-range", "xml"}) {
        // One damaged field is enough to lose the whole record. For example, 1 << 40 does not fit
        // the 32-bit number and must not be cut down to fit, 0.5 is not taken as a bool, and in
        // "colour-cycle" entry 8 refers to 14 and 14 back to 8, which must end in a refusal and
        // not in endless recursion.
        EXPECT_FALSE(KeyedUnarchiver::unarchiveRoot<SampleRecord>(load(name))) << name;
    }
    // The capture spans the whole loop, so each text has to come from at least one of the
    // archives, not from a particular one.
    EXPECT_TRUE(log.contains(QStringLiteral("contains itself")));
    EXPECT_TRUE(log.contains(QStringLiteral("out of range")));
}
