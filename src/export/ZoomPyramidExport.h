#pragma once

#include "export/ZoomPyramidFunctions.h"
#include "export/ZoomPyramidPage.h"
#include "pictures/ArgbBitmap.h"

#include <QRect>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

// The zoomable export: the output picture rendered in sections of 2048 pixels, each cut
// into the tiles of the pyramid's top levels as soon as it is drawn; then the lower levels,
// "ImageProperties.xml", the viewer scripts and the page. The page is the file the user
// chose; the pyramid folder lies beside it, named after it without its extension.

namespace tessora {

// One section: its place in the grid of sections (row 0 at the top of the picture) and
// its output pixels (rows from the top), clipped to the picture.
struct PyramidSection {
    qint64 column = 0;
    qint64 row = 0;
    QRect area;
};

// The sections of a width x height picture: rows from the top, sections from the left
// within a row. The last column and row are clipped to the picture, and no section is
// empty.
std::vector<PyramidSection> zoomPyramidSections(qint32 width, qint32 height);

// What the export needs from the renderer: draw each area of output pixels (rows from the
// top) and hand it to `deliver` with its index, as soon as it is finished, on any thread
// (several at once when it likes). Returns false when a stop ended the rendering; areas
// delivered until then are kept.
using PyramidAreaRenderer =
    std::function<bool(const std::vector<QRect>& areas,
                       const std::function<void(size_t index, const ArgbBitmap& pixels)>& deliver)>;

// Why a page cannot be exported, as an alert's message and informative text; empty when it
// can. A picture side outside 1 to kPyramidMaxSide pixels cannot be numbered, and a page
// name without an extension (or with nothing before it) leaves no folder name of its own.
std::pair<QString, QString> zoomPyramidRefusal(const QString& pagePath, qint64 width,
                                               qint64 height);

struct ZoomPyramidExportRequest {
    QString pagePath;
    qint64 width = 0; // the output picture's size
    qint64 height = 0;
    int threads = 0; // tile workers; 0: one per hardware thread
};

struct ZoomPyramidExportResult {
    enum class Outcome {
        Written, // the whole pyramid, its properties, the scripts and the page
        Stopped, // stopped while rendering: the top-level tiles drawn so far, nothing else
        Refused, // nothing written: a size the pyramid cannot number, a page name without
                 // a folder name of its own
        Failed,  // written, but some tiles or files could not be
    };
    Outcome outcome = Outcome::Failed;
    QString folder;
    qint64 tilesWritten = 0;
    qint64 tilesFailed = 0;
    // For the user, when refused or failed: what went wrong.
    QString message;
    QString informativeText;
};

ZoomPyramidExportResult writeZoomPyramidExport(const ZoomPyramidExportRequest& request,
                                               const PyramidAreaRenderer& render);

} // namespace tessora
