#include "matching/MosaicMatcher.h"
#include "matching/SignatureDistance.h"
#include "matching/SignatureKernel.h"
#include "platform/WorkerPool.h"

#include "MatchingFixtures.h"
#include "SequentialReference.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <sstream>

using namespace tessora;
using tessora::test::sequentialReference;

namespace {

std::string describe(const std::optional<TileMatch>& m) {
    if (!m) return "none";
    std::ostringstream out;
    out << "record " << m->record << " angle " << m->angle << " score " << m->score;
    return out.str();
}

bool sameBits(const std::optional<TileMatch>& a, const std::optional<TileMatch>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->record == b->record &&
           std::bit_cast<quint32>(a->angle) == std::bit_cast<quint32>(b->angle) &&
           std::bit_cast<quint32>(a->score) == std::bit_cast<quint32>(b->score);
}

std::vector<qint32> usesOf(const LibraryData& library) {
    std::vector<qint32> uses;
    for (const auto& r : library)
        uses.push_back(r->timesUsed());
    return uses;
}

// The comparison kernel forced for a scope.
class ForcedKernel {
public:
    explicit ForcedKernel(SignatureKernel kernel) { EXPECT_TRUE(forceSignatureKernel(kernel)); }
    ~ForcedKernel() { forceSignatureKernel(std::nullopt); }
};

// Every kernel this machine runs: the plain one, SSE2 and, where the processor has it,
// AVX2.
std::vector<SignatureKernel> supportedKernels() {
    std::vector<SignatureKernel> kernels;
    for (SignatureKernel k : {SignatureKernel::Plain, SignatureKernel::Sse2, SignatureKernel::Avx2})
        if (signatureKernelSupported(k)) kernels.push_back(k);
    return kernels;
}

// Runs the fast matcher with several pool sizes and every kernel, and the reference, on
// the same canvas, and requires the same result everywhere, bit for bit, remaining uses
// included.
void expectSameAsReference(TSView& view, const MatchingSnapshot& settings,
                           const std::shared_ptr<LibraryData>& library, const std::string& label) {
    const std::vector<LayerPtr> layers = view.layers();
    std::vector<MatchTile> tiles;
    for (const LayerPtr& layer : layers)
        tiles.push_back(MatchTile::of(*layer));
    const auto reference = sequentialReference(settings, *library, view.image(), layers);
    const std::vector<qint32> referenceUses = usesOf(*library);
    for (SignatureKernel kernel : supportedKernels()) {
        const ForcedKernel forced(kernel);
        for (int participants : {1, 3, 8}) {
            const auto fast = matchMosaic(settings, library, view.image(), tiles, participants);
            ASSERT_EQ(fast.size(), reference.size());
            for (std::size_t i = 0; i < fast.size(); ++i)
                ASSERT_TRUE(sameBits(fast[i], reference[i]))
                    << label << " kernel " << signatureKernelName(kernel) << " threads "
                    << participants << " tile " << i << ": fast " << describe(fast[i])
                    << ", reference " << describe(reference[i]);
            EXPECT_EQ(usesOf(*library), referenceUses) << label;
        }
    }
}

// A main image of coloured blocks, with a plain band so that several trial angles can
// see the same target and tie.
ImageObject blockImage(std::mt19937& random, int width, int height) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<quint32> colours(64);
    for (quint32& c : colours)
        c = 0xff000000u | quint32(byte(random)) << 16 | quint32(byte(random)) << 8 |
            quint32(byte(random));
    ArgbBitmap bitmap = ArgbBitmap::create(width, height);
    auto* words = reinterpret_cast<quint32*>(bitmap.bits());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            words[y * width + x] =
                y < height / 4 ? 0xff406080u : colours[(y / 7 % 8) * 8 + x / 9 % 8];
    return ImageObject(bitmap);
}

// A 640 x 480 canvas over a block image.
struct BlockCanvas {
    NotificationCenter centre;
    TSView view{&centre};
    explicit BlockCanvas(std::mt19937& random) {
        view.setDefaultSize({640, 480});
        view.setImage(blockImage(random, 128, 96));
    }
};

