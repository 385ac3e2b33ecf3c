/*
 * Keeps recent-path lists short, ordered and free of missing entries, and produces the texts that
 * present paths and the open library. The functions hold no state: callers own the lists, and file
 * kinds are decided by the extension alone, without opening the file.
 */
#include "app/RecentItems.h"

#include <QFileInfo>

namespace tessora {

void addMyRecentItem(const QString& path, QStringList& list) {
    if (path.isEmpty() || path.contains(QStringLiteral("/var/folders/"))) return;
    const qsizetype at = list.indexOf(path);
    // Moving an entry keeps the length, so only an insertion needs trimming.
    if (at >= 0) {
        list.move(at, 0);
        return;
    }
    list.prepend(path);
    while (list.size() > kRecentItemsCapacity)
        list.removeLast();
}

void dropMissingItems(QStringList& list, const std::function<bool(const QString&)>& exists) {
    const auto present = exists ? exists
                                : std::function<bool(const QString&)>(
                                      [](const QString& path) { return QFileInfo::exists(path); });
    // Going backwards keeps the indexes still to be visited valid after a removal.
    for (qsizetype i = list.size() - 1; i >= 0; --i)
        if (!present(list.at(i))) list.removeAt(i);
}

QString nameAndFolderText(const QString& path) {
    // "/a/b.tslib" gives "b.tslib" and "/a", "/b.tslib" gives the folder "/", and "b.tslib" has an
    // empty folder.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    const QString folder = slash < 0    ? QString()
                           : slash == 0 ? QStringLiteral("/")
                                        : path.left(slash);
    return QStringLiteral("%1  \u2014  %2").arg(name, folder);
}

QString libraryStatusText(qsizetype recordCount, int aspectX, int aspectY, int gridWidth,
                          int gridHeight, const QString& libraryPath) {
    // The path is substituted last, so a "%1" inside it is not replaced.
    return QStringLiteral("Library: %1 pics. R:%2x%3 S:%4x%5 File: %6")
        .arg(recordCount)
        .arg(aspectX)
        .arg(aspectY)
        .arg(gridWidth)
        .arg(gridHeight)
        .arg(nameAndFolderText(libraryPath));
}

QString libraryNotOpenedText() {
    return QStringLiteral("Library: Not Opened. Please open existed library or create a new one.");
}

TessoraFileKind tessoraFileKind(const QString& path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == u"tsproj") return TessoraFileKind::Project;
    if (extension == u"tslib" || extension == u"kvlib") return TessoraFileKind::Library;
    return TessoraFileKind::Other;
}

} // namespace tessora
