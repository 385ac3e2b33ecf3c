/*
 * Turns the command line into a Command, or into an error text and no Command. parseCommand picks
 * the verb and hands the words after it to parseIndex or parseMosaic, which draw names and values
 * in turn from an ArgumentReader. The number helpers give nothing for text that is no number or
 * lies outside its bounds, and the parsers make one common error of that. Required options are
 * checked only after the last word, so options may come in any order. A repeated option replaces
 * the earlier one, except --export, which adds another output.
 */
#include "MainRoad.h"

#include "export/ExportEngine.h"
#include "library/LibraryFile.h"

#include <cmath>

namespace tessora::mainroad {

namespace {

// Reads "--name value" and "--name=value" pairs in order.
class ArgumentReader {
public:
    // Keeps a reference to the list, not a copy, so the list must outlive the reader. Reading
    // starts at index first.
    ArgumentReader(const QStringList& arguments, qsizetype first)
        : arguments_(arguments), next_(first) {}

    bool atEnd() const { return next_ >= arguments_.size(); }

    // The next option's name (without its value), or an empty string and an error for
    // anything that is no option.
    QString option(QString* error) {
        // The caller must have checked atEnd(), since at() needs a valid index.
        QString word = arguments_.at(next_++);
        if (!word.startsWith(QStringLiteral("--"))) {
            *error = QStringLiteral("unexpected argument \"%1\"").arg(word);
            return {};
        }
        const qsizetype equals = word.indexOf(QLatin1Char('='));
        // Splits at the first equals sign only, so "--project=a=b" gives the name "--project" and
        // the value "a=b".
        if (equals > 0) {
            inlineValue_ = word.mid(equals + 1);
            word.truncate(equals);
        } else {
            // Forgets any value an earlier option left unread, so that it can not pass to this
            // one.
            inlineValue_.reset();
        }
        return word;
    }

    // An inline value comes first, even an empty one: "--main=" gives an empty string and does not
    // take the next word. Otherwise the next word is taken as it stands, which lets "--repeat -1"
    // through although the value starts with a dash.
    std::optional<QString> value(const QString& name, QString* error) {
        if (inlineValue_) {
            const QString v = *inlineValue_;
            inlineValue_.reset();
            return v;
        }
        if (atEnd()) {
            *error = QStringLiteral("%1 needs a value").arg(name);
            return std::nullopt;
        }
        return arguments_.at(next_++);
    }

    // Lets an option that takes no value refuse one, as in "--subfolders=yes".
    bool hasInlineValue() const { return inlineValue_.has_value(); }

private:
    const QStringList& arguments_;
    qsizetype next_;
    std::optional<QString> inlineValue_;
};

// Both bounds are allowed values. Empty text, trailing letters and numbers too large for an int
// all fail in toInt and give nothing.
std::optional<int> integerIn(const QString& text, int low, int high) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high) return std::nullopt;
    return v;
}

std::optional<double> realIn(const QString& text, double low, double high) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < low || v > high) return std::nullopt;
    return v;
}

// "X:Y" or "WxH" with both parts in [low, high].
bool integerPair(const QString& text, QChar separator, int low, int high, int& a, int& b) {
    const QStringList parts = text.split(separator);
    // "3:2" gives two parts and goes on; "3" and "3:2:1" are refused here, and "3:" fails below
    // because its second part is empty.
    if (parts.size() != 2) return false;
    const auto x = integerIn(parts[0], low, high), y = integerIn(parts[1], low, high);
    if (!x || !y) return false;
    // Written only once both parts are good, so a refused pair leaves a and b as they were.
    a = *x;
    b = *y;
    return true;
}

// The upper bound of --threads for both verbs. The lower bound there is 0, which stands for every
// hardware thread.
constexpr int kMaxThreads = 1024;

