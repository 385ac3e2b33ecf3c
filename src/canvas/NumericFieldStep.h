#pragma once

#include <QString>

namespace tessora {

// The four kinds of numeric text field that the arrow keys step.
enum class NumericFieldKind {
    Integer,        // +1 without limit; -1 but never below 0
    Float,          // +/- 0.1 added in double, kept as a 32-bit float
    Percent,        // +/- 0.01 in double, held between 0 and 1, kept as a 32-bit float
    FloatUnlimited, // +/- 1 in 32-bit float arithmetic
};

// How a field's text shows its number: plain decimal, or a fraction shown in percent.
enum class NumericFieldStyle { Decimal, Percent };

NumericFieldStyle defaultStyleOf(NumericFieldKind kind);

// The value one arrow key gives a field of `kind` showing `value`. The value is first
// taken as the field holds it (an integer, saturated to 32 bits; or a 32-bit float); an
// integer step saturates at the largest integer instead of overflowing. Not a number
// steps from 0.
double numericFieldStep(NumericFieldKind kind, double value, bool up);

// The number a field's text shows: "12", "0.3", "99.5%" (percent style gives 0.995).
// Text that is no number reads as 0. Both the locale's and the C form are accepted.
double parseNumericFieldText(const QString& text, NumericFieldStyle style);

// The text for a number: up to three decimals, no trailing zeros; percent style shows the
// fraction in percent with a "%".
QString formatNumericFieldValue(double value, NumericFieldStyle style);

} // namespace tessora
