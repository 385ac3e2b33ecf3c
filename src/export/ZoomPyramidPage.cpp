/*
 * Writes what a browser needs around the tiles: the properties file, the Leaflet page and the
 * viewer's scripts. It also derives the pyramid folder from the page's name. Both text files are
 * saved through one helper that replaces the target only when complete, and the scripts are
 * gathered in a temporary folder and renamed at the end, so a failure leaves no half-written
 * result under a final name. The page links to the folder by name alone, so the two must stay side
 * by side. Failures are logged here and returned as false.
 */
#include "export/ZoomPyramidPage.h"

#include "platform/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>

namespace tessora {

namespace {

// The resource folder of the viewer scripts.
constexpr char kLeafletScriptsResource[] = ":/leaflet-js";

// The page, a line an entry, joined by line feeds with none after the last. "{folder}"
// stands for the escaped folder name, "{width}" and "{height}" for the picture's size.
constexpr const char* kPageLines[] = {
    "<!doctype html>",
    "<HTML>",
    "<head>",
    "<meta charset=\"utf-8\">",
    "<title>Tessora | Koravel Photo Mosaic</title>",
    "<link rel=\"stylesheet\" href=\"{folder}/scripts/leaflet.css\" />",
    "<!--[if lte IE 8]>",
    "<link rel=\"stylesheet\" href=\"{folder}/scripts/leaflet.ie.css\" />",
    "<![endif]-->",
    "<style type=\"text/css\"> html, body, #mosaic {",
    " width: 720px; height: 480px;",
    " margin:20px auto 20px auto; padding: 0; }",
    ".info {",
    "padding: 6px 8px;",
    "font: 14px/16px Arial, Helvetica, sans-serif;",
    "background: white;",
    "background: rgba(255,255,255,0.8);",
    "\tbox-shadow: 0 0 15px rgba(0,0,0,0.2);",
    "\tborder-radius: 5px;",
    "}",
    ".info h4 {",
    "margin: 0 0 5px;",
    "color: #777;",
    "}",
    "</style>",
    "</head>",
    "<body>",
    "<div id=\"mosaic\">",
    "</div>",
    "Interactive Tessora mosaic: {width} x {height} pixels&nbsp;&nbsp;&nbsp;&nbsp;<input type = "
    "'checkbox' id = 'keepZoom' />Lock zoom level</p>",
    "<p>Col: <input id='inputCol' onkeydown=\"if (event.keyCode == 13) goToRowCol();\" "
    "onKeyUp=\"this.value = this.value.replace (/\\D/, '');\" size=10> "
    "pixels&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;",
    "Row: <input id='inputRow' onkeydown=\"if (event.keyCode == 13) goToRowCol();\" "
    "onKeyUp=\"this.value = this.value.replace (/\\D/, '');\" size=10> "
    "pixels&nbsp;&nbsp;&nbsp;&nbsp;",
    "<button onClick='goToRowCol()'>Locate the pixel at Row/Col position</button>",
    "<p style=\"font-size: 8pt; color: gray; padding: 0,0,5px,0;}\">",
    "This mosaic was made with Tessora and exported from it as a zoomable picture.<br />",
    "The interactive display is based on Leaflet, the open-source JavaScript library for "
    "interactive maps.<br />",
    "Many thanks to the authors of Leaflet and of its TileLayer.Zoomify plug-in.",
    "</p>",
    "<script src=\"{folder}/scripts/leaflet.js\"></script>",
    "<script type=\"text/javascript\" src=\"{folder}/scripts/L.TileLayer.Zoomify.js\"></script>",
    "<script type=\"text/javascript\">",
    "var southWest ;",
    "var northEast ;",
    "var maxMapZoom ;",
    "var numCols = {width} ;",
    "var numRows = {height} ;",
    "var pixelHeight = {height} ;",
    "var pixelWidht = {width} ;",
    "var map = L.map('mosaic',{zoomControl:false}).setView(new L.LatLng(0,0), 0);",
    "        L.tileLayer.zoomify('{folder}/', {",
    "           width:{width},",
    "           height:{height},",
    "           tolerance: 0.8,",
    "           attribution: 'Mosaic made with Tessora'",
    "           }).addTo(map);",
    "new L.Control.Zoom({ position: 'bottomleft' }).addTo(map);",
    "maxMapZoom = map.getMaxZoom();",
    "southWest = map.unproject([0, pixelHeight], maxMapZoom);",
    "northEast = map.unproject([pixelWidht, 0], maxMapZoom);",
    "map.setMaxBounds(new L.LatLngBounds(southWest, northEast));",
    "function fitMosaic() {",
    "\tmap.fitWorld({reset: true}).zoomIn();",
    "}",
    "function goToRowCol() {",
    "\tvar UICol=document.getElementById('inputCol').value;",
    "\tvar UIRow=document.getElementById('inputRow').value;",
    "\tvar coordinate = map.unproject([pixelWidht/numCols*(UICol), pixelHeight/numRows*(UIRow)], "
    "maxMapZoom);",
    "\tif (document.getElementById('keepZoom').checked) {",
    "\t\tmap.panTo(coordinate);",
    "\t} else {",
    "\t\tmap.setView(coordinate, maxMapZoom) ;",
    "\t}",
    "};",
    "</script>",
    "</body>",
    "</HTML>",
};
// Long page lines are split into adjacent literals, which the language joins. A comma lost between
// two entries would join those just as silently; the fixed count catches that at compile time.
static_assert(std::size(kPageLines) == 76);

// QSaveFile writes to a temporary file and puts it in place on commit. If opening, writing or
// committing fails, a file already at `path` keeps its old content.
bool saveText(const QString& path, const QString& text, const QString& operation) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !writeStringToFileHandle(text, file) ||
        !file.commit()) {
        logMessage(
            QStringLiteral("%1: cannot write %2 (%3)").arg(operation, path, file.errorString()));
        return false;
    }
    return true;
}

