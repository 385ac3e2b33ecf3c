/*
 * Exports canvases as layered PSD documents through the whole path, from a view with tiles to the
 * finished file, and has psd-tools, ImageMagick and raw byte checks read the result back.
 * PsdCanvas owns the view, the exporter and a temporary folder, and its observers record the
 * progress notifications. A test sets up the view and its tiles first, then calls run, which
 * starts the export and serves events until it ends; after that the file and the recorded
 * notifications can be examined. Most expected numbers follow from a canvas of 100 x 100 units
 * written at 3 pixels a unit.
 */
#include "canvas/TSView.h"
#include "export/LayeredPsdExport.h"
#include "ExportFixtures.h"
#include "platform/NotificationCenter.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"
#include "tiles/TileFixtures.h"
#include "WriterFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessora {
namespace {

using test::be16;
using test::be32;

// A canvas on its own centre with a layered export, recording the progress notifications
// (Started, Percent, Stopped).
struct PsdCanvas {
    // Members are built in this order and destroyed in reverse: the view takes the centre's
    // address and the exporter takes the view, so each must follow what it uses. The tokens come
    // after the lists their observers write to, and so go before them.
    NotificationCenter centre;
    QStringList posted;
    std::vector<float> fractions;
    std::vector<ObserverToken> tokens;
    std::function<void()> onStarted;
    TSView view{&centre};
    LayeredPsdExport exporter{view};
    QTemporaryDir dir;

