// The pyramid page in a real browser: Debian's Chromium, headless, opens the page from a
// pyramid on disk and over a local web server, whose log shows every request.

#include "export/ZoomPyramidFunctions.h"
#include "export/ZoomPyramidPage.h"
#include "support/TestSupport.h"

#include "ZoomPyramidFixtures.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tessora;
using namespace tessora::test;

namespace {

const QString kChromium = QStringLiteral("/usr/bin/chromium");
constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 600;
// Where the page's 720 x 480 map lies in the window: centred, below the margins of the
// page and of the map (20 pixels each).
const QRect kMapArea((kWindowWidth - 720) / 2, 40, 720, 480);

const QRgb kFrame = qRgb(200, 0, 200);

// Opens `url` headless and returns the screenshot of the window once the page has had
// `budgetMs` of virtual time to load and run.
QImage screenshotOf(const QString& url, const QString& workDir, int budgetMs) {
    const QString profile =
        workDir + QStringLiteral("/profile-%1").arg(QDateTime::currentMSecsSinceEpoch());
    QDir().mkpath(profile);
    const QString shot = workDir + QStringLiteral("/shot.png");
    QFile::remove(shot);
    QStringList arguments{
        QStringLiteral("--headless"),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--disable-quic"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--user-data-dir=") + profile,
        QStringLiteral("--hide-scrollbars"),
        QStringLiteral("--window-size=%1,%2").arg(kWindowWidth).arg(kWindowHeight),
        QStringLiteral("--virtual-time-budget=%1").arg(budgetMs),
        QStringLiteral("--screenshot=") + shot};
    if (::geteuid() == 0) arguments << QStringLiteral("--no-sandbox");
    arguments << url;
    QProcess chromium;
    chromium.setProcessChannelMode(QProcess::MergedChannels);
    chromium.start(kChromium, arguments);
    EXPECT_TRUE(chromium.waitForStarted()) << "cannot start " << kChromium.toStdString();
    if (!chromium.waitForFinished(120000)) {
        chromium.kill();
        chromium.waitForFinished();
        ADD_FAILURE() << "chromium did not finish";
    }
    const QImage image(shot);
    EXPECT_FALSE(image.isNull()) << chromium.readAll().toStdString();
    return image.convertToFormat(QImage::Format_RGB32);
}

QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A static web server on the folder, on a free port, that logs each request.
class WebServer {
public:
    explicit WebServer(const QString& root) {
        server_.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                       QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                       QStringLiteral("--directory"), root});
        if (!server_.waitForStarted()) return;
        const QRegularExpression serving(QStringLiteral("port (\\d+)"));
        QByteArray out;
        while (port_ == 0 && server_.waitForReadyRead(20000)) {
            out += server_.readAllStandardOutput();
            const QRegularExpressionMatch m = serving.match(QString::fromUtf8(out));
            if (m.hasMatch()) port_ = m.captured(1).toInt();
        }
    }
    ~WebServer() { stop(); }

    int port() const { return port_; }

    // Stops the server; its log is then complete: (decoded path, status) per request.
    QList<std::pair<QString, int>> stop() {
        if (server_.state() != QProcess::NotRunning) {
            server_.kill();
            server_.waitForFinished();
            log_ += server_.readAllStandardError();
        }
        QList<std::pair<QString, int>> requests;
        const QRegularExpression line(QStringLiteral("\"GET (\\S+) HTTP/[\\d.]+\" (\\d{3})"));
        for (auto it = line.globalMatch(QString::fromUtf8(log_)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            requests.append(
                {QUrl::fromPercentEncoding(m.captured(1).toUtf8()), m.captured(2).toInt()});
        }
        return requests;
    }

private:
    QProcess server_;
    int port_ = 0;
    QByteArray log_;
};

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 &&
           std::abs(qBlue(a) - qBlue(b)) < 40;
}

int pixelsNear(const QImage& image, const QRect& area, QRgb colour) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += near(image.pixel(x, y), colour);
    return count;
}

// The four quarters with a 3-pixel frame round the picture.
ArgbBitmap framedQuadrants(int width, int height) {
    ArgbBitmap bitmap = quadrantsPicture(width, height);
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (x < 3 || y < 3 || x >= width - 3 || y >= height - 3)
                words[qsizetype(y) * width + x] = kFrame;
    return bitmap;
}

// Walks the map through every zoom level, to each corner and the centre, then goes to the
// picture's last pixel at full size through the page's own Row/Col control.
const char kProbe[] = R"(<script type="text/javascript">
(function () {
    var points = [[0, 0], [pixelWidht, 0], [0, pixelHeight], [pixelWidht, pixelHeight],
                  [pixelWidht / 2, pixelHeight / 2]];
    var steps = [];
    for (var z = 0; z <= maxMapZoom; z++)
        for (var i = 0; i < points.length; i++) steps.push([z, points[i]]);
    var next = 0;
    function step() {
        if (next < steps.length) {
            var s = steps[next++];
            map.setView(map.unproject(s[1], maxMapZoom), s[0], {animate: false});
            setTimeout(step, 150);
            return;
        }
        document.getElementById('inputCol').value = String(pixelWidht - 1);
        document.getElementById('inputRow').value = String(pixelHeight - 1);
        goToRowCol();
    }
    step();
})();
</script>
</body>)";

} // namespace