std::shared_ptr<LibraryData> randomLibrary(std::mt19937& random, int count, int scanW, int scanH) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> kind(0, 19);
    const int length = scanW * scanH * 4;
    auto library = std::make_shared<LibraryData>();
    for (int r = 0; r < count; ++r) {
        auto record = std::make_shared<KVPicLibRec>();
        QByteArray data(length, '\0');
        const int k = kind(random);
        if (k < 4 && !library->empty()) {
            // A copy of an earlier record: equal distances everywhere.
            std::uniform_int_distribution<int> earlier(0, int(library->size()) - 1);
            data = *(*library)[std::size_t(earlier(random))]->scanData();
        } else {
            for (int p = 0; p < length; p += 4) {
                int alpha = 255;
                if (k == 4)
                    alpha = 0; // fully transparent
                else if (k == 5 || k == 6)
                    alpha = byte(random); // semi-transparent
                else if (k == 7)
                    alpha = (p / 4) % 3 == 0 ? 0 : 255; // partly transparent
                data[p] = char(alpha);
                for (int c = 1; c <= 3; ++c)
                    data[p + c] = char(k == 5 ? byte(random) * alpha / 255 : byte(random));
            }
            if (k == 8) data.chop(4);              // another grid's length
            if (k == 9) data.append(4, char(255)); // likewise
        }
        record->setScanData(data);
        library->push_back(record);
    }
    return library;
}

TEST(MosaicMatcher, RandomCanvasesMatchTheSequentialReferenceWithAnyThreadCount) {
    std::mt19937 random(20240611);
    struct Grid {
        int w, h;
    };
    const std::vector<Grid> grids = {{6, 6}, {1, 1}, {3, 2}, {10, 15}};
    for (int round = 0; round < 36; ++round) {
        BlockCanvas canvas(random);
        TSView& view = canvas.view;
        const Grid grid = grids[std::size_t(round) % grids.size()];
        const bool bigLibrary = round % 6 == 5;
        std::uniform_int_distribution<int> recordCount(0, bigLibrary ? 700 : 40);
        const auto library = randomLibrary(random, recordCount(random), grid.w, grid.h);

        std::uniform_real_distribution<double> px(-60, 650), py(-60, 500), side(0.3, 160),
            turn(-180, 180);
        std::uniform_int_distribution<int> tileCount(1, bigLibrary ? 12 : 40), coin(0, 3);
        std::vector<RectD> rects;
        const int n = tileCount(random);
        for (int t = 0; t < n; ++t)
            rects.push_back(
                {std::round(px(random)), std::round(py(random)), side(random), side(random)});
        tessora::test::addTiles(view, rects);
        for (const LayerPtr& layer : view.layers()) {
            layer->setAngle(coin(random) == 0 ? 0.0f : float(turn(random)));
            if (coin(random) == 0) layer->setIsNotEmpty(true);
        }

        MatchingSnapshot settings;
        const float distances[] = {0.0f, 0.05f, 0.1f, 0.25f, 1.0f};
        const qint32 repeats[] = {-1, 0, 1, 2, 3};
        const qint32 steps[] = {0, 1, 3, 5};
        settings.koravelDistance = distances[random() % 5];
        settings.koravelRepeat = repeats[random() % 5];
        settings.useRotationSteps = random() % 2 == 0;
        settings.rotationStepCount = steps[random() % 4];
        settings.rotationStartAngle = (random() % 2) ? -30 : 17.3;
        settings.rotationStepAngle = (random() % 3) ? 12 : 0;
        settings.fillEmptyOnly = random() % 3 == 0;
        settings.canvasSize = view.defaultSize();
        settings.scanSampleW = grid.w;
        settings.scanSampleH = grid.h;
        expectSameAsReference(view, settings, library, "round " + std::to_string(round));
    }
}

TEST(MosaicMatcher, ManyRotationStepsAreMatchedInPartsLikeAllAtOnce) {
    // Many trial angles per tile: on a small grid they are compared in many batches, on
    // the largest one there are more than the matcher makes targets for at once, so a
    // tile's trials are matched in parts; the earliest of equal trials must still win.
    std::mt19937 random(7);
    BlockCanvas canvas(random);
    TSView& view = canvas.view;
    tessora::test::addTiles(view, {{100, 100, 60, 40}, {300, 200, 50, 50}, {-20, 400, 90, 30}});
    MatchingSnapshot settings;
    settings.koravelDistance = 0.25f;
    settings.koravelRepeat = 1;
    settings.useRotationSteps = true;
    settings.rotationStartAngle = -180;
    struct Case {
        qint32 count;
        double step; // 0 and 45: equal targets across the batches and parts
        int grid;
    };
    for (const Case& c : {Case{1600, 0.6, 3}, Case{257, 0.0, 3}, Case{513, 45.0, 3},
                          Case{60, 0.6, 64}, Case{53, 0.0, 64}}) {
        settings.rotationStepCount = c.count;
        settings.rotationStepAngle = c.step;
        settings.canvasSize = view.defaultSize();
        settings.scanSampleW = c.grid;
        settings.scanSampleH = c.grid == 3 ? 2 : c.grid;
        expectSameAsReference(view, settings,
                              randomLibrary(random, 30, settings.scanSampleW, settings.scanSampleH),
                              "steps " + std::to_string(c.count));
    }
}

