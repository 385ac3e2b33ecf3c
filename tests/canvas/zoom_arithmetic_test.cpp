#include "canvas/ZoomArithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tessora;

TEST(ZoomFactor, StepsAndFit) {
    // Each step goes through the float setter, as the view does.
    double f = 1.0;
    for (int i = 0; i < 3; ++i)
        f = *acceptedZoomFactor(zoomInRequest(f));
    EXPECT_NEAR(f, 1.728, 1e-6);
    for (int i = 0; i < 3; ++i)
        f = *acceptedZoomFactor(zoomOutRequest(f));
    EXPECT_NEAR(f, 1.0, 1e-6);

    EXPECT_FLOAT_EQ(*zoomToFitRequest({900, 900}, {1800, 1350}), 0.5f);
    EXPECT_FLOAT_EQ(*zoomToFitRequest({900, 2000}, {1800, 1350}), 0.5f);
    EXPECT_FLOAT_EQ(*zoomToFitRequest({1800, 675}, {1800, 1350}), 0.5f);
    EXPECT_FALSE(zoomToFitRequest({900, 900}, {0, 1350}));
    EXPECT_FALSE(zoomToFitRequest({0, 900}, {1800, 1350}));
    EXPECT_FALSE(zoomToFitRequest({900, 900}, {std::numeric_limits<double>::infinity(), 10}));
}

TEST(ZoomFactor, RefusesBadFactorsAndHoldsTheBounds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {0.0f, -0.0f, -1.0f, nan, inf, -inf})
        EXPECT_FALSE(acceptedZoomFactor(bad));
    EXPECT_EQ(*acceptedZoomFactor(0.5f), 0.5f);
    EXPECT_EQ(*acceptedZoomFactor(1e-9f), kMinimumZoomFactor);
    EXPECT_EQ(*acceptedZoomFactor(1e9f), kMaximumZoomFactor);
    EXPECT_EQ(kMinimumZoomFactor, 0.01f);
    EXPECT_EQ(kMaximumZoomFactor, 32.0f);
}

TEST(ZoomTransform, MapsYUpCanvasToYDownDevice) {
    const QTransform t = canvasToDeviceTransform(2.0, {100, 50}, {10, 20});
    // Canvas bottom-left sits at the bottom of the scaled canvas, less the scroll.
    EXPECT_EQ(t.map(QPointF(0, 0)), QPointF(-10, 80));
    EXPECT_EQ(t.map(QPointF(100, 50)), QPointF(190, -20));
    EXPECT_EQ(t.inverted().map(QPointF(-10, 80)), QPointF(0, 0));

    EXPECT_EQ(scrollRangeFor(2000, 800), 1200);
    EXPECT_EQ(scrollRangeFor(500, 800), 0);
    EXPECT_EQ(scrollRangeFor(800.2, 800), 1);
}

TEST(CentringClip, ConstrainCentresASmallDocumentAndClampsALargeOne) {
    for (PointD q : {PointD{0, 0}, PointD{500, -900}, PointD{-3, 7}})
        EXPECT_EQ(constrainScrollPoint(q, {400, 300}, {800, 600}), (PointD{-200, -150}));
    EXPECT_EQ(constrainScrollPoint({-50, 900}, {1000, 1000}, {800, 600}), (PointD{0, 400}));
    EXPECT_EQ(constrainScrollPoint({120.5f, 33.4f}, {1000, 1000}, {800, 600}), (PointD{121, 33}));
    // Mixed: scrolls on x, centred on y; odd difference rounds half away from zero.
    EXPECT_EQ(constrainScrollPoint({50, 50}, {1000, 301}, {800, 600}), (PointD{50, -150}));
    EXPECT_EQ(constrainScrollPoint({50, 50}, {1000, 299}, {800, 600}), (PointD{50, -151}));
}

TEST(CentringClip, CentreAndCentrePoint) {
    // Larger document: the point lands in the middle, within the scroll range.
    EXPECT_EQ(scrollOriginCentringPoint({1000, 700}, {2000, 1500}, {800, 600}, {800, 600}),
              (PointD{600, 400}));
    EXPECT_EQ(scrollOriginCentringPoint({100, 100}, {2000, 1500}, {800, 600}, {800, 600}),
              (PointD{0, 0}));
    // Smaller document: centred whatever the point.
    EXPECT_EQ(scrollOriginCentringPoint({1000, 700}, {400, 300}, {800, 600}, {800, 600}),
              (PointD{-200, -150}));

    EXPECT_EQ(clipViewCenterPoint({600, 400, 800, 600}, {2000, 1500}), (PointD{1000, 700}));
    EXPECT_EQ(clipViewCenterPoint({-200, -150, 800, 600}, {401, 300}), (PointD{201, 150}));
}

TEST(CentringClip, ScrollerLayoutCases) {
    struct Case {
        SizeD frame, doc;
        PointD origin;
        bool h, v;
        ScrollerLayout expected;
    };
    const Case cases[] = {
        // Fits: centred, no scrollers.
        {{800, 600}, {400, 300}, {5, 5}, false, false, {false, false, {-200, -150}}},
        // Fits, with scrollers recorded: their allowance enters the centring.
        {{800, 600}, {400, 300}, {5, 5}, true, true, {false, false, {-208, -158}}},
        // Wide and short: horizontal only; -142.5 rounds to -143.
        {{800, 600}, {1000, 300}, {40, 9}, false, false, {true, false, {40, -143}}},
        {{800, 600}, {1000, 300}, {40, 9}, true, false, {true, false, {40, -150}}},
        // Tall and narrow: vertical only.
        {{800, 600}, {300, 1000}, {9, 40}, false, false, {false, true, {-243, 40}}},
        // Both larger.
        {{800, 600}, {1000, 1000}, {40, 50}, false, false, {true, true, {40, 50}}},
        // Wider by less than the allowance of a recorded vertical scroller, short: the
        // last rule centres it; -2.5 rounds to -3.
        {{800, 600}, {810, 600}, {3, 4}, false, true, {false, false, {-3, 0}}},
    };
    for (const Case& c : cases) {
        const ScrollerLayout got = updatedScrollerLayout(c.frame, c.doc, c.origin, c.h, c.v);
        EXPECT_EQ(got.horizontal, c.expected.horizontal);
        EXPECT_EQ(got.vertical, c.expected.vertical);
        EXPECT_EQ(got.origin, c.expected.origin)
            << c.doc.width << "x" << c.doc.height << " -> " << got.origin.x << "," << got.origin.y;
    }
}
