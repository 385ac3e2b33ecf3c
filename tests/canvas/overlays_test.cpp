/*
 * Checks the marks drawn over the canvas for selected and active tiles, and the drawing of the
 * canvas itself. Each overlay test changes a real TSView, calls an update on SelectionOverlays and
 * then reads the resulting paths, since the overlays follow the view only when updated. Time comes
 * from a number the test moves by hand, so moving dashes and the timed square need no waiting.
 * Expected coordinates are canvas units, with y pointing up, unless a transform takes them to
 * device pixels.
 */
#include "canvas/CanvasDrawing.h"
#include "canvas/SelectionOverlays.h"
#include "canvas/ZoomScale.h"
#include "pictures/BitmapConversions.h"
#include "platform/NotificationCenter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace tessora;

namespace {

// The zoom the overlays read, set for one test.
struct ScopedZoom {
    explicit ScopedZoom(double zoom) { setCurrentZoomScale(zoom); }
    // Puts back 1.0, not the zoom that was set before, so one scope inside another would lose the
    // outer value. The zoom is global and would otherwise leak into later tests.
    ~ScopedZoom() { setCurrentZoomScale(1.0); }
};

// Member order matters here: the view holds the address of the centre and the overlays call back
// into time, so both are declared before their users and destroyed after them. The lambda keeps
// this, so a Canvas must stay where it was built.
struct Canvas {
    NotificationCenter centre;
    TSView view{&centre};
    double time = 100;
    SelectionOverlays overlays{[this] { return time; }};
    std::vector<LayerPtr> tiles;

    Canvas() {
        // A main picture is fitted to a canvas 1800 wide, so 180 by 135 pixels give a canvas of
        // 1800 by 1350, the size the coordinates below rely on.
        QImage white(180, 135, QImage::Format_ARGB32_Premultiplied);
        white.fill(Qt::white);
        view.openMainImage(ImageObject(argbBitmapRep(white)), QString());
        for (const RectD& r :
             {RectD{100, 100, 200, 100}, RectD{600, 600, 100, 100}, RectD{1000, 200, 50, 50}})
            tiles.push_back(view.addLayerAtRect(r, 0, false));
    }
};

QRectF bounds(const ShapeLayer& layer) {
    // A layer without a path yields an empty rectangle, so comparing bounds with a real one fails
    // instead of reading an absent value.
    return layer.path ? layer.path->boundingRect() : QRectF();
}

} // namespace

TEST(SelectionOverlays, GeometryAtHalfZoom) {
    ScopedZoom zoom(0.5);
    Canvas c;
    c.view.addToSelection(c.tiles[0]);
    c.view.setOneSelectedLayer(c.tiles[0]);
    c.view.setSelectionBox({10, 20, 300, 200});
    c.view.setSelectionBoxVisible(true);
    c.overlays.updateCALayers(c.view);

    using L = SelectionOverlays;
    const ShapeLayer& ants = c.overlays.layer(L::selectionDash2);
    // Lengths are divided by the zoom to keep their size on screen: at 0.5 a width of 2 canvas
    // units is one screen point, and a dash of 12 is six.
    EXPECT_DOUBLE_EQ(ants.lineWidth, 2);
    EXPECT_EQ(ants.lineDash, (std::vector<double>{12, 12}));
    EXPECT_EQ(bounds(ants), QRectF(100, 100, 200, 100));
    EXPECT_DOUBLE_EQ(c.overlays.layer(L::selectionDash1).lineWidth, 2);
    EXPECT_DOUBLE_EQ(c.overlays.layer(L::selectionGuides1).lineWidth, 4);
    EXPECT_EQ(c.overlays.layer(L::selectionGuides2).lineDash, (std::vector<double>{6, 6}));
    // Handle circles of radius 7.2 centred 18 beyond each corner on both axes.
    const QRectF handles = bounds(c.overlays.layer(L::selectionHandles));
    // The left edge comes to 74.8. The tolerance is there because 7.2 has no exact binary form.
    EXPECT_NEAR(handles.left(), 100 - 18 - 7.2, 1e-9);
    EXPECT_NEAR(handles.bottom(), 200 + 18 + 7.2, 1e-9);
    EXPECT_NEAR(handles.right(), 300 + 18 + 7.2, 1e-9);
    EXPECT_TRUE(c.overlays.layer(L::selectionHandles).path->contains(QPointF(100 - 18, 100 - 18)));
    EXPECT_TRUE(c.overlays.layer(L::selectionHandles).path->contains(QPointF(300 + 18, 200 + 18)));
    // The rubber band, inset by one screen point.
    EXPECT_EQ(bounds(c.overlays.layer(L::selectionBoxDash1)), QRectF(12, 22, 296, 196));
    EXPECT_EQ(c.overlays.layer(L::selectionBoxDash2).lineDash, (std::vector<double>{12, 12}));

    // Painted in device space the ants are one pixel wide whatever the zoom.
    const QTransform toDevice = QTransform(0.5, 0, 0, -0.5, 0, 675);
    QImage device(900, 675, QImage::Format_ARGB32_Premultiplied);
    // Green differs from both the black and the white of the ants, so a pixel touched by either
    // can be told from the background.
    device.fill(qRgb(0, 128, 0));
    {
        // The block ends the painter before the pixels are read back.
        QPainter painter(&device);
        // The active tile alone: its box, ants and handles, without the outlines.
        c.view.setSelectionBoxVisible(false);
        // Takes the tile out of the selection but leaves it active, which is what keeps the ants
        // and handles while the guides go.
        c.view.clearSelection();
        c.overlays.updateCALayers(c.view);
        c.overlays.paint(painter, toDevice);
    }
    // The box's left side runs down device column 50 from row 575 to 625.
    int changedColumns = 0;
    // Row 600 is halfway along the side, away from the corner handles. Counting changed columns
    // around 50, instead of testing that one alone, also catches a line smeared over two columns.
    for (int x = 45; x <= 55; ++x)
        if (device.pixel(x, 600) != qRgb(0, 128, 0)) ++changedColumns;
    EXPECT_EQ(changedColumns, 1); // the white line under the black ants
}

