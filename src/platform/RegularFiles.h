#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>
#include <optional>

// Opening files from outside safely: only regular files are read, so a folder, a FIFO or
// a device named by a user, a damaged record or a symbolic link can never block or
// confuse a reader. A path holding a NUL character names no file: the system would read
// it only up to the NUL.

namespace tessora {

// True when `path` names a regular file (symbolic links followed).
bool isRegularFile(const QString& path);

// The file at `path` opened for reading in binary mode, or nullptr when it is no
// regular file or can not be opened. Opening never blocks. The caller fcloses it.
std::FILE* openRegularFileForReading(const QString& path);

// Opens `file` for reading on the regular file at `path`, through the descriptor that
// was checked (so no rename in between can swap in a FIFO). False, with nothing open,
// otherwise; `file.errorString()` then says why when the system did.
bool openRegularFile(QFile& file, const QString& path);

// The whole of an open file from its start, or nothing when it can not be read or holds
// more than `maxBytes`. The file stays open.
std::optional<QByteArray> readWholeFile(std::FILE* file, qint64 maxBytes);

} // namespace tessora
