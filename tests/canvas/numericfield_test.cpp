/*
 * Checks the arithmetic behind numeric text fields without any widget. The first test steps a
 * shown number up or down for each kind of field and compares the result exactly. The second turns
 * text into numbers and back, since a step starts from the text in the field and ends by writing
 * text again.
 */
#include "canvas/NumericFieldStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tessora;

TEST(NumericFieldStep, StepsAndLimitsOfEachKind) {
    using K = NumericFieldKind;
    // A double holds each 32-bit integer exactly, so the limits can be compared with equality.
    constexpr double intMax = std::numeric_limits<qint32>::max();
    struct Row {
        K kind;
        double shown;
        bool up;
        double expected;
    };
    // Integer and Percent fields stop at 0 going down, so -3 down gives 0 while -3 up gives -2.
    // Out-of-range numbers are clamped before the step: -1e12 becomes the minimum and then moves
    // up by one. NaN counts as 0. Float results are rounded to float, which is why 0.3 up gives
    // 0.4000000059604645; 1e9 plus 1 rounds back to 1e9 because floats there lie 64 apart.
    const Row rows[] = {
        {K::Integer, 0, false, 0},
        {K::Integer, 0, true, 1},
        {K::Integer, -3, false, 0},
        {K::Integer, -3, true, -2},
        {K::Integer, 7.9, true, 8}, // the field's integer value is truncated
        {K::Integer, intMax, true, intMax},
        {K::Integer, 1e12, true, intMax},
        {K::Integer, -1e12, true, std::numeric_limits<qint32>::min() + 1.0},
        {K::Integer, std::nan(""), true, 1},
        {K::Percent, 0.995, true, 1},
        {K::Percent, 0.004, false, 0},
        {K::Percent, 0.5, true, double(float(double(0.5f) + 0.01))},
        {K::Percent, 1.0, true, 1},
        {K::Float, 0.3, true, 0.4000000059604645},
        {K::Float, 0.3, false, double(float(double(0.3f) - 0.1))},
        {K::Float, -5, false, double(float(-5.1))},
        {K::FloatUnlimited, -0.5, false, -1.5},
        {K::FloatUnlimited, 1e9, true, 1e9},
        {K::FloatUnlimited, std::nan(""), false, -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(numericFieldStep(row.kind, row.shown, row.up), row.expected)
            << int(row.kind) << " " << row.shown << (row.up ? " up" : " down");
}

TEST(NumericFieldStep, TextReadsAsTheNumberItShowsAndNoNumberAsZero) {
    using S = NumericFieldStyle;
    struct Row {
        const char* text;
        S style;
        double expected;
    };
    // Text that overflows a double, such as 1e999, reads as 0 just like text with no number.
    // Percent text is divided by 100 with or without its sign, so "40" gives 0.4.
    const Row rows[] = {
        {"12", S::Decimal, 12},       {" -3 ", S::Decimal, -3},      {"0.3", S::Decimal, 0.3},
        {"", S::Decimal, 0},          {"abc", S::Decimal, 0},        {"1e999", S::Decimal, 0},
        {"99.5%", S::Percent, 0.995}, {"99.5 %", S::Percent, 0.995}, {"40", S::Percent, 0.4},
        {"%", S::Percent, 0},
    };
    for (const Row& row : rows)
        EXPECT_DOUBLE_EQ(parseNumericFieldText(QString::fromUtf8(row.text), row.style),
                         row.expected)
            << row.text;

    EXPECT_EQ(formatNumericFieldValue(0.4000000059604645, S::Decimal), QStringLiteral("0.4"));
    EXPECT_EQ(formatNumericFieldValue(1e9, S::Decimal), QStringLiteral("1000000000"));
    EXPECT_EQ(formatNumericFieldValue(-2, S::Decimal), QStringLiteral("-2"));
    EXPECT_EQ(formatNumericFieldValue(1, S::Percent), QStringLiteral("100%"));
    // As a float, 0.51 is about 0.50999999, so the text has to be rounded to read 51% instead of a
    // long fraction.
    EXPECT_EQ(formatNumericFieldValue(float(0.51), S::Percent), QStringLiteral("51%"));
    // What a step writes reads back as the same step's value.
    EXPECT_DOUBLE_EQ(parseNumericFieldText(formatNumericFieldValue(0.125, S::Percent), S::Percent),
                     0.125);
}