TEST(SelectionOverlays, WhatShowsForTheSelection) {
    Canvas c;
    using L = SelectionOverlays;
    // An absent path is how a layer says it is hidden, so this asks for presence and not for an
    // empty shape.
    const auto shown = [&](L::Layer which) { return c.overlays.layer(which).path.has_value(); };
    c.view.addToSelection(c.tiles[0]);
    c.view.setOneSelectedLayer(c.tiles[0]);
    c.overlays.updateCALayers(c.view);
    EXPECT_TRUE(shown(L::selectionGuides1) && shown(L::selectionDash2) &&
                shown(L::selectionHandles));
    EXPECT_FALSE(shown(L::selectionBoxDash1));

    // With several tiles selected and none active, the guides stay but the ants and handles have
    // nothing to surround.
    c.view.setOneSelectedLayer(nullptr);
    for (const LayerPtr& t : c.tiles)
        c.view.addToSelection(t);
    c.overlays.updateCALayers(c.view);
    EXPECT_TRUE(shown(L::selectionGuides1) && shown(L::selectionGuides2));
    EXPECT_FALSE(shown(L::selectionDash1) || shown(L::selectionDash2) ||
                 shown(L::selectionHandles));
    // The guides' bounds are the union of the three tiles: x from 100 to 1050 and y from 100 to
    // 700.
    EXPECT_EQ(bounds(c.overlays.layer(L::selectionGuides1)), QRectF(100, 100, 950, 600));

    // Selected tiles beyond the canvas get no outline.
    c.tiles[2]->setBounds({5000, 5000, 50, 50});
    c.overlays.updateCALayers(c.view);
    EXPECT_EQ(bounds(c.overlays.layer(L::selectionGuides1)), QRectF(100, 100, 600, 600));
    c.view.deselectAll();
    c.overlays.updateCALayers(c.view);
    EXPECT_FALSE(shown(L::selectionGuides1));
}

TEST(SelectionOverlays, AntsPhaseFollowsTheClockAndRestartsOnRebuild) {
    ScopedZoom zoom(0.5);
    Canvas c;
    c.view.addToSelection(c.tiles[0]);
    c.view.setOneSelectedLayer(c.tiles[0]);
    c.overlays.updateCALayers(c.view);
    EXPECT_EQ(c.overlays.antsPhase(), 0);
    c.time += 0.5;
    c.overlays.advanceAnts();
    // Half a second at 12 points a second moves the dashes by 6.
    EXPECT_NEAR(c.overlays.antsPhase(), 6, 1e-9);
    c.time += 0.75; // a whole cycle is 12 points a second
    c.overlays.advanceAnts();
    // The phase wraps at the cycle length: 6 plus 0.75 times 12 is 15, which leaves 3.
    EXPECT_NEAR(c.overlays.antsPhase(), 3, 1e-9);
    // The ants' area is the four sides of the box, not the box's inside.
    const QTransform toDevice(1, 0, 0, -1, 0, 1350);
    // This transform is one to one and turned over, so the tile covers rows 1150 to 1250. The
    // first point is its corner, the second its centre, and the width limit leaves less than 20
    // pixels of margin around a side of 200.
    const QRegion ants = c.overlays.antsRegion(toDevice);
    EXPECT_TRUE(ants.contains(QPoint(100, 1250)));
    EXPECT_FALSE(ants.contains(QPoint(200, 1200)));
    EXPECT_LT(ants.boundingRect().width(), 220);

    // A changed selection rebuilds the paths at the next update, and the phase returns to 0
    // although the clock has moved on.
    c.view.addToSelection(c.tiles[1]);
    c.overlays.updateCALayers(c.view);
    EXPECT_EQ(c.overlays.antsPhase(), 0);
}