// mkpath also succeeds when the folder is already there, so exporting again into the same place
// passes.
bool makeFolder(const QString& folder, const QString& operation) {
    if (QDir().mkpath(folder)) return true;
    logMessage(QStringLiteral("%1: cannot create the folder %2").arg(operation, folder));
    return false;
}

// Stops at the first failure and leaves what was copied so far; removing that is up to the caller.
bool copyFolder(const QString& from, const QString& to) {
    // Folders are listed along with the files because QFile::copy does not create the folder its
    // target lies in.
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir source(from);
    while (it.hasNext()) {
        const QString path = it.next();
        // The path below `from` is kept: "images/a.png" there becomes "images/a.png" under `to`.
        const QString target = to + QLatin1Char('/') + source.relativeFilePath(path);
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target))
            return false;
    }
    return true;
}

} // namespace

// The comparison is in bytes, not characters, since a letter such as "é" takes two in UTF-8. An
// error (-1) and a short write both count as failure.
bool writeStringToFileHandle(const QString& text, QIODevice& device) {
    const QByteArray bytes = text.toUtf8();
    return device.write(bytes) == bytes.size();
}

bool writeImagePropertiesXML(const PyramidLevelTable& table, const QString& folder) {
    const QString operation = QStringLiteral("writeImagePropertiesXML");
    if (!makeFolder(folder, operation)) return false;
    // The values are all numbers, so nothing needs escaping for XML. NUMTILES is the sum over all
    // levels, not just the top one.
    const QString text = QStringLiteral("<IMAGE_PROPERTIES WIDTH=\"%1\" HEIGHT=\"%2\" "
                                        "NUMTILES=\"%3\" NUMIMAGES=\"1\" VERSION=\"1.8\" "
                                        "TILESIZE=\"256\" />")
                             .arg(table.width)
                             .arg(table.height)
                             .arg(table.total);
    return saveText(folder + QStringLiteral("/ImageProperties.xml"), text, operation);
}

bool writeLeafletHTMLPage(const QString& pagePath, const QString& folder, qint32 width,
                          qint32 height) {
    const QString operation = QStringLiteral("writeLeafletHTMLPage");
    if (!makeFolder(QFileInfo(pagePath).absolutePath(), operation)) return false;
    // Percent-encoding turns "My mosaic" into "My%20mosaic" and also covers quotes and braces. The
    // name can therefore stand in the page's quoted attributes and script strings, and the
    // replacements of "{width}" and "{height}" that follow cannot hit a part of it. The result is
    // plain ASCII, so reading it as Latin-1 loses nothing.
    const QString name = QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(folder).fileName()));
    QStringList lines;
    for (const char* line : kPageLines)
        lines << QString::fromLatin1(line)
                     .replace(QStringLiteral("{folder}"), name)
                     .replace(QStringLiteral("{width}"), QString::number(width))
                     .replace(QStringLiteral("{height}"), QString::number(height));
    return saveText(pagePath, lines.join(QLatin1Char('\n')), operation);
}

// Fills a temporary folder first and renames it to "scripts" as the last step, so that the final
// name appears only with the complete set behind it.
bool copyViewerScripts(const QString& folder) {
    const QString operation = QStringLiteral("copyViewerScripts");
    const QString scripts = folder + QStringLiteral("/scripts");
    // An existing "scripts" is kept as it is, without comparing its files, so a repeated export
    // does not overwrite changes made there.
    if (QFileInfo::exists(scripts)) return true;
    if (!makeFolder(folder, operation)) return false;
    // Made inside the pyramid folder so that the final rename stays on one file system. On the
    // failure paths its destructor removes it together with whatever was copied.
    QTemporaryDir partial(folder + QStringLiteral("/scripts-XXXXXX"));
    if (!partial.isValid() ||
        !copyFolder(QString::fromLatin1(kLeafletScriptsResource), partial.path())) {
        logMessage(
            QStringLiteral("%1: cannot copy the viewer scripts to %2").arg(operation, folder));
        return false;
    }
    // Resource files are read-only; the copies should be the user's to change or delete.
    QDirIterator it(partial.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::setPermissions(it.next(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                             QFile::ReadOther);
    // QTemporaryDir makes its folder for the owner alone on Unix, and the rename keeps those
    // rights. Others need both read and execute permission to list the folder and open the scripts
    // in it.
    QFile::setPermissions(partial.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadGroup | QFile::ExeGroup |
                                              QFile::ReadOther | QFile::ExeOther);
    if (!QDir().rename(partial.path(), scripts)) {
        // Another export may have put its own there meanwhile; that one is kept.
        if (QFileInfo(scripts).isDir()) return true;
        logMessage(QStringLiteral("%1: cannot create %2").arg(operation, scripts));
        return false;
    }
    // The folder now lives under its final name, so nothing of this export is left at the
    // temporary path for the destructor to remove.
    partial.setAutoRemove(false);
    return true;
}

// "mosaic.html" gives "mosaic" in the page's folder, and "tour.v2.html" gives "tour.v2", as only
// the last extension goes. The result is empty for "mosaic", which has no dot, and for ".html",
// which has nothing before it; callers take that as a refusal.
QString zoomPyramidFolderForPage(const QString& pagePath) {
    const QFileInfo page(pagePath);
    const QString name = page.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return {};
    const QString base = name.left(dot);
    // Names such as "..html" and "...html" leave "." and "..", which would mean the page's own
    // folder or its parent instead of a new one.
    if (base == QLatin1String(".") || base == QLatin1String("..")) return {};
    return page.dir().filePath(base);
}

} // namespace tessora
