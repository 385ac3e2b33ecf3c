/*
 * Checks the conversion of property list bytes into QVariant values, and the reading of 32-bit
 * integers from such values. Good input must give a map whose entries have the matching Qt types;
 * damaged or too deeply nested input must give an empty optional and a log message. The integer
 * helper is tested apart from the parser, on hand-made variants.
 */
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace tessora;

namespace {

// Adds only the header and the plist element. The body goes in unchecked, so tests can also pass
// unbalanced markup.
QByteArray xmlPlist(const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
           "</plist>";
}

} // namespace

TEST(PropertyList, EveryKindOfValueBecomesItsQtValue) {
    const std::optional<QVariant> root = propertyListFromData(
        xmlPlist("<dict><key>s</key><string>caf\xc3\xa9</string><key>i</key><integer>-5</integer>"
                 "<key>r</key><real>2.5</real><key>t</key><true/><key>d</key><data>AAEC</data>"
                 "<key>when</key><date>2001-01-01T00:00:10Z</date>"
                 "<key>a</key><array><integer>1</integer><string>x</string></array></dict>"),
        QStringLiteral("test"));
    ASSERT_TRUE(root);
    const QVariantMap map = root->toMap();
    EXPECT_EQ(map.value(QStringLiteral("s")).toString(), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_EQ(map.value(QStringLiteral("i")).toLongLong(), -5);
    EXPECT_EQ(map.value(QStringLiteral("r")).toDouble(), 2.5);
    // The type itself is checked, since toBool() would also accept a number or a string.
    EXPECT_EQ(map.value(QStringLiteral("t")).typeId(), QMetaType::Bool);
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end. Base64 "AAEC" stands for the bytes 0, 1, 2.
    EXPECT_EQ(map.value(QStringLiteral("d")).toByteArray(), QByteArray("\x00\x01\x02", 3));
    // 2001-01-01 00:00:00 UTC is 978307200 seconds after the Unix epoch; the ten seconds in the
    // date make the rest.
    EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime().toSecsSinceEpoch(), 978307210);
    EXPECT_EQ(map.value(QStringLiteral("a")).toList().size(), 2);
}

TEST(PropertyList, WhatIsNoPropertyListGivesNothing) {
    ScopedLogCapture log;
    QByteArray deep;
    // Counting from 0 to the limit plus 1 inclusive nests two levels more than the limit; the
    // closing tags match, so depth is the only thing wrong.
    for (int i = 0; i <= kMaxPropertyListDepth + 1; ++i)
        deep += "<array>";
    for (int i = 0; i <= kMaxPropertyListDepth + 1; ++i)
        deep += "</array>";
    for (const QByteArray& bytes :
         {QByteArray(), QByteArray("not a plist"), xmlPlist("<dict><key>a</key>"),
          QByteArray("bplist00\x01\x02"), xmlPlist(deep)})
        EXPECT_FALSE(propertyListFromData(bytes, QStringLiteral("test"))) << bytes.left(40).data();
    EXPECT_TRUE(log.contains(QStringLiteral("test: ")));
    EXPECT_FALSE(
        readPropertyListFile(QStringLiteral("/nonexistent/AlbumData.xml"), QStringLiteral("test")));
}

TEST(PropertyList, IntegerValueOfNumbersAndStrings) {
    struct Case {
        QVariant value;
        qint32 expected;
    };
    // Strings are read like a leading number: blanks are skipped and the rest after the digits is
    // ignored. Fractions are cut off, so 3.9 gives 3, and values too large for 32 bits, such as 2
    // to the power 40, stop at the maximum.
    const Case cases[] = {
        {QVariant(qint64(7)), 7},
        {QVariant(QStringLiteral("7")), 7},
        {QVariant(QStringLiteral("  -12abc")), -12},
        {QVariant(QStringLiteral("abc")), 0},
        {QVariant(3.9), 3},
        {QVariant(true), 1},
        {QVariant(qint64(1) << 40), std::numeric_limits<qint32>::max()},
        {QVariant(QStringLiteral("99999999999999")), std::numeric_limits<qint32>::max()},
        {QVariant(QVariantList{}), 0},
        {QVariant(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(propertyListIntegerValue(c.value), c.expected)
            << c.value.toString().toStdString();
}