std::optional<ExportOption> exportOption(const QString& text, QString* error) {
    // TYPE:WIDTH:PATH; the path may hold colons of its own.
    const QStringList parts = text.split(QLatin1Char(':'));
    // The size is tested first, so that mid(2) has a part to start from. "jpeg:4000:" does have
    // three parts, but its path is empty and it is refused too.
    if (parts.size() < 3 || parts.mid(2).join(QLatin1Char(':')).isEmpty()) {
        *error = QStringLiteral("--export takes TYPE:WIDTH:PATH, not \"%1\"").arg(text);
        return std::nullopt;
    }
    ExportOption e;
    // The name is kept beside the type because runMosaic names the timed phase after it, as in
    // "export-jpeg".
    e.typeName = parts[0];
    if (e.typeName == QStringLiteral("jpeg"))
        e.type = kExportJpeg;
    else if (e.typeName == QStringLiteral("tiff"))
        e.type = kExportTiff;
    else if (e.typeName == QStringLiteral("tiff-alpha"))
        e.type = kExportTiffWithTransparency;
    else if (e.typeName == QStringLiteral("psb"))
        e.type = kExportFlatPsb;
    else {
        *error = QStringLiteral("--export type \"%1\" is none of jpeg, tiff, tiff-alpha, psb")
                     .arg(e.typeName);
        return std::nullopt;
    }
    const auto width = integerIn(parts[1], 1, 300000);
    if (!width) {
        *error = QStringLiteral("--export width \"%1\" is no whole number from 1 to 300000")
                     .arg(parts[1]);
        return std::nullopt;
    }
    e.width = *width;
    // Puts back the colons the split took out: "jpeg:4000:C:/a.jpg" splits into four parts, and
    // the last two join again to "C:/a.jpg".
    e.path = parts.mid(2).join(QLatin1Char(':'));
    return e;
}

bool parseIndex(ArgumentReader& in, IndexOptions& o, QString* error) {
    bool picturesGiven = false, libraryGiven = false;
    while (!in.atEnd()) {
        const QString name = in.option(error);
        if (name.isEmpty()) return false;
        // Handled before value() is called, which would otherwise swallow the next option as the
        // value of this one.
        if (name == QStringLiteral("--subfolders")) {
            if (in.hasInlineValue()) {
                *error = QStringLiteral("--subfolders takes no value");
                return false;
            }
            o.subfolders = true;
            continue;
        }
        const std::optional<QString> v = in.value(name, error);
        if (!v) return false;
        // Each branch that reads a number clears this when the text is refused, and the shared
        // error follows after the chain. The 0 that value_or stores in such a case is never used,
        // since parsing ends there.
        bool ok = true;
        if (name == QStringLiteral("--pictures")) {
            o.pictures = *v;
            // An empty value counts as not given, so "--pictures=" ends in the error after the
            // loop.
            picturesGiven = !v->isEmpty();
        } else if (name == QStringLiteral("--library")) {
            o.library = *v;
            libraryGiven = !v->isEmpty();
        } else if (name == QStringLiteral("--threads")) {
            const auto t = integerIn(*v, 0, kMaxThreads);
            ok = t.has_value();
            o.threads = t.value_or(0);
        } else if (name == QStringLiteral("--thumbnail")) {
            const auto t = integerIn(*v, 1, 4096);
            ok = t.has_value();
            o.thumbnail = t.value_or(0);
        } else if (name == QStringLiteral("--ratio")) {
            ok = integerPair(*v, QLatin1Char(':'), 1, 100, o.ratioX, o.ratioY);
        } else if (name == QStringLiteral("--layout")) {
            const auto t = integerIn(*v, 0, 10);
            ok = t.has_value();
            o.layout = t.value_or(0);
        } else if (name == QStringLiteral("--margin")) {
            const auto m = realIn(*v, 0, 49);
            ok = m.has_value();
            o.margin = float(m.value_or(0));
        } else if (name == QStringLiteral("--signature")) {
            // The separator is a small x, as in "6x6"; both sides are bounded by the largest grid
            // the library format names.
            ok = integerPair(*v, QLatin1Char('x'), 1, kMaxLibraryGridSide, o.gridW, o.gridH);
        } else {
            *error = QStringLiteral("index has no option %1").arg(name);
            return false;
        }
        if (!ok) {
            *error = QStringLiteral("%1 \"%2\" is out of range").arg(name, *v);
            return false;
        }
    }
    if (!picturesGiven || !libraryGiven) {
        *error = QStringLiteral("index needs --pictures DIR and --library OUT.tslib");
        return false;
    }
    return true;
}