TEST(MosaicMatcher, StopIsSeenWithinATileOfManySteps) {
    std::mt19937 random(11);
    BlockCanvas canvas(random);
    TSView& view = canvas.view;
    tessora::test::addTiles(view, {{100, 100, 60, 40}});
    MatchingSnapshot settings;
    settings.useRotationSteps = true;
    settings.rotationStepCount = 1000000; // hours of work for the one tile
    settings.rotationStepAngle = 0.001;
    settings.canvasSize = view.defaultSize();
    settings.scanSampleW = settings.scanSampleH = 2;
    WorkerPool pool(2);
    MosaicMatcher matcher(settings, randomLibrary(random, 5, 2, 2), view.image(),
                          {MatchTile::of(*view.layers()[0])}, pool);
    int polls = 0;
    matcher.setStop([&] { return ++polls > 3; });
    EXPECT_FALSE(matcher.matchNextTile());
    EXPECT_EQ(polls, 4); // after the first three parts
}

TEST(MosaicMatcher, LargeSumsTakeTheRoundedFloatSum) {
    // A white canvas against near-black opaque records on a 10 x 15 grid: every integer
    // sum is above 2^24, where the float sum rounds and may tie or reorder records whose
    // integer sums differ.
    NotificationCenter centre;
    TSView view(&centre);
    view.setDefaultSize({300, 100});
    view.setImage(tessora::test::solidImage(300, 100, 0xffffffffu));
    tessora::test::addTiles(view, {{0, 0, 100, 100}, {100, 0, 100, 100}, {200, 0, 100, 100}});
    auto library = std::make_shared<LibraryData>();
    for (int r = 0; r < 12; ++r) {
        QByteArray data(1600, '\0');
        for (int p = 0; p < 1600; p += 4) {
            data[p] = char(255);
            data[p + 1 + (p / 4 + r) % 3] = char((p / 4 * 7 + r * 3) % 5);
        }
        auto record = std::make_shared<KVPicLibRec>();
        record->setScanData(data);
        library->push_back(record);
    }
    MatchingSnapshot settings;
    settings.koravelDistance = 0.25f;
    settings.koravelRepeat = 1;
    settings.canvasSize = view.defaultSize();
    settings.scanSampleW = 10;
    settings.scanSampleH = 15;
    expectSameAsReference(view, settings, library, "large sums");
}

TEST(MosaicMatcher, TrialsWhoseLargeSumsRoundToATieTakeTheEarlierTrial) {
    // Two trial angles of one tile and one record whose integer sums differ by a few units
    // above 2^24, where the float sums round to the same value: the earlier trial must win,
    // though its integer sum is the larger.
    std::mt19937 random(5);
    BlockCanvas canvas(random);
    TSView& view = canvas.view;
    const auto layers = tessora::test::addTiles(view, {{200, 150, 120, 90}});
    MatchingSnapshot settings;
    settings.koravelDistance = 0.25f;
    settings.useRotationSteps = true;
    settings.rotationStepCount = 2;
    settings.rotationStartAngle = 10;
    settings.rotationStepAngle = 0.5;
    settings.canvasSize = view.defaultSize();
    settings.scanSampleW = settings.scanSampleH = 20;
    constexpr int length = 20 * 20 * 4;
    std::vector<quint8> target[2];
    for (int k = 0; k < 2; ++k) {
        KVPicLibRec temporary;
        ASSERT_TRUE(temporary.setAllFieldsPic(
            *layers[0]->backgroundImage(view.image(), float(10 + 0.5 * k)), QString(),
            QSizeF(10, 10), QRectF(), 20, 20));
        const QByteArray data = *temporary.scanData();
        target[k].assign(data.begin(), data.end());
    }
    const auto integerSum = [](const std::vector<quint8>& a, const std::vector<quint8>& b) {
        qint64 sum = 0;
        for (int i = 0; i < length; ++i)
            if (i % 4) sum += (a[i] - b[i]) * (a[i] - b[i]);
        return sum;
    };
    // An opaque record far from the targets (sums near 3e7), moved byte by byte where the
    // targets differ until the first trial's sum is 1 to 4 above the second's; tried
    // again until the float sums tie.
    std::vector<quint8> record(length, 255);
    bool found = false;
    for (int attempt = 0; attempt < 200 && !found; ++attempt) {
        for (int i = 0; i < length; ++i)
            if (i % 4)
                record[i] = quint8(target[0][i] > 127 ? 20 + random() % 20 : 215 + random() % 20);
        qint64 delta = integerSum(target[0], record) - integerSum(target[1], record);
        for (int i = 1; i < length && !(delta > 0 && delta <= 4); ++i) {
            // b + 1 moves delta by -2 x step.
            const int step = target[0][i] - target[1][i];
            if (i % 4 == 0 || step == 0) continue;
            const int towards = (step > 0) == (delta > 4) ? 1 : -1;
            while (!(delta > 0 && delta <= 4) && (delta > 4) == (towards * step > 0) &&
                   record[i] + towards >= 0 && record[i] + towards <= 255) {
                record[i] = quint8(record[i] + towards);
                delta -= 2 * step * towards;
            }
        }
        found = delta > 0 && delta <= 4 &&
                scanSignatureDistance(target[0].data(), record.data(), length) ==
                    scanSignatureDistance(target[1].data(), record.data(), length);
    }
    ASSERT_TRUE(found);
    auto library = std::make_shared<LibraryData>();
    auto libraryRecord = std::make_shared<KVPicLibRec>();
    libraryRecord->setScanData(QByteArray(reinterpret_cast<const char*>(record.data()), length));
    library->push_back(libraryRecord);
    expectSameAsReference(view, settings, library, "tie");
}

