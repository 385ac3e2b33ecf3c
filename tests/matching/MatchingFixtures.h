#pragma once

#include "canvas/TSView.h"
#include "library/KVPicLibRec.h"
#include "library/LibraryFile.h"
#include "pictures/ArgbBitmap.h"
#include "pictures/ImageObject.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "support/TestSupport.h"

namespace tessora::test {

inline ImageObject solidImage(int width, int height, quint32 word) {
    ArgbBitmap bitmap = ArgbBitmap::create(width, height);
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    for (int i = 0; i < width * height; ++i)
        words[i] = word;
    return ImageObject(bitmap);
}

inline quint32 grey(int level) {
    return 0xff000000u | quint32(level) << 16 | quint32(level) << 8 | quint32(level);
}

// A library record indexed from a solid 12 x 12 picture on the given grid; its picture
// file does not exist, so the loaders fall back to the thumbnail.
inline std::shared_ptr<KVPicLibRec>
solidRecord(quint32 word, int scanW = 6, int scanH = 6,
            const QString& name = QStringLiteral("/nonexistent/picture.jpg")) {
    auto record = std::make_shared<KVPicLibRec>();
    EXPECT_TRUE(record->setAllFieldsPic(solidImage(12, 12, word), name, QSizeF(1200, 900),
                                        QRectF(100, 0, 1000, 900), scanW, scanH));
    return record;
}

// Adds tiles so that the canvas's list holds them in the given order (index 0 on top).
inline std::vector<LayerPtr> addTiles(TSView& view, const std::vector<RectD>& rects,
                                      float angle = 0) {
    for (auto it = rects.rbegin(); it != rects.rend(); ++it)
        view.addLayerAtRect(*it, angle, false);
    return view.layers();
}

} // namespace tessora::test