bool parseMosaic(ArgumentReader& in, MosaicOptions& o, QString* error) {
    while (!in.atEnd()) {
        const QString name = in.option(error);
        if (name.isEmpty()) return false;
        // Every mosaic option takes a value, so it is read before the name is looked at.
        const std::optional<QString> v = in.value(name, error);
        if (!v) return false;
        bool ok = true;
        if (name == QStringLiteral("--library")) {
            o.library = *v;
        } else if (name == QStringLiteral("--main")) {
            o.main = *v;
        } else if (name == QStringLiteral("--grid")) {
            const auto c = integerIn(*v, 1, 100000);
            ok = c.has_value();
            o.columns = c.value_or(0);
        } else if (name == QStringLiteral("--repeat")) {
            // Stored as an optional, so that a given 0 differs from no option at all; runMosaic
            // changes the view's setting only when there is a value.
            o.repeat = integerIn(*v, -1000000000, 1000000000);
            ok = o.repeat.has_value();
        } else if (name == QStringLiteral("--distance")) {
            o.distance = realIn(*v, 0, 1);
            ok = o.distance.has_value();
        } else if (name == QStringLiteral("--rotation")) {
            const QStringList parts = v->split(QLatin1Char(','));
            // With any number of parts other than three, all three results stay empty and the
            // option is refused, without reading past the end of the list. "-30,12,5" gives start
            // -30, step 12 and count 5.
            const auto start = parts.size() == 3 ? realIn(parts[0], -3600, 3600) : std::nullopt;
            const auto step = parts.size() == 3 ? realIn(parts[1], -3600, 3600) : std::nullopt;
            const auto count = parts.size() == 3 ? integerIn(parts[2], 1, 360) : std::nullopt;
            ok = start && step && count;
            // The fields are set together or not at all, so rotation is never on with only some of
            // its numbers read.
            if (ok) {
                o.rotation = true;
                o.rotationStart = *start;
                o.rotationStep = *step;
                o.rotationCount = *count;
            }
        } else if (name == QStringLiteral("--export")) {
            // exportOption has already written an exact error, so this returns at once and keeps
            // the general out-of-range text from replacing it.
            const std::optional<ExportOption> e = exportOption(*v, error);
            if (!e) return false;
            // Kept in the order given, which is the order runMosaic writes them in.
            o.exports.push_back(*e);
        } else if (name == QStringLiteral("--project")) {
            o.project = *v;
        } else if (name == QStringLiteral("--threads")) {
            const auto t = integerIn(*v, 0, kMaxThreads);
            ok = t.has_value();
            o.threads = t.value_or(0);
        } else {
            *error = QStringLiteral("mosaic has no option %1").arg(name);
            return false;
        }
        if (!ok) {
            *error = QStringLiteral("%1 \"%2\" is out of range").arg(name, *v);
            return false;
        }
    }
    // A --grid that was accepted is at least 1, so a smaller count here means the option was never
    // given.
    if (o.library.isEmpty() || o.main.isEmpty() || o.columns < 1) {
        *error = QStringLiteral("mosaic needs --library LIB, --main IMAGE and --grid COLUMNS");
        return false;
    }
    return true;
}

} // namespace

// Written by hand beside the parsers: a new option or a changed range, such as 0-10 for --layout,
// must be changed in both places.
QString usageText() {
    return QStringLiteral(
        "usage:\n"
        "  tessora-mainroad index  --pictures DIR [--subfolders] --library OUT.tslib [--threads "
        "N]\n"
        "                          [--thumbnail PX] [--ratio X:Y] [--layout 0-10] [--margin "
        "PERCENT]\n"
        "                          [--signature WxH]\n"
        "  tessora-mainroad mosaic --library LIB --main IMAGE --grid COLUMNS\n"
        "                          [--repeat R] [--distance D] [--rotation START,STEP,COUNT]\n"
        "                          [--export jpeg|tiff|tiff-alpha|psb:WIDTH:PATH]... "
        "[--project OUT.tsproj]\n"
        "                          [--threads N]\n"
        "--threads 0 (the default) uses every hardware thread; 1 runs every parallel part on "
        "one.\n");
}

// Expects the arguments without the program's name, which main cuts off. The error pointer is
// written without a check, so it must not be null.
std::optional<Command> parseCommand(const QStringList& arguments, QString* error) {
    Command command;
    if (arguments.isEmpty()) {
        *error = QStringLiteral("no command given");
        return std::nullopt;
    }
    const QString& verb = arguments.first();
    // Starts at 1, just past the verb.
    ArgumentReader in(arguments, 1);
    if (verb == QStringLiteral("index")) {
        command.kind = Command::Kind::Index;
        if (!parseIndex(in, command.index, error)) return std::nullopt;
    } else if (verb == QStringLiteral("mosaic")) {
        command.kind = Command::Kind::Mosaic;
        if (!parseMosaic(in, command.mosaic, error)) return std::nullopt;
    } else if (verb == QStringLiteral("--help") || verb == QStringLiteral("help")) {
        // Words after help are not read, so they can not cause an error.
        command.kind = Command::Kind::Help;
    } else {
        *error = QStringLiteral("unknown command \"%1\"").arg(verb);
        return std::nullopt;
    }
    return command;
}

} // namespace tessora::mainroad
