#pragma once

#include "canvas/TSView.h"

#include <QByteArray>
#include <QString>

// The statistics text: which picture files a mosaic uses and how many tiles show each,
// for collecting or crediting the pictures of a finished mosaic.

namespace tessora {

// The text for a tile list (index 0 on top), UTF-8, every line ended by a line feed:
//   "<distinct pictures>" , "Unique pictures" , "in <all tiles> layers"
//   (an empty line)
//   "<tiles showing it>" , "<file name>" , "<full path>"    one line per picture
// Filled tiles with a path count (an empty path too); empty tiles and tiles without a
// path count only in the total. Paths are sorted case-insensitively, ties broken
// case-sensitively, so equal paths always share one line; a double quote inside a field
// is doubled.
QByteArray statisticText(const LayerList& layers);

// The file name a statistics line shows: the path's last component, trailing slashes
// ignored ("/" stays "/").
QString statisticFileName(const QString& path);

// Writes the canvas's statistics text to `path`, replacing any file there only once the
// whole text is on disk (a temporary file renamed over it). A failure is logged and shown
// in an alert, leaves any old file as it was, and gives false. Main thread.
bool exportStatisticToFile(const TSView& view, const QString& path);

} // namespace tessora
