/*
 * Drives the zooming scroll view, the image views and the centring clip view as live Qt widgets,
 * checking scale factors, scroll ranges, painted pixels and canvas points. Two small document
 * views serve as probes: one counts zoom notifications, the other records where presses land in
 * canvas coordinates. Most tests follow one path: install a document, set the size and zoom, then
 * read the result back through the transform, the scroll bars or a grabbed picture. Tests that
 * depend on the viewport's real size show the window and wait for exposure before measuring.
 */
#include "canvas/ui/CenteringClipView.h"
#include "canvas/ui/HNCenterImageView.h"
#include "canvas/ui/HNZoomScrollView.h"
#include "canvas/ZoomScale.h"
#include "platform/Log.h"

#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace tessora;

namespace {

// A document with a canvas size of its own, counting zoom changes.
class Document : public HNCenterImageView {
public:
    // Against a 900 x 900 viewport the width is the tighter side: 900 / 1800 = 0.5, while 900 /
    // 1350 is about 0.67. The fit and scroll numbers below depend on this size.
    SizeD size{1800, 1350};
    int zoomChanges = 0;
    SizeD documentSize() const override { return size; }
    void zoomFactorDidChange(double) override { ++zoomChanges; }
};

// A document showing a picture over its canvas, recording where presses land.
class PressedDocument : public HNCenterImageView {
public:
    // Matches the test picture's 100 x 75 pixels, so one canvas unit is one picture pixel.
    SizeD size{100, 75};
    std::vector<PointD> presses;
    SizeD documentSize() const override { return size; }

protected:
    // The event position is in widget pixels, so the conversion has to undo both zoom and scroll
    // before the point is stored.
    void mousePressEvent(QMouseEvent* event) override {
        presses.push_back(documentPointFromWidget(event->position()));
    }
};

} // namespace

// Qt Test runs each private slot as a separate test, and each one builds its own views.
class ZoomViewsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void zoomSteps() {
        HNZoomScrollView scroll;
        auto* doc = new Document;
        scroll.setSubView(doc);
        scroll.resize(600, 400);
        QCOMPARE(scroll.scaleFactor(), 1.0);
        // currentZoomScale() is not given a view, yet it has to follow this one's factor, here and
        // after the steps.
        QCOMPARE(currentZoomScale(), 1.0);
        for (int i = 0; i < 3; ++i)
            scroll.zoomIn();
        // Three steps of 1.2 give 1.728. The factor passes through a float, so the comparison
        // needs a tolerance.
        QVERIFY(std::abs(scroll.scaleFactor() - 1.728) < 1e-6);
        QCOMPARE(currentZoomScale(), scroll.scaleFactor());
        for (int i = 0; i < 3; ++i)
            scroll.zoomOut();
        QVERIFY(std::abs(scroll.scaleFactor() - 1.0) < 1e-6);
        // Sets 1.0 outright, dropping any rounding left by the steps. The repeated-factor check
        // below needs that, since a tiny remainder would count as a change.
        scroll.zoom100();
        QCOMPARE(scroll.scaleFactor(), 1.0);

        // The same factor again changes nothing and remakes no pattern.
        const int changes = doc->zoomChanges;
        // A repeated factor is still accepted and returns true; only the notification is left out.
        QVERIFY(scroll.setScaleFactor(1.0f));
        QCOMPARE(doc->zoomChanges, changes);

