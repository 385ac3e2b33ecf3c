// Damaged property lists (photo applications' album data), run under AddressSanitizer and
// UBSan: every one must give a value or nothing without touching memory it does not own.
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <random>

using namespace tessora;

TEST(PropertyListSanitized, CutAndFlippedAlbumDataNeverCrashes) {
    const QByteArray album =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>List of Albums</key><array><dict><key>AlbumId</key><integer>7</integer>"
        "<key>KeyList</key><array><string>1</string></array></dict></array>"
        "<key>Master Image List</key><dict><key>1</key><dict><key>ImagePath</key>"
        "<string>/p/a.jpg</string><key>ThumbPath</key><string>/p/t.jpg</string></dict></dict>"
        "<key>d</key><data>AAECAwQ=</data><key>r</key><real>1.5</real></dict></plist>";
    ScopedLogCapture quiet;
    ASSERT_TRUE(propertyListFromData(album, QStringLiteral("test")));
    for (qsizetype cut = 0; cut < album.size(); ++cut)
        propertyListFromData(album.left(cut), QStringLiteral("test"));
    std::mt19937 random(15);
    for (int round = 0; round < 2000; ++round) {
        QByteArray damaged = album;
        for (int flips = 0; flips < 3; ++flips)
            damaged[qsizetype(random() % quint32(damaged.size()))] = char(random() % 256);
        propertyListFromData(damaged, QStringLiteral("test"));
    }
    // Binary headers with absurd trailers.
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes("bplist00");
        const int length = int(random() % 64);
        for (int i = 0; i < length; ++i)
            bytes += char(random() % 256);
        propertyListFromData(bytes, QStringLiteral("test"));
    }
}
