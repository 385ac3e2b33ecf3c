#include "canvas/ui/CustomCursors.h"
#include "canvas/ui/HNZoomScrollView.h"
#include "canvas/ui/TSViewWidget.h"
#include "pictures/BitmapConversions.h"
#include "platform/NotificationCenter.h"
#include "project/ProjectFile.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace tessora;

namespace {

const QRgb kGreen = qRgb(0, 160, 0);
const QRgb kRed = qRgb(220, 0, 0);
const QRgb kBlue = qRgb(0, 0, 220);

ImageObject solid(int w, int h, QRgb colour) {
    QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
    picture.fill(colour);
    return ImageObject(argbBitmapRep(picture));
}

// Red on its top half, blue below: shows which way a tile's picture stands.
ImageObject redOverBlue(int w, int h) {
    QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
    picture.fill(kBlue);
    QPainter(&picture).fillRect(0, 0, w, h / 2, QColor(kRed));
    return ImageObject(argbBitmapRep(picture));
}

// The largest difference of one colour channel between two pictures of a size.
int maxDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

// A canvas of 1800 x 1350 over a green main image, shown in a zoom view at a zoom, with
// the overlays on a clock the test moves.
struct Shown {
    NotificationCenter centre;
    TSView view{&centre};
    HNZoomScrollView scroll;
    TSViewWidget* widget = new TSViewWidget(view);
    double time = 1000;

    explicit Shown(double zoom, QSize size = QSize(520, 400)) {
        widget->setClock([this] { return time; });
        view.openMainImage(solid(180, 135, kGreen), QStringLiteral("main"));
        view.setDrawBorders(false);
        scroll.setSubView(widget);
        scroll.resize(size);
        scroll.show();
        scroll.setScaleFactor(float(zoom));
        // The canvas's top-left corner at the view's top-left corner.
        scroll.horizontalScrollBar()->setValue(0);
        scroll.verticalScrollBar()->setValue(0);
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&scroll); }

    LayerPtr tile(const RectD& bounds, const ImageObject& picture, float angle = 0) {
        LayerPtr layer = view.addLayerAtRect(bounds, angle, false);
        layer->loadImage(picture, RectD{}, SizeD{}, QString());
        // As the tools that add tiles do.
        view.listener().setNeedsDisplay();
        return layer;
    }
    QPoint device(PointD p) const {
        return widget->documentToWidgetTransform().map(p.toQPointF()).toPoint();
    }
    QImage shot() {
        QCoreApplication::processEvents();
        return widget->grab().toImage();
    }
    QRgb at(const QImage& image, PointD p) const { return image.pixel(device(p)); }
};

} // namespace

class CanvasWidgetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tilesPaintBottomFirstOverTheMainImageOrThePattern();
    void aTurnedTileDrawsItsPictureUprightAndTurned();
    void startingPictureAndOpenedProject();
    void pressDragReleaseMovesByTheDragAtZoomTwo();
    void modifiersAndArrowKeysFromTheKeyboard();
    void overlaysFollowTheSelectionWithoutGhosts();
    void antsTickRepaintsOnlyTheAnts();
    void distanceSquareFlashes();
    void scrollingRepaintsOnlyWhatComesIn();
    void cursorsOverTheHandles();
};

void CanvasWidgetTest::tilesPaintBottomFirstOverTheMainImageOrThePattern() {
    Shown s(0.25);
    QVERIFY(s.exposed());
    s.tile({400, 400, 400, 300}, solid(40, 30, kBlue));
    s.tile({200, 200, 400, 300}, solid(40, 30, kRed)); // on top
    s.view.setDrawBackground(true);
    QImage image = s.shot();
    QCOMPARE(s.at(image, {500, 450}), kRed);     // the overlap shows the top tile
    QCOMPARE(s.at(image, {700, 650}), kBlue);    // the bottom tile beside it
    QCOMPARE(s.at(image, {1500, 1200}), kGreen); // the main image around them

    s.view.setDrawBackground(false);
    image = s.shot();
    QCOMPARE(s.at(image, {500, 450}), kRed);
    int green = 0, pattern = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (p == kGreen) ++green;
            if (p == qRgb(255, 255, 255) || p == qRgb(230, 230, 230)) ++pattern;
        }
    QCOMPARE(green, 0);
    QVERIFY2(pattern > image.width() * image.height() / 2, qPrintable(QString::number(pattern)));
    // The pattern keeps its size on the screen: 8-pixel squares at any zoom.
    s.scroll.setScaleFactor(0.5f);
    QCOMPARE(s.widget->scaledBackground().size(), QSizeF(32, 32));
}

