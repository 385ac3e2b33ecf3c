/*
 * Counts how many filled tiles show each picture path and formats the result as quoted,
 * comma-separated lines. The paths are collected, sorted and folded into runs, so one pass over
 * neighbours is enough to count them. The text is complete in memory before the output file is
 * opened, and a failure at open, write or commit ends in one log line and one alert.
 */
#include "export/StatisticsText.h"

#include "platform/Alerts.h"
#include "platform/Log.h"

#include <QSaveFile>

#include <algorithm>
#include <vector>

namespace tessora {

namespace {

QByteArray quoted(const QString& field) {
    QString text = field;
    text.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return '"' + text.toUtf8() + '"';
}

QByteArray line(const QString& a, const QString& b, const QString& c) {
    return quoted(a) + " , " + quoted(b) + " , " + quoted(c) + '\n';
}

} // namespace

// Works with an end index instead of trimming a copy. For "/a/b/" the loop moves `end` from 5 to
// 4, the slash before it is at 2, and mid(3, 1) gives "b". Without a slash `slash` is -1, so the
// whole name is returned.
QString statisticFileName(const QString& path) {
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == QLatin1Char('/'))
        --end;
    if (end == 1 && path[0] == QLatin1Char('/')) return QStringLiteral("/");
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

QByteArray statisticText(const LayerList& layers) {
    std::vector<QString> paths;
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        const TSLayer& layer = **it;
        if (layer.isNotEmpty() && layer.imageName()) paths.push_back(*layer.imageName());
    }
    // A total order: case-insensitive first, then case-sensitive, so that runs of equal
    // paths are never split by a path that differs only in letter case.
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
        const int folded = QString::compare(a, b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
    });

    // Sorting has put equal paths side by side, so comparing with the last run alone finds every
    // repeat.
    std::vector<std::pair<QString, qint64>> runs;
    for (const QString& path : paths) {
        if (!runs.empty() && runs.back().first == path)
            ++runs.back().second;
        else
            runs.emplace_back(path, 1);
    }

    QByteArray text = line(QString::number(runs.size()), QStringLiteral("Unique pictures"),
                           QStringLiteral("in %1 layers").arg(layers.size()));
    text += '\n';
    for (const auto& [path, count] : runs)
        text += line(QString::number(count), statisticFileName(path), path);
    return text;
}

bool exportStatisticToFile(const TSView& view, const QString& path) {
    const QByteArray text = statisticText(view.layers());
    QSaveFile file(path);
    QString reason;
    if (!file.open(QIODevice::WriteOnly))
        reason = file.errorString();
    else if (file.write(text) != text.size())
        reason = file.errorString();
    // Reached with an empty reason only after a full write, so a partial text never replaces the
    // old file.
    if (reason.isEmpty() && !file.commit()) reason = file.errorString();
    if (reason.isEmpty()) return true;
    file.cancelWriting();
    logMessage(QStringLiteral("exportStatisticToFile: cannot write '%1': %2").arg(path, reason));
    AlertRequest alert;
    alert.message = QStringLiteral("Cannot save the statistics");
    alert.informativeText =
        QStringLiteral("Cannot write the statistics into %1.\n\n%2").arg(path, reason);
    alert.style = AlertRequest::Style::Critical;
    runAlert(alert);
    return false;
}

} // namespace tessora
