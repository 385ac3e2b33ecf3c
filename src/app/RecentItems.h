#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The recent-items lists (projects, libraries, main-image pictures) and the texts that
// show them and the open library.

namespace tessora {

inline constexpr int kRecentItemsCapacity = 10;

// Puts `path` at the front of `list`: an entry already there moves to the front, a new
// one is inserted there and the last entry drops off past the capacity. An empty path,
// or one in the system's temporary folders ("/var/folders/"), changes nothing.
void addMyRecentItem(const QString& path, QStringList& list);

// Removes the entries for which `exists` answers false (by default: no file or folder
// at the path), keeping the others in order.
void dropMissingItems(QStringList& list, const std::function<bool(const QString&)>& exists = {});

// "name  —  folder": the last path component, two blanks, an em dash, two blanks and the
// path without its last component. Menus of recent items and the status line show
// paths so.
QString nameAndFolderText(const QString& path);

// The library part of the status line for an open library.
QString libraryStatusText(qsizetype recordCount, int aspectX, int aspectY, int gridWidth,
                          int gridHeight, const QString& libraryPath);
// ... and while none is open.
QString libraryNotOpenedText();

// What a file handed to the application is, by its extension in any case.
enum class TessoraFileKind { Other, Project, Library };
TessoraFileKind tessoraFileKind(const QString& path);

} // namespace tessora
