#include "export/ZoomPyramidExport.h"

#include "export/ZoomPyramidPage.h"

#include <QDir>

#include <algorithm>

namespace tessora {

std::vector<PyramidSection> zoomPyramidSections(qint32 width, qint32 height) {
    std::vector<PyramidSection> sections;
    if (width < 1 || height < 1) return sections;
    const int side = kPyramidSectionSide;
    for (qint64 row = 0; row * side < height; ++row)
        for (qint64 column = 0; column * side < width; ++column) {
            const int x = int(column * side);
            const int y = int(row * side);
            sections.push_back(
                {column, row, QRect(x, y, std::min(side, width - x), std::min(side, height - y))});
        }
    return sections;
}

ZoomPyramidExportResult writeZoomPyramidExport(const ZoomPyramidExportRequest& request,
                                               const PyramidAreaRenderer& render) {
    using Outcome = ZoomPyramidExportResult::Outcome;
    ZoomPyramidExportResult result;
    result.folder = zoomPyramidFolderForPage(request.pagePath);
    if (result.folder.isEmpty()) {
        result.outcome = Outcome::Refused;
        result.message = QStringLiteral("The page %1 needs a name with an extension, such as "
                                        "\"mosaic.html\": its pyramid folder takes the name "
                                        "without it.")
                             .arg(request.pagePath);
        return result;
    }
    PyramidLevelTable table;
    if (computePyramidLevels(request.width, request.height, table) < 0) {
        result.outcome = Outcome::Refused;
        result.message = QStringLiteral("A zoomable page can show pictures of 1 to %1 pixels a "
                                        "side; this one would be %2 x %3 pixels.")
                             .arg(kPyramidMaxSide)
                             .arg(request.width)
                             .arg(request.height);
        return result;
    }

    const std::vector<PyramidSection> sections = zoomPyramidSections(table.width, table.height);
    std::vector<QRect> areas;
    areas.reserve(sections.size());
    for (const PyramidSection& section : sections)
        areas.push_back(section.area);

    ZoomPyramidWriter writer(table, result.folder, kPyramidJpegQuality, request.threads);
    const bool finished = render(areas, [&](size_t index, const ArgbBitmap& pixels) {
        if (index < sections.size())
            writer.writeTopLevelTilesForSection(pixels, sections[index].column,
                                                sections[index].row);
    });
    writer.waitForTiles();
    if (!finished) {
        result.outcome = Outcome::Stopped;
        result.tilesWritten = writer.tilesWritten();
        result.tilesFailed = writer.tilesFailed();
        return result;
    }

    writer.buildLowerPyramidLevels();
    result.tilesWritten = writer.tilesWritten();
    result.tilesFailed = writer.tilesFailed();
    QStringList failures;
    if (result.tilesFailed > 0)
        failures << QStringLiteral("%1 of its %2 tiles could not be written.")
                        .arg(result.tilesFailed)
                        .arg(table.total);
    if (!writeImagePropertiesXML(table, result.folder))
        failures << QStringLiteral("Its ImageProperties.xml could not be written.");
    if (!QDir().mkpath(result.folder)) {
        failures << QStringLiteral("Its folder could not be created.");
    } else {
        if (!copyViewerScripts(result.folder, request.scriptsResource))
            failures << QStringLiteral("The viewer scripts could not be copied into it.");
        if (!writeLeafletHTMLPage(request.pagePath, result.folder, table.width, table.height))
            failures << QStringLiteral("The page %1 could not be written.").arg(request.pagePath);
    }

    result.outcome = failures.isEmpty() ? Outcome::Written : Outcome::Failed;
    if (!failures.isEmpty())
        result.message = QStringLiteral("The zoomable mosaic in %1 is incomplete. %2")
                             .arg(result.folder, failures.join(QLatin1Char(' ')));
    return result;
}

} // namespace tessora
