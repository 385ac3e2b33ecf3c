#pragma once

#include "export/ExportFile.h"

#include <QByteArray>

#include <QtGlobal>

// Integers as the exported files store them: little-endian in TIFF files, big-endian in
// Photoshop files. The append helpers build headers in memory (then written in one go);
// the file helpers write one value at the file's position and return the bytes written,
// 0 when the write failed.

namespace tessora {

inline void appendUInt16LE(QByteArray& out, quint16 v) {
    const char b[2] = {char(v & 0xff), char(v >> 8)};
    out.append(b, 2);
}
inline void appendUInt32LE(QByteArray& out, quint32 v) {
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                       char(v >> 24)};
    out.append(b, 4);
}
inline void appendUInt16BE(QByteArray& out, quint16 v) {
    const char b[2] = {char(v >> 8), char(v & 0xff)};
    out.append(b, 2);
}
inline void appendUInt32BE(QByteArray& out, quint32 v) {
    const char b[4] = {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff),
                       char(v & 0xff)};
    out.append(b, 4);
}
inline void appendUInt64BE(QByteArray& out, quint64 v) {
    appendUInt32BE(out, quint32(v >> 32));
    appendUInt32BE(out, quint32(v & 0xffffffffu));
}
// Four bytes as stored, such as the signature "8BPS".
inline void appendFourCC(QByteArray& out, const char* code) {
    out.append(code, 4);
}
// Overwrites four bytes at `at` with a little-endian value.
inline void putUInt32LE(QByteArray& out, qsizetype at, quint32 v) {
    out[at] = char(v & 0xff);
    out[at + 1] = char((v >> 8) & 0xff);
    out[at + 2] = char((v >> 16) & 0xff);
    out[at + 3] = char(v >> 24);
}

inline int writeBytes(ExportFile& file, const QByteArray& bytes) {
    return file.write(bytes.constData(), bytes.size()) ? int(bytes.size()) : 0;
}
inline int writeUInt16BE(ExportFile& file, quint16 v) {
    QByteArray b;
    appendUInt16BE(b, v);
    return writeBytes(file, b);
}
inline int writeUInt32BE(ExportFile& file, quint32 v) {
    QByteArray b;
    appendUInt32BE(b, v);
    return writeBytes(file, b);
}
inline int writeUInt64BE(ExportFile& file, quint64 v) {
    QByteArray b;
    appendUInt64BE(b, v);
    return writeBytes(file, b);
}
inline int writeFourCC(ExportFile& file, const char* code) {
    return file.write(code, 4) ? 4 : 0;
}
inline int writeUInt32LE(ExportFile& file, quint32 v) {
    QByteArray b;
    appendUInt32LE(b, v);
    return writeBytes(file, b);
}

} // namespace tessora
