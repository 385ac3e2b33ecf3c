#pragma once

// Picture files the loading tests make for themselves: JPEGs encoded with libjpeg
// (RGB or CMYK), an EXIF orientation segment added by hand, damaged variants.

#include "pictures/ArgbBitmap.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QPoint>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

namespace tessora::test {

struct Rgb {
    int r, g, b;
};

using PixelFunction = std::function<Rgb(int x, int y)>;

// A baseline JPEG of width x height pixels whose pixel (x, y), row 0 on top, is
// pixel(x, y). With `cmyk` the same colours are stored as CMYK the way Adobe's encoders
// store it (inverted: 255 is no ink), with libjpeg's Adobe marker.
inline QByteArray encodeJpeg(int width, int height, const PixelFunction& pixel, int quality = 90,
                             bool cmyk = false) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = cmyk ? 4 : 3;
    info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    if (cmyk) jpeg_set_colorspace(&info, JCS_CMYK);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t(width) * size_t(info.input_components));
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            JSAMPLE* p = &row[size_t(x) * size_t(info.input_components)];
            if (cmyk) {
                const int k = 255 - std::max({c.r, c.g, c.b});
                const auto part = [k](int v) {
                    return k == 255 ? 0 : (255 - v - k) * 255 / (255 - k);
                };
                p[0] = JSAMPLE(255 - part(c.r));
                p[1] = JSAMPLE(255 - part(c.g));
                p[2] = JSAMPLE(255 - part(c.b));
                p[3] = JSAMPLE(255 - k);
            } else {
                p[0] = JSAMPLE(c.r);
                p[1] = JSAMPLE(c.g);
                p[2] = JSAMPLE(c.b);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(buffer), qsizetype(size));
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return bytes;
}

inline QByteArray flatJpeg(int width, int height, Rgb colour, bool cmyk = false) {
    return encodeJpeg(
        width, height, [colour](int, int) { return colour; }, 95, cmyk);
}

// The JPEG with an APP1 EXIF segment holding only an orientation, right after SOI.
inline QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation) {
    QByteArray tiff("II*\0", 4);
    const auto le16 = [](quint16 v) {
        QByteArray b(2, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    tiff += le32(8);                                                        // IFD 0 at offset 8
    tiff += le16(1);                                                        // one entry
    tiff += le16(0x0112) + le16(3) + le32(1) + le16(orientation) + le16(0); // SHORT, 1 value
    tiff += le32(0);                                                        // no next IFD
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    QByteArray length(2, '\0');
    qToBigEndian(quint16(body.size() + 2), length.data());
    segment += length + body;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// The JPEG with the frame header's stored size replaced.
inline QByteArray withClaimedSize(QByteArray jpeg, quint16 width, quint16 height) {
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        if (quint8(jpeg[i]) == 0xFF &&
            (quint8(jpeg[i + 1]) == 0xC0 || quint8(jpeg[i + 1]) == 0xC2)) {
            qToBigEndian(height, jpeg.data() + i + 5);
            qToBigEndian(width, jpeg.data() + i + 7);
            return jpeg;
        }
    }
    return jpeg;
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace tessora::test

namespace tessora::test {

// The large fixture: 4000 x 3000, red growing to the right, green downwards, blue 128.
inline constexpr int kLargeWidth = 4000;
inline constexpr int kLargeHeight = 3000;

inline Rgb largeGradientAt(double x, double y) {
    return {int(x * 255.0 / (kLargeWidth - 1) + 0.5), int(y * 255.0 / (kLargeHeight - 1) + 0.5),
            128};
}

// Encoded once per test program.
inline const QByteArray& largeGradientJpeg() {
    static const QByteArray bytes = encodeJpeg(
        kLargeWidth, kLargeHeight, [](int x, int y) { return largeGradientAt(x, y); }, 85);
    return bytes;
}

// A picture cut from the large fixture: its pixel (x, y) shows the fixture at `origin` +
// (x + 0.5, y + 0.5) x `step`, within JPEG's error, at a few places over 200 x 200.
inline void expectShowsLargeGradient(const ArgbBitmap& b, QPointF origin, double step) {
    for (const QPoint p : {QPoint(5, 5), QPoint(100, 100), QPoint(190, 20), QPoint(20, 190)}) {
        const Rgb want =
            largeGradientAt(origin.x() + (p.x() + 0.5) * step, origin.y() + (p.y() + 0.5) * step);
        const Argb got = argbAt(b, p.x(), p.y());
        EXPECT_NEAR(got.r, want.r, 4) << p.x() << "," << p.y();
        EXPECT_NEAR(got.g, want.g, 4) << p.x() << "," << p.y();
    }
}

// Tests on the large fixture, written once per suite into a temporary folder.
class LargePictureSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        largePath = dir->filePath(QStringLiteral("large.jpg"));
        ASSERT_TRUE(writeFile(largePath, largeGradientJpeg()));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir->filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    static inline QTemporaryDir* dir = nullptr;
    static inline QString largePath;
};

} // namespace tessora::test