void CanvasWidgetTest::aTurnedTileDrawsItsPictureUprightAndTurned() {
    Shown s(0.25);
    QVERIFY(s.exposed());
    s.tile({100, 500, 400, 300}, redOverBlue(40, 30));
    s.tile({1000, 500, 400, 300}, redOverBlue(40, 30), 90);
    const QImage image = s.shot();
    // Upright: red above blue.
    QCOMPARE(s.at(image, {300, 750}), kRed);
    QCOMPARE(s.at(image, {300, 550}), kBlue);
    // A quarter turn counter-clockwise brings the picture's top to the left.
    QCOMPARE(s.at(image, {1100, 650}), kRed);
    QCOMPARE(s.at(image, {1300, 650}), kBlue);
    QCOMPARE(s.at(image, {1300, 830}), kBlue); // inside the turned tile, beyond its old top
    QCOMPARE(s.at(image, {1100, 470}), kRed);  // and below its old bottom
}

void CanvasWidgetTest::startingPictureAndOpenedProject() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("two.tsproj"));
    {
        Shown saved(0.25);
        QImage white(QStringLiteral(":/white.png"));
        QVERIFY(!white.isNull());
        saved.view.openMainImage(ImageObject(argbBitmapRep(white)), QString());
        saved.view.setDrawBackground(true);
        QVERIFY(saved.exposed());
        saved.scroll.zoomToFit();
        // The white starting picture over the whole canvas.
        const QImage image = saved.shot();
        const QRect canvas = saved.widget->documentToWidgetTransform()
                                 .mapRect(QRectF(0, 0, 1800, saved.view.defaultSize().height))
                                 .toAlignedRect()
                                 .adjusted(1, 1, -2, -2);
        for (QPoint p : {canvas.topLeft(), canvas.center(), canvas.bottomRight()})
            QCOMPARE(image.pixel(p), qRgb(255, 255, 255));

        saved.tile({100, 100, 300, 200}, solid(30, 20, kRed));
        saved.tile({900, 500, 300, 200}, solid(30, 20, kBlue));
        ProjectFile file(saved.view);
        QVERIFY(file.saveProjToPath(path));
    }
    Shown opened(0.25);
    QVERIFY(opened.exposed());
    ProjectFile file(opened.view);
    QVERIFY(file.openProjFromPath(path));
    file.waitForOpening();
    QCOMPARE(opened.view.layers().size(), size_t(2));
    const QImage image = opened.shot();
    QCOMPARE(opened.at(image, {250, 200}), kRed);
    QCOMPARE(opened.at(image, {1050, 600}), kBlue);
}

void CanvasWidgetTest::pressDragReleaseMovesByTheDragAtZoomTwo() {
    Shown s(2);
    s.view.setDrawBackground(true);
    QVERIFY(s.exposed());
    // Near the canvas's top-left corner, where the zoomed view shows it.
    const LayerPtr tile = s.tile({50, 1200, 100, 100}, solid(10, 10, kRed));
    const QPoint press = s.device({100, 1250});
    QTest::mousePress(s.widget, Qt::LeftButton, {}, press);
    QCOMPARE(s.view.oneSelectedLayer(), tile);
    QTest::mouseMove(s.widget, press + QPoint(30, 20));
    QTest::mouseMove(s.widget, press + QPoint(60, 40));
    QTest::mouseRelease(s.widget, Qt::LeftButton, {}, press + QPoint(60, 40));
    // 60 x 40 pixels at 200 % are 30 x 20 canvas units, y up.
    QCOMPARE(tile->bounds(), (RectD{80, 1180, 100, 100}));
    QVERIFY(s.view.isModifyed());
    const QImage image = s.shot();
    QCOMPARE(s.at(image, {85, 1185}), kRed);
    QCOMPARE(s.at(image, {60, 1290}), kGreen); // the old place is repainted
}

