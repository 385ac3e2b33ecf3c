#include "tiles/TileDrawing.h"

#include "platform/MainQueue.h"
#include "tiles/LayerOwner.h"
#include "tiles/TileTarget.h"
#include "tiles/TSLayer.h"
#include "tiles/YUpPainting.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace tessora {

namespace {

using BackgroundKey = TSLayer::DrawingCache::BackgroundKey;
using ShadowKey = TSLayer::DrawingCache::ShadowKey;

float usableFraction(float fraction) {
    return std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
}

bool previewIsStale(const TSLayer& layer, double canvasTimeStamp) {
    return layer.previewValidLocation() != layer.fittedPictureRect() ||
           layer.previewAngle() != layer.angle() || layer.correctedPreview().isNull() ||
           layer.previewTimeStamp() != canvasTimeStamp;
}

// A blurred shadow shows no detail finer than its blur: this many shadow pixels to the
// blur's standard deviation resolve it, and scaling up smoothly shows the same shadow.
constexpr double kShadowPixelsPerSigma = 2;
// Fewest shadow pixels across the tile's shorter side, so that a small tile under a wide
// blur still casts its shadow.
constexpr double kShadowPixelsAcross = 2;

// Shadow pixels per canvas unit: the preview's resolution for a sharp shadow, less for a
// blurred one. Depends on neither the zoom nor the screen.
double shadowResolution(double previewResolution, double blurInCanvasUnits, const RectD& fitted) {
    const double sigma = blurInCanvasUnits / 2;
    if (!(sigma > 0)) return previewResolution;
    const double enough = std::max(kShadowPixelsPerSigma / sigma,
                                   kShadowPixelsAcross / std::min(fitted.width, fitted.height));
    return std::min(previewResolution, enough);
}

// The shadow is blurred at a resolution of its own and scaled when drawn: its blur is a
// fixed length in canvas units (the canvas hands it over multiplied by the zoom), so the
// cached shadow is the same at every zoom, no larger than the preview with its margin
// however far the view is zoomed in, and no finer than its blur needs (a 6-unit blur
// needs two thirds of a pixel a unit, whatever the picture's resolution).
void drawShadow(TSLayer& layer, QPainter& painter, const TileShadow& shadow, const RectD& fitted) {
    const QTransform world = painter.worldTransform();
    // Device pixels per canvas unit, whatever the rotation.
    const double scale = std::sqrt(std::abs(world.m11() * world.m22() - world.m12() * world.m21()));
    if (!(scale > 0) || !std::isfinite(scale)) return;
    const ArgbBitmap& preview = layer.correctedPreview();
    // Rounded to float so that a zoom factor's rounding does not blur the shadow again.
    const float blur = float(std::max(shadow.blurRadius, 0.0) / scale);
    // Shadow pixels per canvas unit.
    const double k =
        shadowResolution(std::max(preview.width() / fitted.width, preview.height() / fitted.height),
                         double(blur), fitted);
    if (!(k > 0) || !std::isfinite(k)) return;
    TSLayer::DrawingCache& cache = layer.drawingCache();
    const ShadowKey key{preview.qImage().cacheKey(), RectD{0, 0, fitted.width, fitted.height}, k,
                        double(blur), shadow.colour.rgba()};
    if (cache.shadowKey != key) {
        cache.shadowImage = renderShadow(preview, fitted.width * k, fitted.height * k,
                                         double(blur) * k, shadow.colour);
        cache.shadowKey = key;
    }
    const ShadowImage& image = cache.shadowImage;
    if (image.bitmap.isNull()) return;
    const double margin = image.margin / k;
    const RectD target{fitted.x - margin, fitted.y - margin, image.bitmap.width() / k,
                       image.bitmap.height() / k};
    painter.save();
    // The offset is in device space, y up like the canvas: it does not turn with the tile.
    painter.setWorldTransform(world *
                              QTransform::fromTranslate(shadow.offset.x(), -shadow.offset.y()));
    drawImageYUp(painter, image.bitmap, target, std::nullopt, 0, {},
                 QPainter::CompositionMode_SourceAtop, 1);
    painter.restore();
}

} // namespace

