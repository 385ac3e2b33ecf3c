#pragma once

// Pictures and whole pyramids for the pyramid tests: the picture is cut into the export's
// 2048-pixel sections, top row first, each clipped to the picture, as the export hands
// them over.

#include "export/ZoomPyramidFunctions.h"
#include "export/ZoomPyramidPage.h"
#include "pictures/ArgbBitmap.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRgb>
#include <QStringList>

#include <cmath>

namespace tessora::test {

// Smooth waves at several scales over a gradient: every region looks different, so a
// misplaced or mis-scaled tile shows, while JPEG keeps it close.
inline ArgbBitmap wavesPicture(int width, int height) {
    ArgbBitmap bitmap = ArgbBitmap::create(width, height);
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int r = int(128 + 90 * std::sin(x / 97.0) + 30 * std::sin(y / 23.0));
            const int g = int(128 + 90 * std::cos(y / 61.0) + 30 * std::cos(x / 31.0));
            const int b = int(40 + 170.0 * (x + y) / (width + height));
            words[qsizetype(y) * width + x] = qRgb(r, g, b);
        }
    return bitmap;
}

// The 5000 x 3333 picture of the tests (379 tiles in two groups), made once.
inline const ArgbBitmap& waves5000() {
    static const ArgbBitmap picture = wavesPicture(5000, 3333);
    return picture;
}

// Puts a plain file where the pyramid's tile group `group` must make its folder, so that
// none of its tiles can be written.
inline bool blockTileGroup(const QString& folder, int group) {
    QDir().mkpath(folder);
    QFile blocker(folder + QStringLiteral("/TileGroup%1").arg(group));
    return blocker.open(QIODevice::WriteOnly);
}

struct QuadrantColours {
    QRgb topLeft = qRgb(220, 40, 40);
    QRgb topRight = qRgb(40, 190, 60);
    QRgb bottomLeft = qRgb(40, 70, 220);
    QRgb bottomRight = qRgb(235, 210, 30);
};

// Four plain quarters, for telling which part of the picture a view shows.
inline ArgbBitmap quadrantsPicture(int width, int height, const QuadrantColours& c = {}) {
    ArgbBitmap bitmap = ArgbBitmap::create(width, height);
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            words[qsizetype(y) * width + x] =
                bottom ? (right ? c.bottomRight : c.bottomLeft) : (right ? c.topRight : c.topLeft);
        }
    return bitmap;
}

inline void writeSections(ZoomPyramidWriter& writer, const ArgbBitmap& picture) {
    // Qt takes the first thread that makes a QObject for the main one; that must not be a
    // tile worker, which ends with the writer.
    ensureApplication();
    for (int y = 0, row = 0; y < picture.height(); y += kPyramidSectionSide, ++row)
        for (int x = 0, column = 0; x < picture.width(); x += kPyramidSectionSide, ++column) {
            const QImage section =
                picture.qImage().copy(x, y, std::min(kPyramidSectionSide, picture.width() - x),
                                      std::min(kPyramidSectionSide, picture.height() - y));
            writer.writeTopLevelTilesForSection(ArgbBitmap::adopt(section), column, row);
        }
}

struct WrittenPyramid {
    PyramidLevelTable table;
    qint64 written = 0;
    qint64 failed = 0;
};

// Tiles of every level and "ImageProperties.xml".
inline WrittenPyramid writeWholePyramid(const ArgbBitmap& picture, const QString& folder,
                                        int threads = 0) {
    WrittenPyramid result;
    computePyramidLevels(picture.width(), picture.height(), result.table);
    ZoomPyramidWriter writer(result.table, folder, kPyramidJpegQuality, threads);
    writeSections(writer, picture);
    writer.buildLowerPyramidLevels();
    writer.waitForTiles();
    writeImagePropertiesXML(result.table, folder);
    result.written = writer.tilesWritten();
    result.failed = writer.tilesFailed();
    return result;
}

// Every file below the folder, by its path relative to it, sorted.
inline QStringList filesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext())
        files << base.relativeFilePath(it.next());
    files.sort();
    return files;
}

// Peak signal-to-noise ratio of the colour of two pictures of the same size, in dB.
inline double psnr(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int d[] = {qRed(p[col]) - qRed(q[col]), qGreen(p[col]) - qGreen(q[col]),
                             qBlue(p[col]) - qBlue(q[col])};
            sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        }
    }
    const double mse = sum / (3.0 * x.width() * x.height());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace tessora::test
