/*
 * Builds the outlines of a pattern as painter paths inside a picture rectangle, together with its
 * tile count for a canvas of the default size. previewPatternLines asks the generator whether it
 * accepts the settings and how many rows it would lay, then hands over to one line builder per
 * pattern. Cell sizes are worked out afresh from the picture's width, so the builders repeat the
 * generator's formulas with gaps of 0 and must change along with them.
 */
#include "tools/AddLayersPreviewDrawing.h"

#include "tools/AddLayersPatterns.h"

#include <algorithm>
#include <cmath>

namespace tessora {

namespace {

void line(QPainterPath& path, double x1, double y1, double x2, double y2) {
    path.moveTo(x1, y1);
    path.lineTo(x2, y2);
}

void gridLines(QPainterPath& path, const RectD& P, qint64 rows, qint32 N, double aX, double aY,
               bool bricks) {
    // Without gaps neighbouring cells share their edges, so one line serves both. The half column
    // for bricks matches planGrid.
    const double cw = P.width / (bricks ? N + 0.5 : N);
    const double ch = cw / aX * aY;
    const double y0 = P.y + (P.height - double(rows) * ch) * 0.5;
    for (qint64 i = 0; i <= rows; ++i) {
        const double y = y0 + double(i) * ch;
        line(path, P.x, y, P.x + P.width, y);
        // The last pass draws just the closing line on top, as no cells stand above it. With no
        // rows, a single line across the middle remains.
        if (i == rows) break;
        const double shift = bricks && i % 2 == 0 ? cw / 2 : 0;
        for (qint32 j = 0; j <= N; ++j) {
            const double x = P.x + j * cw + shift;
            line(path, x, y, x, y + ch);
        }
    }
}

void staggeredLines(QPainterPath& path, const RectD& P, qint64 rows, qint32 N, double aX,
                    double aY) {
    const double cw = P.width / N;
    const double ch = cw / aX * aY;
    const double y0 = P.y + (P.height - (double(rows) + 0.5) * ch) * 0.5;
    // The raised columns make the block half a cell higher than its rows, and the uprights run
    // over that full height.
    const double top = y0 + (double(rows) + 0.5) * ch;
    for (qint32 i = 0; i <= N; ++i) {
        const double x = P.x + i * cw;
        line(path, x, y0, x, top);
        if (i == N) break;
        // Even columns are raised as in layGrid. Their last line then falls exactly on top, while
        // the odd columns end half a cell lower.
        const double lift = i % 2 == 0 ? ch / 2 : 0;
        for (qint64 j = 0; j <= rows; ++j) {
            const double y = y0 + double(j) * ch + lift;
            line(path, x, y, x + cw, y);
        }
    }
}

void honeycombLines(QPainterPath& path, const RectD& P, qint64 rows, qint32 N, double aX,
                    double aY) {
    const double cw = P.width / N;
    const double ch = cw / aX * aY;
    const double pitch = kHoneycombFactor * ch;
    const double y0 = P.y + (P.height - double(rows) * pitch - kHoneycombOffset * ch) * 0.5;
    for (qint64 i = 0; i <= rows; ++i) {
        const bool even = i % 2 == 0;
        const qint32 e = even ? 1 : 0;
        const double y = y0 + double(i) * pitch;
        // Each row boundary is a zigzag with a height of 0.14 of a cell. On even rows it is low at
        // the column edges and high at mid-column; on odd rows it is the other way round, because
        // the cells above are shifted by half a cell.
        const double a = even ? kHoneycombOffset * ch : 0;
        const double b = even ? 0 : kHoneycombOffset * ch;
        path.moveTo(P.x, y + b);
        for (qint32 j = 0; j <= N - e; ++j) {
            path.lineTo(P.x + j * cw + cw / 2, y + a);
            path.lineTo(P.x + (j + 1) * cw, y + b);
        }
        if (i == rows) break;
        const double s = even ? cw / 2 : 0;
        // Even rows hold N - 1 cells and need N uprights, starting half a cell in; odd rows hold N
        // cells and need N + 1.
        for (qint32 j = 0; j <= N - e; ++j) {
            const double x = P.x + s + j * cw;
            line(path, x, y, x, y + pitch);
        }
    }
}

// Far more circles than a preview could show are not drawn one by one.
constexpr double kMaxPreviewCircles = 10000;

// Draws the borders between rings instead of single tiles. The radii lie half a cell off the ring
// centres: with cells 20 high they are 10, 30, 50 and so on, the first one around the centre tile.
// The largest circle also becomes the clip, which stays empty when no circles are drawn.
void ringLines(PreviewLines& out, const RectD& P, PointD C, qint32 N, double aX, double aY) {
    const double cw = P.width / N;
    const double ch = cw / aX * aY;
    if (!(ch > 0)) return;
    const double circles = std::trunc(std::round(farthestCornerDistance(C, P) / ch));
    if (!(circles >= 1) || circles > kMaxPreviewCircles) return;
    QPainterPath clip;
    for (qint64 k = 0; k < qint64(circles); ++k) {
        const double radius = ch * double(k) + ch / 2;
        const QRectF circle(C.x - radius, C.y - radius, 2 * radius, 2 * radius);
        out.lines.addEllipse(circle);
        if (k + 1 == qint64(circles)) clip.addEllipse(circle);
    }
    out.clip = clip;
}

// Each cell gets its bottom and left edge, so the top and right edges of the picture are left
// without a line. Rows divide the picture's height, so cells are square just when the picture is.
void squareGridLines(QPainterPath& path, const RectD& P, qint32 N) {
    for (qint32 i = 0; i < N; ++i) {
        const double y = P.y + i * P.height / N;
        const double next = P.y + (i + 1) * P.height / N;
        line(path, P.x, y, P.x + P.width, y);
        for (qint32 j = 0; j < N; ++j) {
            const double x = P.x + j * P.width / N;
            line(path, x, y, x, next);
        }
    }
}

} // namespace

// With gaps of 0 and the random settings off, just the cell aspect, the columns and the size can
// make the generator refuse the preview.
AddLayersSettings previewSettings(const PreviewPattern& pattern) {
    AddLayersSettings s;
    s.patternType = pattern.patternType;
    s.cellAspectX = pattern.cellAspectX;
    s.cellAspectY = pattern.cellAspectY;
    s.columnsCount = pattern.columnsCount;
    s.gapRow = 0;
    s.gapColumn = 0;
    s.useRandomSize = false;
    s.useRandomRotation = false;
    return s;
}

qint64 previewTileCount(const PreviewPattern& pattern, PointD realCentre) {
    return patternTileCount(previewSettings(pattern), pattern.defaultSize, realCentre);
}

PointD previewRealCenterPoint(PointD centre, const RectD& picture, SizeD defaultSize) {
    // An empty picture would mean dividing by zero below, so it gives the origin.
    if (picture.isEmpty()) return {};
    // Takes the share of the picture and applies it to the default canvas. In a picture 200 x 100
    // at (10, 20), a centre at (110, 70) is halfway both ways, which is (500, 250) on a canvas of
    // 1000 x 500.
    return {(centre.x - picture.x) / picture.width * defaultSize.width,
            (centre.y - picture.y) / picture.height * defaultSize.height};
}

PreviewLines previewPatternLines(const PreviewPattern& pattern, const RectD& picture,
                                 PointD centre) {
    PreviewLines out;
    if (picture.isEmpty()) return out;
    const qint32 N = pattern.columnsCount;
    if (pattern.patternType == kPatternSquareGrid) {
        // Beyond a line per pixel the grid is a grey field.
        if (N >= 1 && N <= std::max(1.0, picture.width)) squareGridLines(out.lines, picture, N);
        return out;
    }
    // The lines follow the generator's rows; settings it refuses show no pattern.
    const AddLayersSettings s = previewSettings(pattern);
    if (patternSettingsProblem(s, pattern.defaultSize,
                               previewRealCenterPoint(centre, picture, pattern.defaultSize)))
        return out;
    const double aX = pattern.cellAspectX, aY = pattern.cellAspectY;
    // Rows are counted on the default canvas, not on the picture: the generator cuts heights to
    // whole units, which could lose a row at the picture's smaller scale.
    const qint64 rows = patternRowCount(s, pattern.defaultSize);
    switch (pattern.patternType) {
    case kPatternGrid:
        gridLines(out.lines, picture, rows, N, aX, aY, false);
        break;
    case kPatternBrickRows:
        gridLines(out.lines, picture, rows, N, aX, aY, true);
        break;
    case kPatternStaggeredColumns:
        staggeredLines(out.lines, picture, rows, N, aX, aY);
        break;
    case kPatternHoneycomb:
        honeycombLines(out.lines, picture, rows, N, aX, aY);
        break;
    case kPatternRings:
        // The rings are drawn around the centre in picture coordinates; the converted point served
        // for the check above.
        ringLines(out, picture, centre, N, aX, aY);
        break;
    default:
        break;
    }
    return out;
}

} // namespace tessora
