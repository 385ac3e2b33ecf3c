#pragma once

#include <QString>

namespace tessora {

// The most symbolic links a resolution follows; longer chains count as loops.
inline constexpr int kMaxAliasHops = 32;

// Resolves a file that stands for another (here: a symbolic link, possibly one of a
// chain) to the path of the file it finally names. Gives back `path` unchanged when it
// is no link, when the chain is broken or loops, or when it is longer than
// kMaxAliasHops. Only the last component is followed; the folders on the way are kept
// as written.
QString resolveAliasPath(const QString& path);

} // namespace tessora