    PsdCanvas() {
        test::ensureApplication();
        for (const char* name :
             {"ProcedureProgressStarted", "ProcedureProgressPercent", "ProcedureProgressStopped"})
            tokens.push_back(observeNotification(
                centre, QString::fromLatin1(name), [this](const Notification& n) {
                    // Keeps what follows the common prefix, 17 characters long, so
                    // "ProcedureProgressStarted" is recorded as "Started".
                    posted << n.name.mid(int(strlen("ProcedureProgress")));
                    if (n.name.endsWith(QStringLiteral("Percent")))
                        fractions.push_back(n.object.toFloat());
                    // The hook runs inside the observer, after the name is recorded, which lets a
                    // test step in once an export has begun.
                    if (n.name.endsWith(QStringLiteral("Started")) && onStarted) onStarted();
                }));
        // 100 units at scale 3 make the 300 x 300 documents expected below. With borders and
        // shadow off, a layer measures exactly its tile's size times the scale.
        view.setDefaultSize({100, 100});
        view.setDrawBorders(false);
        view.setShadowBlurRadius(0);
        view.setShadowOffsetX(0);
        view.setShadowOffsetY(0);
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    // Starts the export and serves the main queue until it has ended.
    bool run(const QString& file) {
        // Cleared on each call, so that a second run on the same canvas is judged by its own
        // notifications.
        posted.clear();
        fractions.clear();
        // A refused export has nothing to wait for. True means that the export started, not that
        // it succeeded: a stopped or failed one returns true as well.
        if (!exporter.exportToPSD(file, false)) return false;
        // An expectation rather than an assertion: after a timeout the failure is recorded and the
        // exporter is still waited for before the canvas can go away.
        EXPECT_TRUE(test::processEventsUntil([&] { return !exporter.isExporting(); }));
        exporter.waitUntilFinished();
        return true;
    }

    LayerPtr tile(const RectD& rect, double angle, const ArgbBitmap& picture) {
        return test::addPictureTile(view, rect, angle, picture);
    }
};

// A picture with a different colour in each quarter, so that a turned or shifted layer
// shows.
ArgbBitmap quarters(int side) {
    // The quarters are (30, 40, 180) top left, (220, 40, 60) top right, (30, 200, 60) bottom left
    // and (220, 200, 180) bottom right, so one pixel tells which quarter it came from.
    return test::paintedBitmap(side, side, [side](int c, int r) {
        const bool right = c >= side / 2, low = r >= side / 2;
        return qRgb(right ? 220 : 30, low ? 200 : 40, right == low ? 180 : 60);
    });
}

// psd-tools' view of a document: size, then per layer name, offset, size and the
// lengths of its four channels, then what the script adds.
test::ProcessResult readWithPsdTools(const QString& path, const QString& extra = {}) {
    // The extra text runs in the same script after the listing, so it can use psd and ImageChops,
    // and its output follows the layer lines. Without layers the records are not looked up and
    // just the first line is printed.
    return test::runSystemPython(QStringLiteral(R"PY(
import sys
from psd_tools import PSDImage
from PIL import ImageChops
psd = PSDImage.open(sys.argv[1])
print(psd.version, psd.size, len(psd))
records = psd._record.layer_and_mask_information.layer_info.layer_records if len(psd) else []
for layer, record in zip(psd, records):
    print(repr(layer.name), layer.offset, layer.size, [c.length for c in record.channel_info])
)PY") + extra,
                                 {path});
}

} // namespace

TEST(LayeredPsdExport, OneTileAtScaleThree) {
    PsdCanvas c;
    // The tile fills the canvas, so its layer and the composite have the same size and can be
    // compared pixel by pixel.
    c.tile({0, 0, 100, 100}, 0, quarters(40));
    const QString file = c.path(QStringLiteral("one.psd"));
    ASSERT_TRUE(c.run(file));
    test::keepTestOutputFile(QStringLiteral("layered-one-tile.psd"), file);
    EXPECT_EQ(c.posted.first(), QStringLiteral("Started"));
    EXPECT_EQ(c.posted.last(), QStringLiteral("Stopped"));

    // Extrema of (0, 0) in all three bands mean that no pixel differs. The two samples lie in
    // opposite quarters, which would show a flipped picture. Each channel length is 300 x 300
    // bytes plus a compression word of 2, hence 90002.
    const test::ProcessResult psd = readWithPsdTools(file, QStringLiteral(R"PY(
layer = psd[0].topil().convert('RGB')
composite = psd.topil().convert('RGB')
print(ImageChops.difference(layer, composite).getextrema())
print(psd[0].topil().getpixel((10, 10)), composite.getpixel((290, 290)))
)PY"));
    ASSERT_TRUE(psd.started) << "/usr/bin/python3 is missing";
    ASSERT_EQ(psd.exitCode, 0) << psd.standardError.toStdString();
    // The composite is the mosaic: the one opaque tile covers it, pixel for pixel.
    EXPECT_EQ(QString::fromLatin1(psd.standardOutput),
              QStringLiteral("1 (300, 300) 1\n"
                             "'Tile 1' (0, 0) (300, 300) [90002, 90002, 90002, 90002]\n"
                             "((0, 0), (0, 0), (0, 0))\n"
                             "(30, 40, 180, 255) (220, 200, 180)\n"));

    const test::ProcessResult id = test::runProgram(QStringLiteral("identify"), {file});
    ASSERT_TRUE(id.started) << "ImageMagick is not installed";
    EXPECT_EQ(id.exitCode, 0) << id.standardError.toStdString();
    const QList<QByteArray> lines = id.standardOutput.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << id.standardOutput.toStdString();
    EXPECT_TRUE(lines[0].contains("[0] PSD 300x300 300x300+0+0 8-bit sRGB"));
    EXPECT_TRUE(lines[1].contains("[1] PSD 300x300 300x300+0+0 8-bit sRGB"));
}

TEST(LayeredPsdExport, TilesOfOneFileDecodeItOnceForLayersAndComposite) {
    PsdCanvas c;
    const QStringList files{test::writeJpeg(c.dir, "a.jpg", 400, 300, 1),
                            test::writeJpeg(c.dir, "b.jpg", 400, 300, 2)};
    test::addFileTiles(c.view, files, {400, 300}, 6, 15);
    c.view.setOutputScale(10); // tiles of 150 pixels: each layer and the composite need them
    ASSERT_TRUE(c.run(c.path(QStringLiteral("shared.psd"))));
    EXPECT_EQ(c.posted.last(), QStringLiteral("Stopped"));
    // One cut for each of the two files. Decoding again for another tile, or once more for the
    // composite, would raise the count.
    EXPECT_EQ(c.exporter.lastFileCutsMade(), 2);
    EXPECT_GT(c.exporter.lastPeakFileCacheBytes(), 0);
}

TEST(LayeredPsdExport, OverlappingShadowedTilesKeepTheirNamesAndPlaces) {
    PsdCanvas c;
    c.view.setDefaultSize({200, 100});
    c.view.setDrawShadow(true);
    c.view.setShadowBlurRadius(2);
    c.view.setShadowOffsetX(1);
    // Canvas y grows upwards and document rows grow downwards, so the negative offset drops the
    // shadow 9 pixels down at scale 3.
    c.view.setShadowOffsetY(-3);
    c.view.setDrawBorders(true);
    c.tile({10, 10, 60, 60}, 0, quarters(30));
    c.tile({50, 30, 60, 50}, 30, quarters(24));
    c.tile({100, 20, 80, 70}, 0, quarters(20));
    const QString file = c.path(QStringLiteral("three.psd"));
    ASSERT_TRUE(c.run(file));
    test::keepTestOutputFile(QStringLiteral("layered-three-tiles.psd"), file);

    // Blur 2 and offsets 1, -3 at scale 3 leave 2 x (6 + 9) = 30 pixels on every side.
    // Layers bottom first. New tiles go on top, so the first one added is the bottom
    // layer, "Tile 3"; the last one added is "Tile 1".
    const test::ProcessResult psd = readWithPsdTools(file, QStringLiteral(R"PY(
turned = psd[1].topil()
print(turned.getpixel((0, 0))[3], turned.getpixel((turned.width // 2, turned.height // 2))[3])
# The margin holds every shadow: nothing reaches a layer's edge.
edges = []
for layer in psd:
    a = layer.topil().getchannel('A')
    w, h = a.size
    edges.append(max(a.crop(box).getextrema()[1] for box in
                     ((0, 0, w, 1), (0, h - 1, w, h), (0, 0, 1, h), (w - 1, 0, w, h))))
print(edges)
# Under the top tile, its shadow: 3 pixels right and 9 down, blurred.
shadow = psd[2].topil().getpixel((150, 244))[3]
print(0 < shadow < 255)
# The layers, put together over white by the reader, give the stored composite (up to
# the rounding of straight colour).
from PIL import Image
layers = psd.composite(force=True).convert('RGBA')
white = Image.new('RGBA', layers.size, (255, 255, 255, 255))
ours = Image.alpha_composite(white, layers).convert('RGB')
print(max(high for low, high in ImageChops.difference(ours, psd.topil().convert('RGB')).getextrema()) <= 2)
)PY"));
    // The first tile is 60 x 3 + 60 = 240 pixels a side; its left edge is 10 x 3 - 30 = 0 and its
    // top 300 - 70 x 3 - 30 = 60. In the last one the tile ends at row 240 of its layer, so row
    // 244 is below the tile but within the shadow shifted by 9.
    ASSERT_EQ(psd.exitCode, 0) << psd.standardError.toStdString();
    // The turned tile: 60 x 50 at 30 degrees is 76.96 x 73.30 units, 230.9 x 219.9
    // pixels, plus 60; its centre (240, 135 from the top) puts it at (94.5, -5).
    EXPECT_EQ(QString::fromLatin1(psd.standardOutput),
              QStringLiteral("1 (600, 300) 3\n"
                             "'Tile 3' (0, 60) (240, 240) [57602, 57602, 57602, 57602]\n"
                             "'Tile 2' (95, -5) (291, 280) [81482, 81482, 81482, 81482]\n"
                             "'Tile 1' (270, 0) (300, 270) [81002, 81002, 81002, 81002]\n"
                             "0 255\n"
                             "[0, 0, 0]\n"
                             "True\n"
                             "True\n"));

    const test::ProcessResult id = test::runProgram(QStringLiteral("identify"), {file});
    EXPECT_EQ(id.exitCode, 0) << id.standardError.toStdString();
    const QList<QByteArray> lines = id.standardOutput.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4) << id.standardOutput.toStdString();
    // The geometry is size and offset, with the offset's sign written out: the turned layer starts
    // 5 rows above the document and reads +95-5.
    EXPECT_TRUE(lines[1].contains(" 240x240 240x240+0+60 "));
    EXPECT_TRUE(lines[2].contains(" 291x280 291x280+95-5 "));
    EXPECT_TRUE(lines[3].contains(" 300x270 300x270+270+0 "));
}

TEST(LayeredPsdExport, NoTilesGiveAZeroLengthLayerSection) {
    PsdCanvas c;
    const QString file = c.path(QStringLiteral("empty.psd"));
    ASSERT_TRUE(c.run(file));
    const QByteArray bytes = test::readWholeFile(file);
    // 34 bytes come before the layer section, then its length of 4 bytes and the composite's
    // compression word of 2. The pixels start at byte 40, one plane of 300 x 300 for each colour.
    ASSERT_EQ(bytes.size(), 40 + 3 * 300 * 300);
    EXPECT_EQ(be32(bytes, 34), 0u);
    EXPECT_EQ(be16(bytes, 38), 0u);
    EXPECT_EQ(quint8(bytes[40]), 255); // white ground
    const test::ProcessResult psd = readWithPsdTools(file);
    ASSERT_EQ(psd.exitCode, 0) << psd.standardError.toStdString();
    EXPECT_EQ(psd.standardOutput, "1 (300, 300) 0\n");
    // The exact list: without tiles no Percent comes between the two.
    EXPECT_EQ(c.posted, (QStringList{QStringLiteral("Started"), QStringLiteral("Stopped")}));
}

TEST(LayeredPsdExport, DocumentPathAndNothingLeftBeside) {
    const std::pair<const char*, const char*> rows[] = {
        {"/a/m.psd", "/a/m.psd"},     {"/a/m.psb", "/a/m.psb.psd"}, {"/a/m", "/a/m.psd"},
        {"/a.psd/m", "/a.psd/m.psd"}, {"/a/.psd", "/a/.psd.psd"},   {"/a/m.PSD", "/a/m.PSD.psd"},
    };
    // The suffix is added unless the file name already ends in a lower-case ".psd" with something
    // before it. A dot in a folder's name does not count, and other suffixes are kept, so "m.psb"
    // becomes "m.psb.psd".
    for (const auto& [chosen, document] : rows)
        EXPECT_EQ(LayeredPsdExport::documentPath(QString::fromUtf8(chosen)),
                  QString::fromUtf8(document));

    PsdCanvas c;
    c.tile({20, 20, 30, 30}, 0, quarters(10));
    ASSERT_TRUE(c.run(c.path(QStringLiteral("m.psb"))));
    // Hidden files are listed too, so a working file left beside the document would show up.
    EXPECT_EQ(QDir(c.dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("m.psb.psd")});
}

TEST(LayeredPsdExport, RefusesBeforeWriting) {
    PsdCanvas c;
    c.tile({0, 0, 100, 100}, 0, quarters(10));
    c.view.setOutputScale(300.01); // 30001 pixels a side
    // The refusal shows its alert inside run, so the answer has to be ready before the call.
    test::ScriptedAlerts alerts;
    alerts.answer(QStringLiteral("OK"));
    EXPECT_FALSE(c.run(c.path(QStringLiteral("big.psd"))));
    ASSERT_EQ(alerts.shown().size(), 1);
    EXPECT_TRUE(alerts.shown()[0].informativeText.contains(QStringLiteral("30001 x 30001")));
    // The size is checked before the export announces itself or creates a file, so neither a
    // notification nor a file may appear.
    EXPECT_TRUE(c.posted.isEmpty());
    EXPECT_TRUE(QDir(c.dir.path()).isEmpty(QDir::Files | QDir::Hidden));
}

TEST(LayeredPsdExport, StopOrFailureLeavesTheOldDocument) {
    PsdCanvas c;
    c.tile({0, 0, 100, 100}, 0, quarters(10));
    const QString file = c.path(QStringLiteral("old.psd"));
    {
        // The inner block closes the file, and with that flushes it, before the export looks at
        // the same path.
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old document");
    }
    // The stop is asked for while Started is being delivered, when the export has begun but cannot
    // have finished.
    c.onStarted = [&] { c.view.setStopRendering(true); };
    ASSERT_TRUE(c.run(file));
    EXPECT_EQ(c.posted.last(), QStringLiteral("Stopped"));
    EXPECT_EQ(test::readWholeFile(file), QByteArray("old document"));
    EXPECT_EQ(QDir(c.dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("old.psd")});

    // A folder that does not exist: the failure alert, and Stopped after it.
    c.onStarted = nullptr;
    // The failure comes after the start, so run returns true here and the alert appears while it
    // serves events.
    test::ScriptedAlerts alerts;
    alerts.answer(QStringLiteral("OK"));
    const QString missing = c.path(QStringLiteral("missing/new.psd"));
    ASSERT_TRUE(c.run(missing));
    ASSERT_EQ(alerts.shown().size(), 1);
    EXPECT_EQ(alerts.shown()[0].message, QStringLiteral("Cannot create file"));
    EXPECT_TRUE(alerts.shown()[0].informativeText.contains(missing));
    EXPECT_EQ(c.posted.last(), QStringLiteral("Stopped"));
}

TEST(LayeredPsdExport, EveryTileIsALayerEmptyOnesWithTheirPlaceholder) {
    PsdCanvas c;
    // Added first, so it is the bottom layer, "Tile 2". Its top is 300 - 40 x 3 = 180.
    c.view.addLayerAtRect({10, 10, 30, 30}, 0, false); // no picture: the placeholder
    c.tile({50, 50, 30, 30}, 0, quarters(10));
    c.view.setSkipEmptyLayers(true); // the flat exports' setting does not apply here
    const QString file = c.path(QStringLiteral("empty-tile.psd"));
    ASSERT_TRUE(c.run(file));
    // (45, 45) is the middle of a layer of 90 x 90 pixels; some alpha there shows that the
    // placeholder was drawn and not just given a record.
    const test::ProcessResult psd = readWithPsdTools(file, QStringLiteral(R"PY(
print([layer.topil().getpixel((45, 45))[3] > 0 for layer in psd])
)PY"));
    ASSERT_EQ(psd.exitCode, 0) << psd.standardError.toStdString();
    EXPECT_EQ(QString::fromLatin1(psd.standardOutput),
              QStringLiteral("1 (300, 300) 2\n"
                             "'Tile 2' (30, 180) (90, 90) [8102, 8102, 8102, 8102]\n"
                             "'Tile 1' (150, 60) (90, 90) [8102, 8102, 8102, 8102]\n"
                             "[True, True]\n"));
}

TEST(LayeredPsdExport, ProgressGrowsToTheEnd) {
    PsdCanvas c;
    // Four columns and three rows of tiles, turned by 0 to 110 degrees, give enough steps for the
    // order of the fractions to mean something.
    for (int i = 0; i < 12; ++i)
        c.tile({double(i % 4) * 25, double(i / 4) * 30, 25, 30}, float(i * 10), quarters(8));
    ASSERT_TRUE(c.run(c.path(QStringLiteral("progress.psd"))));
    // An assertion, because back() on an empty vector is undefined.
    ASSERT_FALSE(c.fractions.empty());
    EXPECT_TRUE(std::is_sorted(c.fractions.begin(), c.fractions.end()));
    EXPECT_LE(c.fractions.back(), 1.0f);
    EXPECT_GT(c.fractions.back(), 0.9f);
}

} // namespace tessora
