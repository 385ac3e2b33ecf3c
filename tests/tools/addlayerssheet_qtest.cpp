/*
 * Drives the preview widget and the add-layers sheet with real Qt events and checks the tile
 * counts, drawn pixels and layers that result. The preview tests read counts from a notification
 * that the view posts when its settings or its centre change, and compare them with the numbers
 * the generator yields. Pixel and mouse positions run downwards from the top left, while the
 * view's own points run upwards in canvas units. The sheet test is one sequence in which each step
 * relies on the layers left by the step before: add, refuse, replace in the background, cancel.
 */
#include "canvas/TSView.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/ScriptedDialogs.h"
#include "tools/AddLayersSettings.h"
#include "tools/ui/AddLayersSheet.h"
#include "tools/ui/TSAddLayerPreView.h"

#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using namespace tessora;

namespace {

ImageObject whitePicture(int w, int h) {
    ArgbBitmap bitmap = ArgbBitmap::create(w, h);
    QPainter painter(bitmap.paintDevice());
    painter.fillRect(QRect(0, 0, w, h), Qt::white);
    painter.end();
    return ImageObject(bitmap);
}

// A thin antialiased line on a pixel edge tints the pixels on both sides.
bool isRed(QRgb p) {
    // Red over white only lowers green and blue: a quarter of pure red leaves about 191 in both,
    // 64 below red. A pixel can also fail both this test and isWhite, so neither is the negation
    // of the other.
    return qRed(p) - qGreen(p) > 40 && qRed(p) - qBlue(p) > 40;
}
bool isWhite(QRgb p) {
    return qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240;
}

// Delivers the event at once, without the event queue, so results can be checked on the next line.
// The last argument is the buttons held after the event, hence NoButton for a release.
void press(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, w.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

// A preview over a 1800 x 900 canvas whose picture fills the whole 360 x 180 view.
struct Preview {
    // Declaration order matters: the view takes the address of the centre, and the callback
    // appends to counts, so both targets are built before their users and destroyed after them.
    NotificationCenter centre;
    TSAddLayerPreView view{&centre};
    QList<int> counts;
    ObserverToken token =
        observeNotification(centre, QStringLiteral("RefreshWouldBeCellsCounter"),
                            [this](const Notification& n) { counts << n.object.toInt(); });
    Preview() {
        // One view pixel stands for 1800 / 360 = 5 canvas units in both directions, with no bars
        // around the picture.
        view.resize(360, 180);
        view.setPreviewImage(whitePicture(360, 180));
        view.setDefaultSize({1800, 900});
        view.placeCenterToCenter();
    }
};

} // namespace

// Each slot builds its own widgets and notification centre, so the tests share no state and can
// run alone.
class AddLayersSheetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void previewCountsWithoutBeingShown() {
        Preview p;
        p.view.resize(500, 300); // the picture now sits in the middle, 500 x 250
        p.view.placeCenterToCenter();
        // The 2:1 picture is limited by the width: 500 / 2 = 250 high, leaving (300 - 250) / 2 =
        // 25 above and below.
        QCOMPARE(p.view.pictureRect(), (RectD{0, 25, 500, 250}));
        QCOMPARE(p.view.realCenterPoint(), (PointD{900, 450}));
        QVERIFY(!p.view.isVisible());
        // A fresh view stands at a grid of 32 columns: 32 x 16 = 512. The count has to arrive
        // although nothing was painted.
        QCOMPARE(p.counts.last(), 512);
        struct Row {
            qint32 pattern, columns, count;
        };
        for (const Row row : {Row{kPatternHoneycomb, 10, 47}, Row{kPatternSquareGrid, 10, 100},
                              Row{kPatternGrid, 0, 0}, Row{9, 10, 0}}) {
            // Both setters may post a count, the first for a mix of old and new settings, so only
            // the last one is compared.
            p.view.setColumnsCount(row.columns);
            p.view.setPatternType(row.pattern);
            QCOMPARE(p.counts.last(), row.count);
            QCOMPARE(p.view.wouldBeCount(), row.count);
        }
    }

