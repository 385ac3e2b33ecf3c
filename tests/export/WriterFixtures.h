/*
 * Reads a written file back whole and picks 16- and 32-bit numbers of either byte order out of it,
 * and makes small RGBA blocks whose every pixel value follows from its column and row.
 */
#pragma once

#include "export/SectionBlock.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vector>

namespace tessora::test {

inline QByteArray readWholeFile(const QString& path) {
    // A file that cannot be opened gives the same empty array as an empty file, so tests check
    // size or content afterwards.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QByteArray holds plain char, which may be signed: without the cast, 0xff would widen to
// 0xffffffff and spoil the numbers put together from it.
inline quint32 byteAt(const QByteArray& b, qint64 at) {
    return quint8(b[qsizetype(at)]);
}
inline quint32 le16(const QByteArray& b, qint64 at) {
    return byteAt(b, at) | byteAt(b, at + 1) << 8;
}
inline quint32 le32(const QByteArray& b, qint64 at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}
inline quint32 be16(const QByteArray& b, qint64 at) {
    return byteAt(b, at) << 8 | byteAt(b, at + 1);
}
inline quint32 be32(const QByteArray& b, qint64 at) {
    return be16(b, at) << 16 | be16(b, at + 2);
}

// A block of R, G, B, A pixels whose bytes all differ from those of their neighbours,
// so that a pixel landing one place off shows.
struct TestBlock {
    int width = 0;
    int height = 0;
    std::vector<quint8> bytes;

    TestBlock(int w, int h, quint8 alpha = 255) : width(w), height(h), bytes(size_t(w) * h * 4) {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                quint8* p = &bytes[(size_t(r) * w + c) * 4];
                p[0] = quint8(1 + c + 7 * r);
                p[1] = quint8(101 + 3 * c + r);
                p[2] = quint8(201 + c + 5 * r);
                p[3] = alpha;
            }
    }
    RgbaBlock view() const { return {bytes.data(), width, height, qsizetype(width) * 4}; }
    const quint8* pixel(int c, int r) const { return &bytes[(size_t(r) * width + c) * 4]; }
};

} // namespace tessora::test
