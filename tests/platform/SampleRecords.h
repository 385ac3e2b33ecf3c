/*
 * Gives the archive tests a record that writes its fields under text keys and reads them back,
 * plus a builder that fills one with telling values. Encoding hands each field to the coder and
 * passes the child on as an object of the same class; decoding mirrors this in a static factory
 * that returns a new record. The keys of the two sides must stay paired, and the tests'
 * hand-written archives use the same keys and class name.
 */
#pragma once

#include "platform/KeyedArchive.h"

#include <memory>
#include <optional>

namespace tessora::test {

// A record with one field of every archived kind, and a nested child of its own class.
struct SampleRecord : Archivable {
    static constexpr const char* kArchiveClassName = "TSSample";

    bool flag = false;
    qint32 number = 0;
    float fraction = 0;
    double precise = 0;
    // An unset optional is archived as nil and must come back unset, which is not the same as an
    // empty value.
    std::optional<QString> name;
    std::optional<QByteArray> bytes;
    QSizeF size;
    QRectF rect;
    QPointF point;
    std::optional<Colour> colour;
    std::unique_ptr<SampleRecord> child;

    QStringList archiveClassChain() const override {
        return {QStringLiteral("TSSample"), QStringLiteral("NSObject")};
    }

    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeBool("flag", flag);
        coder.encodeInt32("number", number);
        coder.encodeFloat("fraction", fraction);
        coder.encodeDouble("precise", precise);
        coder.encodeString("name", name);
        coder.encodeData("bytes", bytes);
        coder.encodeSize("size", size);
        coder.encodeRect("rect", rect);
        coder.encodePoint("point", point);
        coder.encodeColour("colour", colour);
        coder.encodeObject("child", child.get());
    }

    static std::unique_ptr<SampleRecord> initWithCoder(KeyedUnarchiver& coder) {
        auto r = std::make_unique<SampleRecord>();
        r->flag = coder.decodeBool("flag");
        r->number = coder.decodeInt32("number");
        r->fraction = coder.decodeFloat("fraction");
        r->precise = coder.decodeDouble("precise");
        r->name = coder.decodeString("name");
        r->bytes = coder.decodeData("bytes");
        r->size = coder.decodeSize("size");
        r->rect = coder.decodeRect("rect");
        r->point = coder.decodePoint("point");
        r->colour = coder.decodeColour("colour");
        r->child = coder.decodeObjectOfClass<SampleRecord>("child");
        return r;
    }
};

inline std::unique_ptr<SampleRecord> makeSample() {
    auto r = std::make_unique<SampleRecord>();
    r->flag = true;
    r->number = -1000;
    // 0.31 has no exact binary form, so its float and double values differ and a test can tell
    // which width was stored.
    r->fraction = 0.31f;
    r->precise = 0.1;
    r->name = QStringLiteral("/Pictures/été.jpg");
    // The length is given because the first byte is zero; without it the array would be empty.
    r->bytes = QByteArray("\x00\x01\x02\xff", 4);
    r->size = QSizeF(1800, 1200.5);
    r->rect = QRectF(-10.25, 20, 100, 1e-3);
    r->point = QPointF(60, 45);
    r->colour = Colour{0.2, 0.4, 0.6, 1.0};
    r->child = std::make_unique<SampleRecord>();
    r->child->number = 7;
    r->child->name = QString(); // an empty, not a nil, string
    return r;
}

} // namespace tessora::test
