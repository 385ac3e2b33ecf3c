#pragma once

#include "export/ZoomPyramidLevels.h"

#include <QIODevice>
#include <QString>

// The files beside the tiles of a zoomable pyramid: "ImageProperties.xml", which the
// viewer reads the picture's size and tile count from, the HTML page that shows the
// pyramid through the Leaflet viewer, and the viewer's scripts. The page lies beside the
// pyramid folder and names it by its folder name. Each file is written under a temporary
// name and renamed into place; every function returns false, logged, on failure.

namespace tessora {

// Writes the string's UTF-8 bytes to an open device.
bool writeStringToFileHandle(const QString& text, QIODevice& device);

// "<folder>/ImageProperties.xml" for the table, creating the folder.
bool writeImagePropertiesXML(const PyramidLevelTable& table, const QString& folder);

// The viewer page of a width x height picture whose pyramid is `folder`, at `pagePath`.
// The folder name enters the page percent-encoded, which keeps it one URL path segment
// and leaves nothing in it that could end the HTML attribute or the script string it
// stands in.
bool writeLeafletHTMLPage(const QString& pagePath, const QString& folder, qint32 width,
                          qint32 height);

// Copies the viewer scripts the application carries (recursively) to "<folder>/scripts".
// An existing "scripts" folder is left as it is. The copy is made under a temporary name,
// so a failed copy never leaves a partial folder behind.
bool copyViewerScripts(const QString& folder);

// The pyramid folder of a page: its path without the file's extension ("mosaic.html" ->
// "mosaic" beside it). Empty when the name leaves no folder name of its own: no extension
// (the folder would be the page itself), or nothing, "." or ".." before it.
QString zoomPyramidFolderForPage(const QString& pagePath);

} // namespace tessora