        // Refused factors keep the view as it was.
        for (float bad : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()}) {
            // A fresh capture for each value, so a message logged for an earlier bad factor cannot
            // satisfy the check for a later one.
            ScopedLogCapture log;
            QVERIFY(!scroll.setScaleFactor(bad));
            QVERIFY(log.contains(QStringLiteral("Illegal scale factor. Set the tag!")));
        }
        QCOMPARE(scroll.scaleFactor(), 1.0);
        QCOMPARE(doc->zoomChanges, changes);

        // Unbounded, 40 steps would reach about 1470. The 20th step already passes the limit
        // (1.2^20 is about 38.3), so the factor stays at 32.
        for (int i = 0; i < 40; ++i)
            scroll.zoomIn();
        QCOMPARE(scroll.scaleFactor(), 32.0);
    }

    void zoomToFitAndTransform() {
        HNZoomScrollView scroll;
        auto* doc = new Document;
        scroll.setSubView(doc);
        // Without scroll bars or a frame the viewport is the full 900 x 900, which the exact
        // numbers below rely on.
        scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll.setFrameShape(QFrame::NoFrame);
        scroll.resize(900, 900);
        scroll.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scroll));
        QCOMPARE(scroll.visibleContentSize(), (SizeD{900, 900}));
        scroll.zoomToFit();
        QCOMPARE(scroll.scaleFactor(), 0.5);
        // The canvas's top-left corner is the viewport's; y-up canvas, y-down device.
        const QTransform t = scroll.canvasToDeviceTransform();
        QCOMPARE(t.map(QPointF(0, 1350)), QPointF(0, 0));
        QCOMPARE(t.map(QPointF(1800, 0)), QPointF(900, 675));
        // x is 450 / 0.5 = 900, and y is 1350 - 675 / 0.5 = 0, the canvas's bottom edge.
        QCOMPARE(doc->documentPointFromWidget(QPointF(450, 675)), (PointD{900, 0}));
        const RectD visible = scroll.visibleCanvasRect();
        // The visible rectangle is the viewport divided by the zoom, 900 / 0.5. It is not cut to
        // the canvas, so its height exceeds 1350.
        QCOMPARE(visible.width, 1800.0);
        QCOMPARE(visible.height, 1800.0);

        // Zoomed in, the view scrolls over the canvas.
        scroll.zoom100();
        // The ranges are canvas less viewport: 1800 - 900 and 1350 - 900.
        QVERIFY(scroll.horizontalScrollBar()->maximum() == 900);
        QVERIFY(scroll.verticalScrollBar()->maximum() == 450);
        scroll.show();
    }

    // What a user gets: the document painted at the zoom, and a click on the window
    // reaching the document at the canvas point under it.
    void documentIsPaintedAndPressedThroughTheZoom() {
        HNZoomScrollView scroll;
        scroll.setFrameShape(QFrame::NoFrame);
        scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* doc = new PressedDocument;
        // Left half red, right half blue; the bottom quarter green (y-up canvas: low y).
        QImage picture(100, 75, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 75; ++y)
            for (int x = 0; x < 100; ++x)
                picture.setPixel(x, y,
                                 y >= 56  ? qRgb(0, 255, 0)
                                 : x < 50 ? qRgb(255, 0, 0)
                                          : qRgb(0, 0, 255));
        doc->setImage(ImageObject(ArgbBitmap::adopt(picture)));
        scroll.setSubView(doc);
        scroll.resize(400, 300);
        scroll.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scroll));
        QVERIFY(scroll.setScaleFactor(2.0f));
        // The document widget fills the viewport instead of growing with the zoom, so zoom and
        // scroll act through the transform, not the widget's position.
        QCOMPARE(doc->geometry(), scroll.viewport()->rect());

        // At 200 % the 100 x 75 canvas covers the viewport's top-left 200 x 150 pixels.
        const QImage shot = scroll.grab().toImage();
        const QColor window = scroll.palette().color(QPalette::Window);
        QCOMPARE(QColor(shot.pixel(50, 50)), QColor(255, 0, 0));
        QCOMPARE(QColor(shot.pixel(150, 50)), QColor(0, 0, 255));
        // Device row 140 is picture row 70 at 200 %, inside the green band that starts at row 56.
        QCOMPARE(QColor(shot.pixel(150, 140)), QColor(0, 255, 0));
        QCOMPARE(QColor(shot.pixel(250, 50)), window);
        QCOMPARE(QColor(shot.pixel(50, 200)), window);

        // A press on the window, routed as the platform routes it.
        const QPoint at = scroll.viewport()->mapTo(&scroll, QPoint(150, 50));
        QTest::mousePress(scroll.windowHandle(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(scroll.windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(doc->presses.size(), std::size_t(1));
        // x is 150 / 2 = 75; y counts from the bottom, 75 - 50 / 2 = 50.
        QCOMPARE(doc->presses[0], (PointD{75, 50}));

        // Scrolled, the same viewport pixel shows and hits another canvas point.
        QVERIFY(scroll.setScaleFactor(8.0f));
        // At 800 % the canvas is 800 x 600, leaving a horizontal range of 400. The vertical
        // position is not set, but even at its maximum of 300 device row 50 shows picture row 43,
        // above the green band.
        scroll.horizontalScrollBar()->setValue(100);
        const QImage scrolled = scroll.grab().toImage();
        QCOMPARE(QColor(scrolled.pixel(50, 50)), QColor(255, 0, 0));  // canvas x 18.75
        QCOMPARE(QColor(scrolled.pixel(350, 50)), QColor(0, 0, 255)); // canvas x 56.25
        QTest::mousePress(scroll.windowHandle(), Qt::LeftButton, {}, at);
        QCOMPARE(doc->presses.size(), std::size_t(2));
        // (150 + 100) / 8 = 31.25. Only x is compared, because only the horizontal scroll was set.
        QCOMPARE(doc->presses[1].x, 31.25);
    }

    void centerImageView() {
        HNCenterImageView view;
        QCOMPARE(view.scale(), 1.0f);
        view.setScale(0.5f);
        // The point is divided by the scale: 50 / 0.5 = 100 and 80 / 0.5 = 160.
        QCOMPARE(view.scaledPoint({50, 80}), (PointD{100, 160}));
        view.setViewCenterPoint({3, 4});
        QCOMPARE(view.viewCenterPoint(), (PointD{3, 4}));
    }

    void dropKeepsACopyAndThePath() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("drop.png"));
        QImage rgb(8, 6, QImage::Format_RGB888);
        rgb.fill(QColor(10, 200, 30));
        // PNG is lossless, so the colour can be compared exactly after loading.
        QVERIFY(rgb.save(path));

        KVARGBImgView view;
        view.setEditable(true);
        QVERIFY(view.acceptDrops());
        QVERIFY(view.performDragOperation({path}));
        QCOMPARE(view.imageName(), path);
        QVERIFY(view.image());
        const QImage& shown = view.image()->bitmap().qImage();
        QCOMPARE(shown.size(), QSize(8, 6));
        QVERIFY(shown.format() == QImage::Format_ARGB32 ||
                shown.format() == QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(QColor(shown.pixel(3, 3)), QColor(10, 200, 30));

        // A file that is no picture leaves everything as it was.
        const QString junk = dir.filePath(QStringLiteral("junk.png"));
        QFile file(junk);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("junk");
        file.close();
        ScopedLogCapture log;
        QVERIFY(!view.performDragOperation({junk}));
        QCOMPARE(view.imageName(), path);

        // setImage keeps a copy that shares no pixels.
        ArgbBitmap bitmap = ArgbBitmap::create(2, 2);
        ImageObject original(bitmap);
        view.setImage(original);
        // Different pixel addresses show a deep copy, so later edits to the original cannot reach
        // the view.
        QVERIFY(view.image()->bitmap().constBits() != original.bitmap().constBits());
        view.setImage(std::nullopt);
        QVERIFY(!view.image());
    }

    void centringClipView() {
        CenteringClipView clip;
        clip.setFrameShape(QFrame::NoFrame);
        clip.resize(800, 600);
        clip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&clip));
        auto* doc = new QWidget;
        doc->resize(400, 300);
        clip.setDocumentView(doc);
        QVERIFY(!clip.hasHorizontalScrollbar());
        QVERIFY(!clip.hasVerticalScrollbar());
        QCOMPARE(clip.constrainScrollPoint({123, -77}), (PointD{-200, -150}));
        // The document fits, so the requested point has no effect: the origin stays at (400 - 800)
        // / 2 = -200 and (300 - 600) / 2 = -150.
        clip.setCenterPoint({5, 5});
        QCOMPARE(clip.scrollOrigin(), (PointD{-200, -150}));
        // The widget sits at the negated scroll origin.
        QCOMPARE(doc->pos(), QPoint(200, 150));
        QCOMPARE(clip.centerPoint(), (PointD{200, 150}));

        // A large document scrolls; the centre lands in the middle.
        auto* big = new QWidget;
        big->resize(2000, 1500);
        clip.setDocumentView(big);
        QVERIFY(clip.hasHorizontalScrollbar());
        QVERIFY(clip.hasVerticalScrollbar());
        // Read after the large document is installed, since scroll bars that take up room shrink
        // the viewport.
        const QSize port = clip.viewport()->size();
        clip.setCenterPoint({1000, 700});
        QCOMPARE(clip.centerPoint(), (PointD{1000, 700}));
        QCOMPARE(big->pos().x(), -int(1000 - port.width() / 2));
        // Replacing the document view must leave the old widget alive, because the test deletes it
        // here.
        delete doc;
    }
};

// Supplies a main() with the application object that widgets need. The moc output is included
// below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(ZoomViewsTest)
#include "zoomviews_qtest.moc"
