#pragma once

// The finished mosaic the export benchmarks render, with its pictures in a temporary
// folder.

#include "canvas/TSView.h"

#include "PhotoLike.h"

#include <QImage>
#include <QTemporaryDir>

namespace tessora::bench {

struct Mosaic {
    QTemporaryDir dir;
    TSView view;

    // A 1800 x 1200 canvas under 55 x 37 tiles (2,035), every fifth one turned, each
    // holding one of 40 photographs of 800 x 600 pixels (a small thumbnail in the tile, the
    // file decoded at output size), with borders and colour correction; with `effects`
    // also the main image, shadows and blending.
    Mosaic(bool effects, qint32 outputWidth) {
        QStringList files;
        for (int i = 0; i < 40; ++i) {
            const QString path = dir.filePath(QStringLiteral("p%1.jpg").arg(i));
            QImage photo =
                bench::photoLike(800, 600).qImage().convertToFormat(QImage::Format_RGB32);
            photo = photo.transformed(QTransform().rotate(i * 9)).scaled(800, 600);
            photo.save(path, "JPG", 90);
            files << path;
        }
        view.openMainImage(ImageObject(bench::photoLike(1800, 1200)), QStringLiteral("main"));
        const double side = 1800.0 / 55;
        int n = 0;
        for (int row = 0; row < 37; ++row)
            for (int column = 0; column < 55; ++column, ++n) {
                const LayerPtr tile = view.addLayerAtRect({column * side, row * side, side, side},
                                                          n % 5 == 0 ? 20 : 0, false);
                const QString& file = files[n % files.size()];
                tile->loadImage(ImageObject(bench::photoLike(40, 30)), RectD{0, 0, 800, 600},
                                SizeD{800, 600}, file);
                tile->setIsNotEmpty(true);
            }
        view.setDrawBorders(true);
        view.setUseCorrection(true);
        view.setCorrectionPercent(0.3);
        if (effects) {
            view.setDrawBackground(true);
            view.setDrawShadow(true);
            view.setUseBlending(true);
            view.setBlendingPercent(0.25);
        }
        view.setOutputWidthInPixels(outputWidth);
    }
};

} // namespace tessora::bench
