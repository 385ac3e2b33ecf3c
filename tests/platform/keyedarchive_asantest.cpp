// Damaged and hostile archives, run under AddressSanitizer and UBSan: every one must
// decode to nothing without touching memory it does not own.
#include "platform/KeyedArchive.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/SampleRecords.h"
#include "support/KeptInputs.h"

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <random>

using namespace tessora;
using tessora::test::SampleRecord;

namespace {

QByteArray toBinary(plist_t root) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    QByteArray out(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    plist_free(root);
    return out;
}

plist_t archiveFrame(plist_t objects, uint64_t rootUid) {
    plist_t archive = plist_new_dict();
    plist_dict_set_item(archive, "$version", plist_new_uint(100000));
    plist_dict_set_item(archive, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(rootUid));
    plist_dict_set_item(archive, "$top", top);
    plist_dict_set_item(archive, "$objects", objects);
    return archive;
}

plist_t sampleClass() {
    plist_t cls = plist_new_dict();
    plist_t chain = plist_new_array();
    plist_array_append_item(chain, plist_new_string("TSSample"));
    plist_dict_set_item(cls, "$classes", chain);
    plist_dict_set_item(cls, "$classname", plist_new_string("TSSample"));
    return cls;
}

// A chain of `depth` objects, each the "child" of the one before.
QByteArray nestedChain(int depth) {
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    const uint64_t classUid = uint64_t(depth) + 1;
    for (int i = 1; i <= depth; ++i) {
        plist_t o = plist_new_dict();
        plist_dict_set_item(o, "child", plist_new_uid(i < depth ? uint64_t(i) + 1 : 0));
        plist_dict_set_item(o, "$class", plist_new_uid(classUid));
        plist_array_append_item(objects, o);
    }
    plist_array_append_item(objects, sampleClass());
    return toBinary(archiveFrame(objects, 1));
}

// Objects that each refer to the next one twice: a small archive whose tree of
// references grows exponentially.
QByteArray sharedReferences(int levels) {
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    const uint64_t classUid = uint64_t(levels) + 1;
    struct Pair : SampleRecord {};
    for (int i = 1; i <= levels; ++i) {
        plist_t o = plist_new_dict();
        const uint64_t next = i < levels ? uint64_t(i) + 1 : 0;
        plist_dict_set_item(o, "child", plist_new_uid(next));
        plist_dict_set_item(o, "twin", plist_new_uid(next));
        plist_dict_set_item(o, "$class", plist_new_uid(classUid));
        plist_array_append_item(objects, o);
    }
    plist_array_append_item(objects, sampleClass());
    return toBinary(archiveFrame(objects, 1));
}

struct TwinRecord : SampleRecord {
    std::unique_ptr<TwinRecord> twin;
    static std::unique_ptr<TwinRecord> initWithCoder(KeyedUnarchiver& coder) {
        auto r = std::make_unique<TwinRecord>();
        ClassAllowList self;
        self.allow(QStringLiteral("TSSample"), [](KeyedUnarchiver& c) {
            return std::unique_ptr<Archivable>(TwinRecord::initWithCoder(c));
        });
        r->child = coder.decodeObjectOfClass<SampleRecord>("child", self);
        r->twin = coder.decodeObjectOfClass<TwinRecord>("twin", self);
        return r;
    }
};

// A binary property list of `count` arrays, array i holding the objects refsOf(i).
template <class Refs> QByteArray arrayPlist(uint32_t count, Refs refsOf) {
    auto be32 = [](QByteArray& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((v >> shift) & 0xFF));
    };
    QByteArray out("bplist00", 8);
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < count; ++i) {
        offsets.push_back(uint32_t(out.size()));
        const std::vector<uint32_t> refs = refsOf(i);
        out.append(char(0xAF)).append(char(0x12));
        be32(out, uint32_t(refs.size()));
        for (uint32_t r : refs)
            be32(out, r);
    }
    const uint32_t table = uint32_t(out.size());
    for (uint32_t o : offsets)
        be32(out, o);
    QByteArray trailer(32, '\0');
    trailer[6] = 4;
    trailer[7] = 4;
    for (int b = 0; b < 4; ++b) {
        trailer[12 + b] = char((count >> (24 - 8 * b)) & 0xFF);
        trailer[28 + b] = char((table >> (24 - 8 * b)) & 0xFF);
    }
    return out + trailer;
}

} // namespace

class HostileArchive : public ::testing::Test {
protected:
    ScopedLogCapture log; // keeps thousands of refusals off the console
};

TEST_F(HostileArchive, EveryTruncationDecodesToNothing) {
    const QByteArray good = KeyedArchiver::archivedDataWithRootObject(*test::makeSample());
    ASSERT_TRUE(KeyedUnarchiver::unarchiveRoot<SampleRecord>(good));
    for (qsizetype n = 0; n < good.size(); ++n)
        EXPECT_FALSE(KeyedUnarchiver::unarchiveRoot<SampleRecord>(good.left(n))) << n;
}

