#pragma once

// The plain sequential matching, step by step as the render is meant to work, kept as
// the yardstick for the fast matcher: same winners, angles and scores, bit for bit.
// It works on the live tiles, builds each tile's signature through a temporary library
// record, compares every record with the one exact distance, and tests every record
// against every placement so far. Deliberately slow and simple.

#include "library/KVPicLibRec.h"
#include "library/LibraryFile.h"
#include "matching/MosaicMatcher.h"
#include "matching/SignatureDistance.h"
#include "tiles/TSLayer.h"

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace tessora::test {

inline std::vector<std::optional<TileMatch>>
sequentialReference(const MatchingSnapshot& settings, const LibraryData& library,
                    const std::optional<ImageObject>& mainImage,
                    const std::vector<std::shared_ptr<TSLayer>>& layers) {
    struct Entry {
        qint32 record = -1, x = -1, y = -1;
    };
    const std::size_t count = layers.size();
    std::vector<Entry> placement(count);
    std::vector<std::optional<TileMatch>> result(count);
    const double D = double(settings.koravelDistance) * settings.canvasSize.width;
    const qint32 uses = settings.koravelRepeat >= 1 ? settings.koravelRepeat : 1000000000;
    for (const auto& record : library)
        record->setTimesUsed(uses);
    const qint32 w = settings.scanSampleW, h = settings.scanSampleH;
    const qint64 byteCount = qint64(w) * h * 4;
    const double side = double(qint64(w) * qint64(h) * 1020);
    const float S0 = float(side * side);

    for (std::size_t i = 0; i < count; ++i) {
        const TSLayer& tile = *layers[i];
        if (settings.fillEmptyOnly && tile.isNotEmpty()) continue;
        const qint32 trials = settings.useRotationSteps ? settings.rotationStepCount : 1;
        if (trials < 1) continue;
        float bestScore = S0;
        qint32 bestRecord = -1;
        float bestAngle = tile.angle();
        for (qint32 k = 0; k < trials; ++k) {
            const float angle =
                settings.useRotationSteps
                    ? float(double(k) * settings.rotationStepAngle + settings.rotationStartAngle)
                    : tile.angle();
            const std::optional<ImageObject> target = tile.backgroundImage(mainImage, angle);
            if (!target || !target->hasBitmap()) continue;
            KVPicLibRec temporary;
            if (!temporary.setAllFieldsPic(*target, QString(), QSizeF(10, 10), QRectF(), w, h))
                continue;
            const QByteArray signature = *temporary.scanData();
            const PointD c = tile.midPoint();
            for (std::size_t r = 0; r < library.size(); ++r) {
                bool excluded = false;
                for (std::size_t j = 0; j < i; ++j)
                    if (placement[j].record == qint32(r) &&
                        std::abs(double(placement[j].x) - c.x) < D &&
                        std::abs(double(placement[j].y) - c.y) < D)
                        excluded = true;
                if (excluded || library[r]->timesUsed() < 1) continue;
                // Never read past a signature's end, and a fully transparent one (which
                // is at distance 0 from everything) never wins.
                const std::optional<QByteArray>& data = library[r]->scanData();
                if (!data || data->size() != byteCount) continue;
                bool transparent = true;
                for (qint64 p = 0; p + 3 < byteCount; p += 4)
                    if (data->at(p) != 0) transparent = false;
                if (transparent) continue;
                const float d = scanSignatureDistance(
                    reinterpret_cast<const quint8*>(signature.constData()),
                    reinterpret_cast<const quint8*>(data->constData()), byteCount);
                if (d < bestScore) {
                    bestScore = d;
                    bestRecord = qint32(r);
                    bestAngle = angle;
                }
            }
        }
        if (bestRecord < 0) continue;
        result[i] = TileMatch{bestRecord, bestAngle, bestScore};
        placement[i] = {bestRecord, qint32(std::lround(tile.midPoint().x)),
                        qint32(std::lround(tile.midPoint().y))};
        library[std::size_t(bestRecord)]->setTimesUsed(
            library[std::size_t(bestRecord)]->timesUsed() - 1);
    }
    return result;
}

} // namespace tessora::test
