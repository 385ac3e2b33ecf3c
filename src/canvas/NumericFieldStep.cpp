/*
 * Turns the text of a numeric field into a number, steps that number for an arrow key and writes
 * it back as text. Values travel as double, but each step first narrows them to what the field's
 * kind stores. A percent field holds a fraction, so 0.995 is shown as 99.5% and read back by
 * dividing by 100.
 */
#include "canvas/NumericFieldStep.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessora {

namespace {

qint32 asInt32(double value) {
    // The clamp must come before the cast, because converting an out-of-range double to an integer
    // is undefined: -2.9 gives -2 and 1e12 gives 2147483647.
    if (std::isnan(value)) return 0;
    constexpr double lowest = std::numeric_limits<qint32>::min();
    constexpr double highest = std::numeric_limits<qint32>::max();
    return qint32(std::clamp(std::trunc(value), lowest, highest));
}

float asFloat(double value) {
    return std::isnan(value) ? 0.0f : float(value);
}

bool parseNumber(QString text, double& value) {
    text = text.trimmed();
    bool ok = false;
    value = QLocale().toDouble(text, &ok);
    if (!ok) value = QLocale::c().toDouble(text, &ok);
    return ok && std::isfinite(value);
}

} // namespace

NumericFieldStyle defaultStyleOf(NumericFieldKind kind) {
    return kind == NumericFieldKind::Percent ? NumericFieldStyle::Percent
                                             : NumericFieldStyle::Decimal;
}

double numericFieldStep(NumericFieldKind kind, double value, bool up) {
    switch (kind) {
    case NumericFieldKind::Integer: {
        const qint32 v = asInt32(value);
        if (up) return v == std::numeric_limits<qint32>::max() ? v : v + 1;
        // A negative value lands on 0 as well, so a step down from -5 gives 0.
        return v <= 0 ? 0 : v - 1;
    }
    case NumericFieldKind::Float:
        return float(double(asFloat(value)) + (up ? 0.1 : -0.1));
    case NumericFieldKind::Percent: {
        const double stepped = double(asFloat(value)) + (up ? 0.01 : -0.01);
        // Just the bound in the step's direction applies: 1.5 stepped down gives 1.49, not 1.
        return float(up ? std::min(stepped, 1.0) : std::max(stepped, 0.0));
    }
    case NumericFieldKind::FloatUnlimited:
        return asFloat(value) + (up ? 1.0f : -1.0f);
    }
    return 0;
}

double parseNumericFieldText(const QString& text, NumericFieldStyle style) {
    QString number = text.trimmed();
    if (style == NumericFieldStyle::Percent) {
        number.remove(QLocale().percent());
        number.remove(QLatin1Char('%'));
    }
    double value = 0;
    if (!parseNumber(number, value)) return 0;
    return style == NumericFieldStyle::Percent ? value / 100 : value;
}

QString formatNumericFieldValue(double value, NumericFieldStyle style) {
    const double shown = style == NumericFieldStyle::Percent ? value * 100 : value;
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString text = locale.toString(shown, 'f', 3);
    const QChar point = locale.decimalPoint().front();
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point)) text.chop(1);
    }
    // A tiny negative such as -0.0001 is rounded to -0.000 and trimmed to -0.
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    return style == NumericFieldStyle::Percent ? text + QLatin1Char('%') : text;
}

} // namespace tessora
