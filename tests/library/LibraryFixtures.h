#pragma once

// Small picture folders the library tests make for themselves.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>

namespace tessora::test {

// A smooth picture whose colours depend on `seed`, so that the records of different
// files tell apart.
inline QImage seededPicture(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgb((x * 255 / width + seed * 37) % 256,
                                (y * 255 / height + seed * 71) % 256, (seed * 53) % 256));
    return image;
}

// Writes `bytes` at `path` below `root`, making the folders on the way.
inline QString writeFileBelow(const QString& root, const QString& path, const QByteArray& bytes) {
    const QString full = QDir(root).filePath(path);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return full;
}

// A picture file in the format its extension names (GIF, which Qt does not write, as
// a 1 x 1 red picture).
inline QString writePictureBelow(const QString& root, const QString& path, int seed, int width = 64,
                                 int height = 48) {
    const QString full = QDir(root).filePath(path);
    QDir().mkpath(QFileInfo(full).absolutePath());
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QStringLiteral("gif")) {
        static const char gif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                                  ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
        return writeFileBelow(root, path, QByteArray(gif, sizeof gif - 1));
    }
    const char* format =
        suffix == QStringLiteral("jpg") || suffix == QStringLiteral("jpeg")   ? "JPEG"
        : suffix == QStringLiteral("tif") || suffix == QStringLiteral("tiff") ? "TIFF"
        : suffix == QStringLiteral("bmp")                                     ? "BMP"
                                                                              : "PNG";
    seededPicture(width, height, seed).save(full, format, 90);
    return full;
}

} // namespace tessora::test
