#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace tessora {

namespace {

// The target of the link at `link`, or nothing when it cannot be read.
std::optional<QString> readLinkTarget(const QByteArray& link) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink(link.constData(), buffer.data(), buffer.size());
        if (length < 0) return std::nullopt;
        if (size_t(length) < buffer.size())
            return QFile::decodeName(QByteArray(buffer.data(), length));
        if (buffer.size() >= 65536) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

// Where a relative target lies: beside the link.
QString joinBesideLink(const QString& link, const QString& target) {
    const qsizetype slash = link.lastIndexOf(u'/');
    QString folder = slash < 0 ? QStringLiteral(".") : link.left(slash);
    if (folder.isEmpty()) folder = QStringLiteral("/");
    // ".." is taken from the folder's real place, as the system does when the folder
    // itself is reached through a link; a lexical clean-up would go elsewhere.
    const bool climbs = target == u".." || target.startsWith(u"../") || target.contains(u"/../") ||
                        target.endsWith(u"/..");
    if (climbs) {
        const QString real = QFileInfo(folder).canonicalFilePath();
        if (!real.isEmpty()) folder = real;
    }
    return QDir::cleanPath(folder + u'/' + target);
}

} // namespace

QString resolveAliasPath(const QString& path) {
    if (path.isEmpty()) return path;
    QString current = path;
    for (int hops = 0;; ++hops) {
        const QByteArray native = QFile::encodeName(current);
        struct stat info {};
        if (::lstat(native.constData(), &info) != 0)
            return path; // missing, or a broken link further down the chain
        if (!S_ISLNK(info.st_mode)) return current;
        if (hops == kMaxAliasHops) return path; // a loop, or a chain too long to be meant
        const std::optional<QString> target = readLinkTarget(native);
        if (!target || target->isEmpty()) return path;
        current = target->startsWith(u'/') ? *target : joinBesideLink(current, *target);
    }
}

} // namespace tessora