void CanvasWidgetTest::modifiersAndArrowKeysFromTheKeyboard() {
    // At 50 % every even canvas coordinate is a whole pixel.
    Shown s(0.5);
    QVERIFY(s.exposed());
    const LayerPtr tile = s.tile({200, 900, 300, 200}, solid(30, 20, kRed));
    // Alt drags a new tile.
    const QPoint from = s.device({600, 700});
    const QPoint to = s.device({800, 900});
    QTest::mousePress(s.widget, Qt::LeftButton, Qt::AltModifier, from);
    QCOMPARE(s.view.mouseMoveType(), handle::kNewLayer);
    QTest::mouseMove(s.widget, to);
    QTest::mouseRelease(s.widget, Qt::LeftButton, Qt::AltModifier, to);
    QCOMPARE(s.view.layers().size(), size_t(2));
    QCOMPARE(s.view.layers().front()->bounds(), (RectD{600, 700, 200, 200}));
    // The Meta key starts a rubber band even over a tile.
    QTest::mousePress(s.widget, Qt::LeftButton, Qt::MetaModifier, s.device({300, 1000}));
    QCOMPARE(s.view.mouseMoveType(), handle::kRubberBand);
    QTest::mouseRelease(s.widget, Qt::LeftButton, Qt::MetaModifier, s.device({300, 1000}));
    QVERIFY(s.view.selectedLayers().empty());
    // Ctrl adds a tile to the selection.
    QTest::mouseClick(s.widget, Qt::LeftButton, {}, s.device({300, 1000}));
    QTest::mouseClick(s.widget, Qt::LeftButton, Qt::ControlModifier, s.device({700, 800}));
    QCOMPARE(s.view.selectedLayers().size(), size_t(2));
    // Arrows by key code, by 10 with Ctrl, also with the tiles locked.
    s.view.setLockTiles(true);
    QTest::keyClick(s.widget, Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClick(s.widget, Qt::Key_Left);
    QCOMPARE(tile->bounds(), (RectD{199, 910, 300, 200}));
    s.view.setLockTiles(false);
    // The right button drives nothing (it is left to the context menu).
    QTest::ignoreMessage(QtWarningMsg,
                         "Mouse event \"MousePress\" not accepted by receiving widget");
    QTest::ignoreMessage(QtWarningMsg,
                         "Mouse event \"MouseRelease\" not accepted by receiving widget");
    QTest::mousePress(s.widget, Qt::RightButton, {}, s.device({300, 1000}));
    QVERIFY(!s.view.mouseIsPressed());
    QTest::mouseRelease(s.widget, Qt::RightButton, {}, s.device({300, 1000}));
}

void CanvasWidgetTest::overlaysFollowTheSelectionWithoutGhosts() {
    Shown s(0.5);
    QVERIFY(s.exposed());
    s.view.setDrawBackground(true);
    const LayerPtr tile = s.tile({100, 900, 200, 100}, solid(20, 10, kRed));
    // The handle circle 9 screen points beyond the top-right corner: white fill.
    const auto handle = [&](const RectD& b) {
        return s.device({b.x + b.width, b.y + b.height}) + QPoint(9, -9);
    };
    QImage image = s.shot();
    QCOMPARE(image.pixel(handle(tile->bounds())), kGreen);

    QTest::mouseClick(s.widget, Qt::LeftButton, {}, s.device({200, 950}));
    image = s.shot();
    QCOMPARE(image.pixel(handle(tile->bounds())), qRgb(255, 255, 255));
    // The box's ants and white line lie on the tile's edge.
    const QPoint edge = s.device({100, 950});
    QVERIFY(image.pixel(edge) != kRed && image.pixel(edge) != kGreen);

    // Moved by the keys, the old handles leave no trace.
    const QPoint old = handle(tile->bounds());
    for (int i = 0; i < 8; ++i)
        QTest::keyClick(s.widget, Qt::Key_Down, Qt::ControlModifier);
    image = s.shot();
    QCOMPARE(image.pixel(old), kGreen);
    QCOMPARE(image.pixel(handle(tile->bounds())), qRgb(255, 255, 255));

    s.view.deselectAll();
    image = s.shot();
    QCOMPARE(image.pixel(handle(tile->bounds())), kGreen);
    QVERIFY(!s.widget->antsRunning());

    // The rubber band shows while it is dragged, and goes with the release.
    const QPoint a = s.device({600, 600}), b = s.device({900, 800});
    QTest::mousePress(s.widget, Qt::LeftButton, {}, a);
    QTest::mouseMove(s.widget, b);
    image = s.shot();
    QVERIFY(image.pixel(s.device({750, 800}) + QPoint(0, 1)) != kGreen);
    QTest::mouseRelease(s.widget, Qt::LeftButton, {}, b);
    image = s.shot();
    QCOMPARE(image.pixel(s.device({750, 800}) + QPoint(0, 1)), kGreen);
}

void CanvasWidgetTest::antsTickRepaintsOnlyTheAnts() {
    Shown s(0.5);
    QVERIFY(s.exposed());
    const LayerPtr first = s.tile({100, 900, 200, 100}, solid(20, 10, kRed));
    const LayerPtr second = s.tile({500, 900, 200, 100}, solid(20, 10, kBlue));
    QTest::mouseClick(s.widget, Qt::LeftButton, {}, s.device({200, 950}));
    s.shot();
    QVERIFY(s.widget->antsRunning());

    s.time += 0.5;
    const qint64 drawn = s.widget->tileDrawCount();
    s.widget->antsTick();
    s.widget->displayIfNeeded();
    QCOMPARE(s.widget->overlays().antsPhase(), 6.0);
    QCOMPARE(s.widget->tileDrawCount(), drawn);
    const QRegion ants = s.widget->overlays().antsRegion(s.widget->documentToWidgetTransform());
    QVERIFY(!s.widget->lastPaintRegion().isEmpty());
    QVERIFY((s.widget->lastPaintRegion() - ants).isEmpty());
    QVERIFY(!s.widget->lastPaintRegion().contains(s.device({200, 950})));

    // Another selection rebuilds the overlays: the ants start again.
    QTest::mouseClick(s.widget, Qt::LeftButton, {}, s.device({600, 950}));
    s.shot();
    QCOMPARE(s.view.oneSelectedLayer(), second);
    QCOMPARE(s.widget->overlays().antsPhase(), 0.0);
}

void CanvasWidgetTest::distanceSquareFlashes() {
    Shown s(0.5);
    s.view.setDrawBackground(true);
    QVERIFY(s.exposed());
    s.view.setKoravelDistance(0.1); // a square of 180 canvas units about the visible centre
    s.widget->updateDistanceCALayer();
    const PointD centre = SelectionOverlays::midTSPoint(s.view, s.widget->visibleCanvasRect());
    const QPoint inside = s.device({centre.x, centre.y});
    const QPoint edge = s.device({centre.x - 90, centre.y});
    QImage image = s.shot();
    // Half-white over the green picture inside, a pale edge around it.
    QVERIFY(qRed(image.pixel(inside)) > 100 && qGreen(image.pixel(inside)) > 160);
    QVERIFY(image.pixel(edge) != kGreen);
    s.time += 1.6;
    s.widget->update();
    image = s.shot();
    QCOMPARE(image.pixel(inside), kGreen);
    QCOMPARE(image.pixel(edge), kGreen);
}

void CanvasWidgetTest::scrollingRepaintsOnlyWhatComesIn() {
    Shown s(0.5);
    s.view.setDrawBackground(true);
    QVERIFY(s.exposed());
    for (int i = 0; i < 12; ++i)
        s.tile({100.0 + i * 70, 250.0 + i * 80, 60, 80}, redOverBlue(6, 8), float(i * 15));
    s.shot();
    qint64 before = s.widget->tileDrawCount();
    s.view.listener().setNeedsDisplay();
    s.shot();
    const qint64 everything = s.widget->tileDrawCount() - before;
    for (QPoint to : {QPoint(37, 0), QPoint(37, 53), QPoint(17, 94), QPoint(0, 0)}) {
        before = s.widget->tileDrawCount();
        s.scroll.horizontalScrollBar()->setValue(to.x());
        s.scroll.verticalScrollBar()->setValue(to.y());
        const QImage scrolled = s.shot();
        QVERIFY(s.widget->tileDrawCount() - before < everything);
        // The same picture as a repaint of everything.
        s.view.listener().setNeedsDisplay();
        // Edge pixels of turned tiles may round differently by a level or two where a
        // paint starts its spans elsewhere.
        QVERIFY(maxDifference(scrolled, s.shot()) <= 3);
    }
}

void CanvasWidgetTest::cursorsOverTheHandles() {
    Shown s(1, QSize(700, 500));
    QVERIFY(s.exposed());
    s.tile({100, 1100, 200, 100}, solid(20, 10, kRed));
    QTest::mouseClick(s.widget, Qt::LeftButton, {}, s.device({200, 1150}));
    QTest::mouseMove(s.widget, s.device({100, 1200}) + QPoint(1, 1));
    QCOMPARE(s.widget->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(s.widget->cursor().hotSpot(), QPoint(7, 7));
    QCOMPARE(s.widget->cursor().pixmap().toImage(), nwseCursor().pixmap().toImage());
    QTest::mouseMove(s.widget, s.device({200, 1200}));
    QCOMPARE(s.widget->cursor().shape(), Qt::SizeVerCursor);
    QTest::mouseMove(s.widget, s.device({309, 1209}));
    QCOMPARE(s.widget->cursor().pixmap().toImage(), rotaCursor().pixmap().toImage());
    QTest::mouseMove(s.widget, s.device({600, 1000}));
    QCOMPARE(s.widget->cursor().shape(), Qt::ArrowCursor);
    for (const QCursor* c : {&swneCursor(), &moveCursor()})
        QVERIFY(!c->pixmap().isNull());
}

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CanvasWidgetTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "canvaswidget_qtest.moc"