TEST(MosaicMatcher, RulesThatExcludeManyCandidatesAcrossBlocks) {
    // Tiles close together in long lists (several blocks of them) against small
    // libraries: the repeat limit and the distance rule exclude most of the best records
    // of the later tiles, the records placed earlier in the same block included.
    struct Case {
        int columns, rows;
        double side;
        int records;
        int grid;
        qint32 repeat;
        float distance;
        qint32 steps; // 0: each tile at its own angle
    };
    const std::vector<Case> cases = {
        {14, 10, 40, 90, 3, 1, 0.5f, 0},  // repeat 1: the library runs out
        {14, 10, 40, 60, 2, 2, 1.0f, 3},  // every placed picture too near everywhere
        {20, 8, 30, 150, 6, 0, 0.12f, 5}, // the distance rule alone, the bench's shape
        {12, 12, 45, 40, 4, 3, 0.3f, 2},  // many equal signatures
        {6, 4, 90, 40, 64, 1, 0.3f, 2},   // the largest grid
    };
    std::mt19937 random(99);
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        NotificationCenter centre;
        TSView view(&centre);
        view.setDefaultSize({c.columns * c.side, c.rows * c.side});
        view.setImage(blockImage(random, 128, 96));
        std::vector<RectD> rects;
        for (int row = c.rows - 1; row >= 0; --row)
            for (int column = 0; column < c.columns; ++column)
                rects.push_back({column * c.side, row * c.side, c.side, c.side});
        tessora::test::addTiles(view, rects, n % 2 ? 10.0f : 0.0f);
        auto library = randomLibrary(random, c.records, c.grid, c.grid);
        if (n == 3) // a few signatures, each many times
            for (std::size_t r = 5; r < library->size(); ++r)
                (*library)[r]->setScanData(*(*library)[r % 5]->scanData());
        MatchingSnapshot settings;
        settings.koravelDistance = c.distance;
        settings.koravelRepeat = c.repeat;
        settings.useRotationSteps = c.steps > 0;
        settings.rotationStepCount = c.steps;
        settings.rotationStartAngle = -20;
        settings.rotationStepAngle = 10;
        settings.canvasSize = view.defaultSize();
        settings.scanSampleW = settings.scanSampleH = c.grid;
        expectSameAsReference(view, settings, library, "case " + std::to_string(n));
    }
}

TEST(MosaicMatcher, SoundFormsNeverChooseTransparentOrMisfitSignatures) {
    NotificationCenter centre;
    TSView view(&centre);
    view.setDefaultSize({100, 100});
    view.setImage(tessora::test::solidImage(100, 100, tessora::test::grey(128)));
    tessora::test::addTiles(view, {{0, 0, 100, 100}});
    auto library = std::make_shared<LibraryData>();
    auto transparent = std::make_shared<KVPicLibRec>();
    transparent->setScanData(QByteArray(144, '\0'));
    auto tooShort = std::make_shared<KVPicLibRec>();
    tooShort->setScanData(QByteArray(4, char(128)));
    auto none = std::make_shared<KVPicLibRec>();
    library->push_back(transparent);
    library->push_back(tooShort);
    library->push_back(none);
    library->push_back(tessora::test::solidRecord(tessora::test::grey(0)));
    MatchingSnapshot settings;
    settings.koravelDistance = 0.25f;
    settings.canvasSize = view.defaultSize();
    settings.scanSampleW = settings.scanSampleH = 6;
    const std::vector<MatchTile> tiles = {MatchTile::of(*view.layers()[0])};
    const auto matches = matchMosaic(settings, library, view.image(), tiles, 2);
    ASSERT_TRUE(matches[0].has_value());
    EXPECT_EQ(matches[0]->record, 3);
    EXPECT_EQ(matches[0]->score, 108.0f * 128 * 128);
}

} // namespace