TEST(ZoomPyramidInBrowser, PageShowsThePyramidAndRequestsOnlyItsTiles) {
    ASSERT_TRUE(QFileInfo(kChromium).isExecutable())
        << "Chromium is installed by scripts/install-deps";
    QTemporaryDir dir;
    // A name with a quote, a space and a '#' shows that the page's escaping holds in a browser.
    const QString name = QStringLiteral("Tessora's mosaic #1");
    const QString page = dir.filePath(name + QStringLiteral(".html"));
    const QString folder = dir.filePath(name);
    const WrittenPyramid pyramid = writeWholePyramid(framedQuadrants(5000, 3333), folder);
    ASSERT_EQ(pyramid.failed, 0);
    ASSERT_TRUE(copyViewerScripts(folder));
    ASSERT_TRUE(writeLeafletHTMLPage(page, folder, 5000, 3333));
    keepTestOutputFolder(QStringLiteral("zoompyramid-browser"), dir.path());

    // Opened from disk, as a user opens it: the whole picture, small, in the map.
    const QString work = dir.filePath(QStringLiteral("browser"));
    {
        const QImage shot =
            screenshotOf(QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded), work, 5000);
        ASSERT_FALSE(shot.isNull());
        keepTestOutput(QStringLiteral("zoompyramid-browser-page.png"), pngBytes(shot));
        const QuadrantColours c;
        for (QRgb colour : {c.topLeft, c.topRight, c.bottomLeft, c.bottomRight})
            EXPECT_GT(pixelsNear(shot, kMapArea, colour), 1000) << std::hex << colour;
    }

    // Over a web server, walked through every level: every script loads, and every tile
    // asked for is one the pyramid has.
    QFile probe(dir.filePath(QStringLiteral("probe.html")));
    {
        QFile original(page);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        const QByteArray text = original.readAll().replace("</body>", kProbe);
        ASSERT_TRUE(probe.open(QIODevice::WriteOnly));
        probe.write(text);
        probe.close();
    }
    WebServer server(dir.path());
    ASSERT_GT(server.port(), 0);
    const QImage shot = screenshotOf(
        QStringLiteral("http://127.0.0.1:%1/probe.html").arg(server.port()), work, 15000);
    const QList<std::pair<QString, int>> requests = server.stop();
    ASSERT_FALSE(shot.isNull());
    keepTestOutput(QStringLiteral("zoompyramid-browser-walk.png"), pngBytes(shot));

    const QString scripts = QLatin1Char('/') + name + QStringLiteral("/scripts/");
    QSet<QString> loaded;
    QSet<int> levels;
    bool secondGroup = false;
    const QRegularExpression tileName(
        QStringLiteral("^/%1/(TileGroup(\\d+)/(\\d+)-(\\d+)-(\\d+)\\.jpg)$")
            .arg(QRegularExpression::escape(name)));
    for (const auto& [path, status] : requests) {
        if (path == QLatin1String("/favicon.ico")) continue;
        EXPECT_EQ(status, 200) << path.toStdString();
        if (status == 200) loaded.insert(path);
        const QRegularExpressionMatch tile = tileName.match(path);
        if (!tile.hasMatch()) continue;
        const int level = tile.captured(3).toInt();
        EXPECT_TRUE(
            pyramid.table.containsTile(level, tile.captured(4).toInt(), tile.captured(5).toInt()))
            << path.toStdString();
        EXPECT_EQ(pyramid.table.tileName(level, tile.captured(4).toInt(), tile.captured(5).toInt()),
                  tile.captured(1));
        levels.insert(level);
        secondGroup = secondGroup || tile.captured(2) == QLatin1String("1");
    }
    for (const char* file : {"leaflet.css", "leaflet.js", "L.TileLayer.Zoomify.js"})
        EXPECT_TRUE(loaded.contains(scripts + QLatin1String(file))) << file;
    // The IE stylesheet stays inside its conditional comment.
    EXPECT_FALSE(loaded.contains(scripts + QStringLiteral("leaflet.ie.css")));
    EXPECT_EQ(levels, (QSet<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(secondGroup);

    // At full size on the last pixel the map shows the bottom-right quarter, up to the frame
    // at the picture's edge. The edge tiles there are 136 x 5 and 256 x 5 pixels: stretched
    // over whole tiles, they would push the picture's edge out of the map.
    const int yellow = pixelsNear(shot, kMapArea, QuadrantColours().bottomRight);
    EXPECT_GT(yellow, kMapArea.width() * kMapArea.height() * 8 / 10);
    const QRect aboveTheFrame(kMapArea.left(), kMapArea.bottom() - 40, kMapArea.width() - 80, 20);
    EXPECT_EQ(pixelsNear(shot, aboveTheFrame, kFrame), 0);
    EXPECT_GT(pixelsNear(shot, kMapArea.adjusted(0, kMapArea.height() - 8, 0, 0), kFrame), 100);
}