TEST(SelectionOverlays, DistanceSquareShowsForOneAndAHalfSeconds) {
    Canvas c;
    c.view.setKoravelDistance(0.25);
    c.view.setAppIsStillLoading(true);
    // While the application is loading, a distance change must not bring up the square.
    c.overlays.updateDistanceCALayer(c.view, {0, 0, 1800, 1350});
    EXPECT_FALSE(c.overlays.distanceSquareShown());

    c.view.setAppIsStillLoading(false);
    // The visible part: the right half of the canvas, with margins beyond it.
    c.overlays.updateDistanceCALayer(c.view, {900, -100, 1200, 1600});
    ASSERT_TRUE(c.overlays.distanceSquareShown());
    const ShapeLayer& square = c.overlays.layer(SelectionOverlays::distanceBoxDash1);
    // The centre is that of the visible canvas: x from 900 to 1800 gives 1350 and y from 0 to 1350
    // gives 675, with the margins cut off. The side of 450 equals 0.25 of the canvas width.
    EXPECT_EQ(bounds(square), QRectF(1350 - 225, 675 - 225, 450, 450));
    EXPECT_DOUBLE_EQ(square.lineWidth, 3);
    c.time += 1.4;
    EXPECT_TRUE(c.overlays.distanceSquareShown());
    // At 1.6 seconds the square has expired with no further update, so the question itself has to
    // look at the clock.
    c.time += 0.2;
    EXPECT_FALSE(c.overlays.distanceSquareShown());
}

TEST(SelectionOverlays, PathConversionClosesTheLastSubpath) {
    QPainterPath triangle;
    triangle.moveTo(0, 0);
    triangle.lineTo(10, 0);
    triangle.lineTo(10, 10);
    const QPainterPath closed = *quartzPath(triangle);
    const QPainterPath open = *quartzPathNotClosed(triangle);
    // The closing line back to the start is the fourth element. It must exist before element 3 is
    // read, hence the fatal check.
    ASSERT_EQ(closed.elementCount(), 4);
    EXPECT_EQ(QPointF(closed.elementAt(3)), QPointF(0, 0));
    EXPECT_EQ(open.elementCount(), 3);
    EXPECT_FALSE(quartzPath(QPainterPath()).has_value());
    EXPECT_FALSE(quartzPathNotClosed(QPainterPath()).has_value());
}

TEST(CanvasDrawing, PatternAndShadowFollowTheZoom) {
    QImage blank(16, 16, QImage::Format_ARGB32_Premultiplied);
    blank.fill(qRgb(200, 200, 200));
    struct Row {
        double zoom;
        QSizeF size;
    };
    // The side is 16 divided by the zoom and rounded: 0.3 gives 53.3, so 53. Zoom 0 is treated as
    // 1 to avoid dividing by it, and 64 would give a quarter pixel, so the size is held at one at
    // least.
    for (const Row& row : {Row{2, {8, 8}}, Row{0.3, {53, 53}}, Row{1, {16, 16}}, Row{0, {16, 16}},
                           Row{64, {1, 1}}}) {
        const ImageObject pattern = makeScaledBackground(blank, row.zoom);
        EXPECT_EQ(pattern.size(), row.size) << row.zoom;
        ASSERT_TRUE(pattern.hasBitmap());
        // Drawn one unit larger: no transparent seam at the far edges.
        EXPECT_EQ(pattern.bitmap().qImage().pixel(int(row.size.width()) - 1, 0),
                  qRgb(200, 200, 200))
            << row.zoom;
    }

    NotificationCenter centre;
    TSView view(&centre);
    // The view starts with a blur of 6 and an offset of 1, -1; zoom 2 doubles both and leaves the
    // colour alone.
    const TileShadow shadow = shadowForZoom(view, 2);
    EXPECT_DOUBLE_EQ(shadow.blurRadius, 12);
    EXPECT_EQ(shadow.offset, QPointF(2, -2));
    EXPECT_EQ(shadow.colour, view.shadow().colour);
}

TEST(CanvasDrawing, OnlyTilesMeetingTheDirtyAreaAreDrawn) {
    NotificationCenter centre;
    TSView view(&centre);
    view.setDefaultSize({1000, 1000});
    view.addLayerAtRect({100, 100, 90, 90}, 0, false); // redraw rectangle 70 .. 220
    view.addLayerAtRect({500, 500, 90, 90}, 0, false);
    QImage device(1000, 1000, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&device);
    painter.setTransform(QTransform(1, 0, 0, -1, 0, 1000));
    const ImageObject none;
    // The result counts the tiles drawn. An area starting at 219 overlaps the first tile's redraw
    // rectangle by one unit, while one starting at 220 merely touches its edge and draws nothing.
    EXPECT_EQ(drawCanvasRect(view, painter, {0, 0, 1000, 1000}, 1, none), 2);
    EXPECT_EQ(drawCanvasRect(view, painter, {219, 219, 10, 10}, 1, none), 1); // one unit in
    EXPECT_EQ(drawCanvasRect(view, painter, {220, 220, 10, 10}, 1, none), 0);
}