TEST_F(HostileArchive, BitFlipsNeverCrash) {
    const QByteArray good = KeyedArchiver::archivedDataWithRootObject(*test::makeSample());
    std::mt19937 random(20261218);
    std::uniform_int_distribution<qsizetype> position(0, good.size() - 1);
    std::uniform_int_distribution<int> bit(0, 7), flips(1, 4);
    for (int round = 0; round < 20000; ++round) {
        QByteArray bad = good;
        for (int f = flips(random); f > 0; --f)
            bad[position(random)] = char(bad[position(random)] ^ (1 << bit(random)));
        // A flip may leave a valid archive (a changed character in a string): the only
        // demand is that decoding returns, and that whatever it returns is whole.
        if (auto r = KeyedUnarchiver::unarchiveRoot<SampleRecord>(bad)) (void)r->name;
        (void)KeyedUnarchiver::unarchiveRootColour(bad);
        (void)KeyedUnarchiver::unarchiveRootData(bad);
    }
}

TEST_F(HostileArchive, SelfReferencesAreRefused) {
    // An object that is its own child.
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t o = plist_new_dict();
    plist_dict_set_item(o, "child", plist_new_uid(1));
    plist_dict_set_item(o, "$class", plist_new_uid(2));
    plist_array_append_item(objects, o);
    plist_array_append_item(objects, sampleClass());
    EXPECT_FALSE(KeyedUnarchiver::unarchiveRoot<SampleRecord>(toBinary(archiveFrame(objects, 1))));

    // A property list whose only array contains itself.
    QByteArray loop("bplist00", 8);
    loop.append(char(0xA1)).append(char(0x00)); // array of one: object 0
    const qsizetype table = loop.size();
    loop.append(char(8)); // object 0 at offset 8
    QByteArray trailer(32, '\0');
    trailer[6] = 1;  // offset size
    trailer[7] = 1;  // reference size
    trailer[15] = 1; // one object
    trailer[31] = char(table);
    loop.append(trailer);
    EXPECT_FALSE(KeyedUnarchiver::unarchiveRoot<SampleRecord>(loop));
    EXPECT_FALSE(KeyedUnarchiver::unarchiveRootData(loop));
}

TEST_F(HostileArchive, DepthAndWorkAreBounded) {
    EXPECT_TRUE(KeyedUnarchiver::unarchiveRoot<SampleRecord>(nestedChain(20)));
    EXPECT_FALSE(KeyedUnarchiver::unarchiveRoot<SampleRecord>(nestedChain(5000)));
    EXPECT_TRUE(log.contains(QStringLiteral("nested too deeply")));

    ClassAllowList twins;
    twins.allow(QStringLiteral("TSSample"), [](KeyedUnarchiver& c) {
        return std::unique_ptr<Archivable>(TwinRecord::initWithCoder(c));
    });
    EXPECT_FALSE(KeyedUnarchiver::unarchiveRootObject(sharedReferences(60), twins));
    EXPECT_TRUE(log.contains(QStringLiteral("too often")));
}

TEST_F(HostileArchive, PropertyListShapesThatWouldExhaustTheParserAreRefused) {
    using Refs = std::vector<uint32_t>;
    // Arrays nested 30000 deep: the tree builder would recurse once per level.
    const QByteArray deep =
        arrayPlist(30000, [](uint32_t i) { return i + 1 < 30000 ? Refs{i + 1} : Refs{}; });
    EXPECT_FALSE(KeyedUnarchiver::unarchiveRootData(deep));
    EXPECT_TRUE(log.contains(QStringLiteral("nested too deeply")));

    // 25 arrays each holding the next one twice expand to 2^25 copies.
    const QByteArray wide = arrayPlist(25, [](uint32_t i) {
        return i + 1 < 25 ? Refs{i + 1, i + 1} : Refs{};
    });
    EXPECT_FALSE(KeyedUnarchiver::unarchiveRootData(wide));
    EXPECT_TRUE(log.contains(QStringLiteral("expands too far")));

    // A reference past the object table, and a container count past the end of the file.
    EXPECT_FALSE(
        KeyedUnarchiver::unarchiveRootData(arrayPlist(2, [](uint32_t) { return Refs{7}; })));
    QByteArray overlong = arrayPlist(1, [](uint32_t) { return Refs{}; });
    overlong[10] = char(0x7F); // the array claims 2^31 entries
    EXPECT_FALSE(KeyedUnarchiver::unarchiveRootData(overlong));
}

TEST_F(HostileArchive, AlbumDataIsWalkedBeforeItIsParsed) {
    // Found by fuzzing: a UTF-16 dictionary key holding a NUL made libplist's key getter
    // fail its assertion and end the process while album data was read.
    EXPECT_FALSE(propertyListFromData(test::keptInput("plist-utf16-key-with-nul.bplist"),
                                      QStringLiteral("test")));
    EXPECT_TRUE(log.contains(QStringLiteral("key of the property list holds a NUL")));
    // An XML list with a NUL byte would be read only up to it.
    EXPECT_FALSE(propertyListFromData(
        QByteArray("<plist version=\"1.0\"><dict><key>a\0b</key><string>x</string></dict></plist>",
                   74),
        QStringLiteral("test")));
    EXPECT_TRUE(log.contains(QStringLiteral("a NUL byte in XML")));
}