    void previewDrawsThePatternOverThePicture() {
        Preview p;
        p.view.setColumnsCount(4); // 90-unit cells, two rows filling the height
        p.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.view));
        QImage shot = p.view.grab().toImage();
        // Lines at x = 90, 180, 270 and y = 90; cells white inside.
        QVERIFY(isRed(shot.pixel(90, 45)));
        QVERIFY(isRed(shot.pixel(270, 135)));
        QVERIFY(isRed(shot.pixel(45, 90)));
        QVERIFY(isWhite(shot.pixel(45, 45)));
        QVERIFY(isWhite(shot.pixel(135, 135)));

        // Bricks: the lower row (row 0) is shifted by half a cell.
        p.view.setPatternType(kPatternBrickRows);
        shot = p.view.grab().toImage();
        // A brick is 360 / 4.5 = 80 pixels and two rows take 160, leaving a margin of 10. The
        // samples lie 10 pixels inside each row, at y = 20 and y = 160, clear of the horizontal
        // lines.
        const int cell = int(360 / 4.5);
        QVERIFY(isRed(shot.pixel(cell, 10 + (180 - 2 * cell) / 2)));         // upper row
        QVERIFY(isWhite(shot.pixel(cell, 180 - 10 - (180 - 2 * cell) / 2))); // lower row
        // Row 0 has its joints at 40, 120 and so on, so x = 80 falls in the middle of a brick and
        // x = 120 on a joint.
        QVERIFY(isRed(shot.pixel(cell + cell / 2, 180 - 10 - (180 - 2 * cell) / 2)));

        // Rings: circles of radius 45 and 135 around the centre, nothing beyond the outer one.
        p.view.setPatternType(kPatternRings);
        shot = p.view.grab().toImage();
        QVERIFY(isWhite(shot.pixel(180, 90)));
        // The centre tile is 90 wide, so its circle has radius 45. The next is one tile further
        // out at 135, and x = 270 below lies halfway between them.
        QVERIFY(isRed(shot.pixel(180 + 45, 90)));
        QVERIFY(isRed(shot.pixel(180, 90 + 45)));
        QVERIFY(isWhite(shot.pixel(180 + 90, 90)));
        QVERIFY(isWhite(shot.pixel(2, 2)));

        // No lines for settings that lay nothing.
        p.view.setCellAspectX(0);
        shot = p.view.grab().toImage();
        QVERIFY(isWhite(shot.pixel(180 + 45, 90)));
    }

    void dragMovesOnlyTheRingsCentre() {
        Preview p;
        p.view.setPatternType(kPatternGrid);
        press(p.view, QEvent::MouseButtonPress, {100, 50}, Qt::LeftButton);
        QVERIFY(p.view.mouseIsPressed());
        // Without rings a press is noted but must leave the centre alone, as the other patterns do
        // not use it.
        QCOMPARE(p.view.realCenterPoint(), (PointD{900, 450}));
        press(p.view, QEvent::MouseButtonRelease, {100, 50}, Qt::NoButton);
        QVERIFY(!p.view.mouseIsPressed());

        p.view.setPatternType(kPatternRings);
        const int before = p.counts.size();
        press(p.view, QEvent::MouseButtonPress, {100, 50}, Qt::LeftButton);
        // y up: 50 from the top of a 180-high view is 130 from its bottom.
        QCOMPARE(p.view.circularCenterPreviewPnt(), (PointD{100, 130}));
        // View points times 5: 100 becomes 500 and 130 becomes 650.
        QCOMPARE(p.view.realCenterPoint(), (PointD{500, 650}));
        press(p.view, QEvent::MouseMove, {-36, 180}, Qt::LeftButton);
        // A drag may leave the view and is not clamped: -36 * 5 = -180, and the bottom edge is y =
        // 0.
        QCOMPARE(p.view.realCenterPoint(), (PointD{-180, 0}));
        press(p.view, QEvent::MouseButtonRelease, {-36, 180}, Qt::NoButton);
        QVERIFY(p.counts.size() > before);
        QCOMPARE(p.counts.last(),
                 int(previewTileCount({kPatternRings, 1, 1, 32, {1800, 900}}, {-180, 0})));
    }

    void sheetAddsAndRefuses() {
        NotificationCenter centre;
        TSView view(&centre);
        // The picture has the 2:1 shape of the other tests, so 32 columns again give 512 tiles
        // although it is only 180 wide.
        view.openMainImage(whitePicture(180, 90), QStringLiteral("white"));
        QTemporaryDir dir;
        // Settings live in a temporary file, which keeps the test away from the user's own and
        // starts it from the registered defaults.
        UserDefaults defaults(dir.filePath(QStringLiteral("d.ini")));
        QVariantMap registered;
        for (const AddLayersDefault& d : addLayersRegisteredDefaults())
            registered.insert(QString::fromLatin1(d.key), d.value);
        defaults.registerDefaults(registered);
        defaults.setBool(QStringLiteral("TSALP_shffleTiles"), false);
        QWidget window;
        window.resize(800, 600);
        window.show();
        AddLayersSheet sheet(view, &window, &centre, &defaults);
        test::ScriptedAlerts alerts;
        // The answer is queued beforehand, so the alert raised later does not wait for a user.
        alerts.answer(0);
        QCOMPARE(sheet.windowModality(), Qt::WindowModal);

        sheet.showAddLayersPanel();
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.countLabel()->text(), QStringLiteral("512 tiles"));
        // Found by position among the sheet's spin boxes: a new one created before the columns box
        // would shift this index.
        auto* columns = sheet.findChildren<QSpinBox*>().at(2);
        auto* pattern = sheet.findChild<QComboBox*>();
        columns->setValue(10);
        pattern->setCurrentIndex(pattern->findData(QVariant(kPatternHoneycomb)));
        QCOMPARE(sheet.countLabel()->text(), QStringLiteral("47 tiles"));

        // Add: at once, then the sheet closes.
        QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
        // Read straight after the click, with no event loop in between, so Add must lay its tiles
        // synchronously. Only the closing of the sheet is waited for.
        QCOMPARE(view.layers().size(), size_t(47));
        QTRY_VERIFY(!sheet.isVisible());

        // Settings it can not lay: an alert, and the sheet stays as it was.
        sheet.showAddLayersPanel();
        columns->setValue(0);
        QCOMPARE(sheet.countLabel()->text(), QStringLiteral("0 tiles"));
        QTest::mouseClick(sheet.okButton(), Qt::LeftButton);
        // Exactly one alert so far also shows that the successful Add raised none.
        QCOMPARE(alerts.shown().size(), 1);
        QVERIFY(alerts.shown()[0].informativeText.contains(QStringLiteral("columns")));
        QVERIFY(sheet.isVisible());
        QVERIFY(sheet.okButton()->isEnabled());
        QCOMPARE(view.layers().size(), size_t(47));

        // OK: the worker lays the tiles and the sheet closes when it is done.
        columns->setValue(32);
        pattern->setCurrentIndex(pattern->findData(QVariant(kPatternGrid)));
        QTest::mouseClick(sheet.okButton(), Qt::LeftButton);
        QTRY_VERIFY(!sheet.isVisible());
        // The worker has to be finished before the layers are read on this thread.
        sheet.controller().waitUntilFinished();
        // 512 and not 559: OK replaces the 47 tiles laid before.
        QCOMPARE(view.layers().size(), size_t(512));
        QVERIFY(!sheet.progressBar()->isVisible());
        QVERIFY(sheet.okButton()->isEnabled());

        // Cancel closes without adding.
        sheet.showAddLayersPanel();
        QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
        QVERIFY(!sheet.isVisible());
        QCOMPARE(view.layers().size(), size_t(512));
    }
};

// Generates the main function that runs every private slot as a test. The moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(AddLayersSheetTest)
#include "addlayerssheet_qtest.moc"