void updatePreviewWithMainImage(TSLayer& layer, const std::optional<ImageObject>& mainImage,
                                float correction, float blending, double timeStamp) {
    const QString operation = QStringLiteral("updatePreviewWithMainImage");
    correction = usableFraction(correction);
    blending = usableFraction(blending);
    const RectD fitted = layer.fittedPictureRect();
    const RectD bounds = layer.bounds();
    const float angle = layer.angle();
    const ArgbBitmap& picture = layer.layerImageRep();

    ArgbBitmap preview;
    std::optional<std::pair<ArgbBitmap, BackgroundKey>> newBackground;
    if (blending == 0) {
        preview = picture; // shared until corrected
        if (correction > 0) layer.correctingBitmapImageRep(preview, correction);
    } else if (!mainImage) {
        return;
    } else if (!picture.isNull()) {
        // Only with a picture: without one the preview is stored empty, as without
        // blending, so that an older picture's preview does not stay on show.
        const int pw = picture.width();
        const int ph = picture.height();
        const LayerOwner* owner = layer.ownerView();
        const SizeD canvasSize = owner ? owner->defaultSize() : SizeD{};
        // The piece is cached by everything it depends on: place, size, angle, the main
        // image and the picture's size (not only by the preview's place and angle, which
        // an unblended preview or a new main image leaves unchanged).
        const BackgroundKey key{
            bounds,     angle,        mainImage->bitmap().qImage().cacheKey(), mainImage->size(),
            canvasSize, QSize(pw, ph)};
        ArgbBitmap background;
        if (!layer.backgroundForPreview().isNull() && layer.drawingCache().backgroundKey == key) {
            background = layer.backgroundForPreview();
        } else {
            background =
                tileBackgroundPiece(*mainImage, canvasSize, bounds, angle, pw, ph, operation);
            if (background.isNull()) return;
            newBackground.emplace(background, key);
        }
        preview = picture;
        preview.premultiply();
        preview.bits(); // own pixels before painting on them
        {
            QPainter painter;
            beginYUpPainting(painter, preview);
            // Where the picture is opaque: (1 - b) picture + b background; transparent
            // parts stay transparent.
            drawImageYUp(painter, background, RectD{0, 0, double(pw), double(ph)}, std::nullopt, 0,
                         {}, QPainter::CompositionMode_SourceAtop, blending);
        }
        if (correction > 0) layer.correctingBitmapImageRep(preview, correction);
    }

    // Workers compute; the tile itself changes only on the main thread (a direct call there).
    applyOnMainThread(operation, [&] {
        if (newBackground)
            layer.setBackgroundForPreview(newBackground->first, newBackground->second);
        layer.setCorrectedPreview(preview, timeStamp);
        layer.setPreviewValidLocation(fitted);
        layer.setPreviewAngle(angle);
    });
}

void drawWithShadow(TSLayer& layer, QPainter& painter, const TileShadow& shadow, bool shadowOn,
                    const RectD& border, const QColor& borderColor, bool borderOn) {
    const RectD fitted = layer.fittedPictureRect();
    const PointD centre = layer.bounds().center();
    painter.translate(centre.x, centre.y);
    painter.rotate(layer.angle());
    painter.translate(-centre.x, -centre.y);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);

    if (const LayerOwner* owner = layer.ownerView();
        owner && previewIsStale(layer, owner->previewTimeStamp())) {
        updatePreviewWithMainImage(layer, owner->image(),
                                   owner->useCorrection() ? float(owner->correctionPercent())
                                                          : 0.0f,
                                   owner->useBlending() ? float(owner->blendingPercent()) : 0.0f,
                                   owner->previewTimeStamp());
    }
    if (fitted.isEmpty()) return;
    if (!layer.correctedPreview().isNull()) {
        if (shadowOn) drawShadow(layer, painter, shadow, fitted);
        drawImageYUp(painter, layer.correctedPreview(), fitted, std::nullopt, 0, {},
                     QPainter::CompositionMode_SourceAtop, 1);
    }
    if (borderOn) {
        // The ring between the picture's rectangle and its inset, casting no shadow.
        const RectD inner = insetRectForBorders(fitted, border);
        QPainterPath ring;
        ring.setFillRule(Qt::OddEvenFill);
        ring.addRect(fitted.toQRectF());
        ring.addRect(inner.toQRectF());
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.fillPath(ring, borderColor);
        painter.restore();
    }
}

} // namespace tessora
