#pragma once

#include <QString>

#include <cstdio>

// Opening picture files safely: only regular files are read, so a folder, a FIFO or a
// device named by a damaged record can never block or confuse a decoder.

namespace tessora {

// True when `path` names a regular file (symbolic links followed).
bool isRegularFile(const QString& path);

// The file at `path` opened for reading in binary mode, or nullptr when it is no
// regular file or can not be opened. Opening never blocks. The caller fcloses it.
std::FILE* openRegularFileForReading(const QString& path);

} // namespace tessora
