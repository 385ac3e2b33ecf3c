/*
 * Checks the rectangle, angle and containment functions against results worked out by hand. The
 * rectangle functions run from one table, whose rows hold an actual value, an expected value and
 * the tolerance between them; a shared helper compares the two coordinate by coordinate. No state
 * passes from one test to another, so a row or a test can be added or dropped by itself.
 */
#include "tiles/LayerGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tessora;

namespace {

// Each coordinate is compared by itself, so a failure shows which one is off. The tolerance is
// absolute, and 0 asks for equal values.
void expectRectNear(const RectD& actual, const RectD& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.width, expected.width, tolerance);
    EXPECT_NEAR(actual.height, expected.height, tolerance);
}

} // namespace

TEST(LayerGeometry, RectangleOperationsGiveTheDocumentedExamples) {
    struct Case {
        const char* name;
        RectD actual;
        RectD expected;
        double tolerance;
    };
    const RectD tile{0, 0, 100, 50};
    // Worked by hand: the 100 x 50 tile has its centre at (50, 25), so a quarter turn gives 50 x
    // 100 from (50 - 25, 25 - 50). At 45 degrees half the side is (50 + 25) x 0.7071 = 53.033. In
    // the first borders row 2 and 5 leave a width of 193, while 0 and 0.01 each take 0.4, leaving
    // a height of 99.2. Fitting 4:3 into 100 x 100 gives a height of 75, centred at 12.5; filling
    // gives a width of 133.33, which hangs over by 16.67 on each side. A ratio with a zero or
    // negative part gives the empty rectangle.
    const Case cases[] = {
        {"rotated 90", rotatedBoundingRect(tile, 90), {25, -25, 50, 100}, 1e-9},
        {"rotated 45",
         rotatedBoundingRect(tile, 45),
         {50 - 53.033, 25 - 53.033, 106.066, 106.066},
         1e-3},
        {"rotated -90", rotatedBoundingRect(tile, -90), {25, -25, 50, 100}, 1e-9},
        {"borders",
         insetRectForBorders({0, 0, 200, 100}, {2, 0, 5, 0.01}),
         {2, 0.4, 193, 99.2},
         1e-12},
        {"borders of one percent",
         insetRectForBorders({10, 10, 200, 100}, {1, 1, 1, 1}),
         {11, 11, 198, 98},
         1e-12},
        {"fit 4:3", aspectFitRect({0, 0, 100, 100}, {4, 3}), {0, 12.5, 100, 75}, 1e-12},
        {"fill 4:3", aspectFillRect({0, 0, 100, 100}, {4, 3}), {-16.6667, 0, 133.3333, 100}, 1e-4},
        {"fit without ratio", aspectFitRect({0, 0, 100, 100}, {0, 3}), {}, 0},
        {"fill without ratio", aspectFillRect({0, 0, 100, 100}, {4, -1}), {}, 0},
        {"from points", rectFromPoints({10, 20}, {5, 30}), {5, 20, 5, 10}, 0},
        {"centred", rectCenteredAt(50, 25, 30, 10), {35, 20, 30, 10}, 0},
        {"outset", outsetRect({10, 20, 30, 40}, 2.5), {7.5, 17.5, 35, 45}, 0},
        {"scaled", scaleRect({10, 20, 30, 40}, 2, 0.5), {20, 10, 60, 20}, 0},
        {"scaled about centre",
         scaleRectAboutCenter({10, 20, 30, 40}, 2, 0.5),
         {-5, 30, 60, 20},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRectNear(c.actual, c.expected, c.tolerance);
    }
    // No turn gives the rectangle back exactly, and turning keeps the centre.
    EXPECT_EQ(rotatedBoundingRect({1.25, -3.5, 7.75, 9}, 0), (RectD{1.25, -3.5, 7.75, 9}));
    const PointD centre = rotatedBoundingRect(tile, 45).center();
    EXPECT_NEAR(centre.x, 50, 1e-9);
    EXPECT_NEAR(centre.y, 25, 1e-9);
}

TEST(LayerGeometry, AngleConversions) {
    // Compared exactly: the conversion has to equal one multiplication by this constant in double
    // precision.
    EXPECT_EQ(degreesToRadians(180), 180 * 0.017453292519943295);
    EXPECT_NEAR(radiansToDegrees(M_PI / 2), 90, 1e-12);
    EXPECT_NEAR(radiansToDegrees(degreesToRadians(-37.5)), -37.5, 1e-12);
}

TEST(LayerGeometry, ContainmentIsHalfOpen) {
    const RectD rect{10, 20, 30, 40};
    struct Case {
        PointD point;
        bool inside;
    };
    // The rectangle reaches from (10, 20) to (40, 60). Its left and lower edges belong to it, x =
    // 40 and y = 60 do not, so tiles that share an edge never both claim a point on it.
    for (const Case& c : {Case{{10, 20}, true}, Case{{10, 59.999}, true}, Case{{39.999, 20}, true},
                          Case{{40, 30}, false}, Case{{20, 60}, false}, Case{{9.999, 30}, false},
                          Case{{20, 19.999}, false}, Case{{25, 40}, true}}) {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.y);
        EXPECT_EQ(rectContainsPoint(rect, c.point), c.inside);
    }
    // With no width nothing is inside, not even a point on the edge: x would have to be at least 0
    // and below 0.
    EXPECT_FALSE(rectContainsPoint(RectD{0, 0, 0, 10}, {0, 5}));
}
