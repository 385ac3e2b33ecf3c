#include "platform/KeyedArchivePrivate.h"

#include <cstring>

namespace tessora::archive_internal {

namespace {

// ---- the shape of a binary property list --------------------------------------------

// Limits far above any archive this application writes or reads.
constexpr size_t kMaxPlistNesting = 32;
constexpr uint64_t kMaxPlistNodes = 1'000'000;

uint64_t bigEndian(const uint8_t* p, unsigned size) {
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

} // namespace

std::optional<QString> binaryPlistProblem(const QByteArray& bytes) {
    const auto* d = reinterpret_cast<const uint8_t*>(bytes.constData());
    const uint64_t length = uint64_t(bytes.size());
    if (length < 8 + 32) return QStringLiteral("the property list is too short");
    const uint8_t* trailer = d + length - 32;
    const unsigned offsetSize = trailer[6];
    const unsigned refSize = trailer[7];
    const uint64_t count = bigEndian(trailer + 8, 8);
    const uint64_t top = bigEndian(trailer + 16, 8);
    const uint64_t table = bigEndian(trailer + 24, 8);
    const uint64_t tableEnd = length - 32;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 ||
        top >= count || table < 8 || table > tableEnd || count > (tableEnd - table) / offsetSize)
        return QStringLiteral("the property list's trailer is damaged");

    std::vector<uint64_t> offsets(count);
    for (uint64_t i = 0; i < count; ++i) {
        offsets[i] = bigEndian(d + table + i * offsetSize, offsetSize);
        if (offsets[i] < 8 || offsets[i] >= table)
            return QStringLiteral("an object of the property list lies outside it");
    }

    // The references of a container object; leaves have none.
    auto children = [&](uint64_t index, std::vector<uint64_t>& out) -> bool {
        out.clear();
        uint64_t p = offsets[index];
        const unsigned type = d[p] >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) return true;
        uint64_t entries = d[p] & 0xF;
        ++p;
        if (entries == 0xF) {
            if (p >= table || (d[p] >> 4) != 1 || (d[p] & 0xF) > 3) return false;
            const unsigned size = 1u << (d[p] & 0xF);
            if (table - p < 1 + uint64_t(size)) return false;
            entries = bigEndian(d + p + 1, size);
            p += 1 + size;
        }
        const uint64_t perEntry = type == 0xD ? 2 : 1;
        if (entries > (table - p) / refSize / perEntry) return false;
        for (uint64_t r = 0; r < entries * perEntry; ++r) {
            const uint64_t ref = bigEndian(d + p + r * refSize, refSize);
            if (ref >= count) return false;
            out.push_back(ref);
        }
        return true;
    };

    enum : uint8_t { kUnseen, kOnPath, kDone };
    std::vector<uint8_t> state(count, kUnseen);
    std::vector<uint64_t> nodes(count, 0); // size of each object's expanded tree
    struct Frame {
        uint64_t index;
        std::vector<uint64_t> kids;
        size_t next = 0;
        uint64_t nodes = 1;
    };
    std::vector<Frame> path;
    path.push_back({top, {}, 0, 1});
    if (!children(top, path.back().kids))
        return QStringLiteral("a container of the property list is damaged");
    state[top] = kOnPath;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next < frame.kids.size()) {
            const uint64_t kid = frame.kids[frame.next++];
            if (state[kid] == kOnPath)
                return QStringLiteral("a container of the property list contains itself");
            if (state[kid] == kDone) {
                frame.nodes += nodes[kid];
            } else {
                if (path.size() >= kMaxPlistNesting)
                    return QStringLiteral("the property list is nested too deeply");
                Frame next{kid, {}, 0, 1};
                if (!children(kid, next.kids))
                    return QStringLiteral("a container of the property list is damaged");
                state[kid] = kOnPath;
                path.push_back(std::move(next));
                continue;
            }
        } else {
            state[frame.index] = kDone;
            nodes[frame.index] = frame.nodes;
            const uint64_t done = frame.nodes;
            path.pop_back();
            if (!path.empty()) path.back().nodes += done;
        }
        if (!path.empty() && path.back().nodes > kMaxPlistNodes)
            return QStringLiteral("the property list expands too far");
    }
    return std::nullopt;
}

} // namespace tessora::archive_internal
