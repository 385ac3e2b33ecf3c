/*
 * Turns numbers into text and back for keyed archives, both as geometry strings with braces and
 * commas and as colour components separated by spaces. Writing goes through appendNumber, so a
 * finite value that is written and read again is the same double. Reading goes through a
 * NumberScanner, which moves forward over borrowed text; the caller's buffer must outlive it. A
 * parser returns a value only when its whole input matches, and nothing otherwise.
 */
#include "platform/KeyedArchive.h"
#include "platform/KeyedArchivePrivate.h"

#include <charconv>
#include <cmath>

// Numbers as the archives write them in text: geometry strings and colour components.

namespace tessora {

namespace archive_internal {

namespace {

// ---- numbers as text ----------------------------------------------------------------

void appendNumber(std::string& out, double value) {
    // The shortest form that reads back to the same double needs at most 24 characters, so
    // to_chars cannot run out of room and its error code needs no check. 1.0 becomes "1" and 0.1
    // becomes "0.1".
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

class NumberScanner {
public:
    explicit NumberScanner(std::string_view text) : text_(text) {}

    void skipSpaces() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    bool expect(char c) {
        skipSpaces();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::optional<double> number() {
        skipSpaces();
        double value = 0;
        const char* begin = text_.data() + pos_;
        const char* end = text_.data() + text_.size();
        // from_chars takes a minus sign but no plus, so a leading plus is stepped over here.
        if (begin != end && *begin == '+') ++begin;
        const auto result = std::from_chars(begin, end, value);
        // Text that is no number and numbers beyond the range of a double, such as 1e999, both
        // give nothing and leave pos_ where the spaces ended.
        if (result.ec != std::errc() || result.ptr == begin) return std::nullopt;
        pos_ = static_cast<size_t>(result.ptr - text_.data());
        return value;
    }
    bool atEnd() {
        skipSpaces();
        return pos_ == text_.size();
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

std::optional<std::pair<double, double>> scanPair(NumberScanner& s) {
    if (!s.expect('{')) return std::nullopt;
    const auto a = s.number();
    if (!a || !s.expect(',')) return std::nullopt;
    const auto b = s.number();
    if (!b || !s.expect('}')) return std::nullopt;
    return std::make_pair(*a, *b);
}

std::string pairText(double a, double b) {
    std::string out = "{";
    appendNumber(out, a);
    out += ", ";
    appendNumber(out, b);
    out += '}';
    return out;
}

} // namespace

std::optional<std::vector<double>> parseComponents(const QByteArray& bytes) {
    QByteArray text = bytes;
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0) text.truncate(nul);
    std::vector<double> values;
    NumberScanner scanner(std::string_view(text.constData(), size_t(text.size())));
    while (!scanner.atEnd()) {
        const auto value = scanner.number();
        // from_chars also reads "inf" and "nan", which no component may be. The size is tested
        // before the push, so eight values pass and a ninth refuses the text.
        if (!value || !std::isfinite(*value) || values.size() >= 8) return std::nullopt;
        values.push_back(*value);
    }
    // Empty text gives an empty list, not a failure; callers check the count.
    return values;
}

QByteArray componentsText(std::initializer_list<double> values) {
    std::string out;
    for (double v : values) {
        if (!out.empty()) out += ' ';
        appendNumber(out, v);
    }
    QByteArray bytes(out.data(), qsizetype(out.size()));
    // {1, 0.5, 0} gives "1 0.5 0" and its NUL, eight bytes, which parseComponents cuts at the NUL
    // again.
    bytes.append('\0');
    return bytes;
}

namespace {

QString fromStd(const std::string& s) {
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

} // namespace

} // namespace archive_internal

using archive_internal::fromStd;
using archive_internal::NumberScanner;
using archive_internal::pairText;
using archive_internal::scanPair;

// ---- geometry text --------------------------------------------------------------------

QString stringFromSize(QSizeF size) {
    return fromStd(pairText(size.width(), size.height()));
}

QString stringFromPoint(QPointF point) {
    return fromStd(pairText(point.x(), point.y()));
}

QString stringFromRect(QRectF rect) {
    return fromStd("{" + pairText(rect.x(), rect.y()) + ", " +
                   pairText(rect.width(), rect.height()) + "}");
}

namespace {
template <class Parse> auto parseWhole(const QString& text, Parse parse) {
    // The scanner only views these bytes, so the array has to stay alive until atEnd() has run.
    const QByteArray latin = text.toLatin1();
    NumberScanner scanner(std::string_view(latin.constData(), size_t(latin.size())));
    auto value = parse(scanner);
    // Text left over after a full match, as in "{1, 2} x", voids the value; trailing spaces do
    // not.
    return scanner.atEnd() ? value : decltype(value){};
}
} // namespace

std::optional<QSizeF> sizeFromString(const QString& text) {
    return parseWhole(text, [](NumberScanner& s) -> std::optional<QSizeF> {
        const auto p = scanPair(s);
        if (!p) return std::nullopt;
        return QSizeF(p->first, p->second);
    });
}

std::optional<QPointF> pointFromString(const QString& text) {
    return parseWhole(text, [](NumberScanner& s) -> std::optional<QPointF> {
        const auto p = scanPair(s);
        if (!p) return std::nullopt;
        return QPointF(p->first, p->second);
    });
}

std::optional<QRectF> rectFromString(const QString& text) {
    return parseWhole(text, [](NumberScanner& s) -> std::optional<QRectF> {
        if (!s.expect('{')) return std::nullopt;
        const auto origin = scanPair(s);
        if (!origin || !s.expect(',')) return std::nullopt;
        const auto size = scanPair(s);
        if (!size || !s.expect('}')) return std::nullopt;
        return QRectF(origin->first, origin->second, size->first, size->second);
    });
}

} // namespace tessora
