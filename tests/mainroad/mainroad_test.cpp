// The main road of a session, end to end, through tessora-mainroad: a library built from
// a folder, a grid of tiles over a smooth main image, the render, every export type and
// the project, on one thread and on all of them.

#include "canvas/TSView.h"
#include "export/ExportEngine.h"
#include "library/LibraryFile.h"
#include "project/ProjectFile.h"
#include "support/TestSupport.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace tessora {
namespace {

// The path is compiled in through a macro, which must be a string literal for QStringLiteral to
// take it. The program runs as a separate process, so the tests see only its exit code, its output
// and the files it writes.
const QString kProgram = QStringLiteral(TESSORA_MAINROAD_PROGRAM);

// One step of a run, read from a PHASE line: its name and the number of things it handled.
struct Phase {
    QString name;
    // -1 means that no count was read, unlike a phase that reports 0.
    qint64 items = -1;
};

// Picks the phases out of a program's standard output, in the order printed. A line such as
// "PHASE: list items=97 seconds=0.12 peak_rss_mb=45.3" gives {list, 97}, and lines of another form
// are skipped. The pattern is anchored at both ends and wants exactly one decimal for the memory,
// so if the program changes the format, phases vanish here and the comparison of names fails.
std::vector<Phase> phasesOf(const QByteArray& output) {
    static const QRegularExpression line(
        QStringLiteral("^PHASE: (\\S+) items=(\\d+) seconds=\\d+\\.\\d+ peak_rss_mb=\\d+\\.\\d$"));
    std::vector<Phase> phases;
    for (const QString& text : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch()) phases.push_back({m.captured(1), m.captured(2).toLongLong()});
    }
    return phases;
}

// Keeps order and repeats, so comparing the names also checks that the phases came in sequence and
// once each.
QStringList namesOf(const std::vector<Phase>& phases) {
    QStringList names;
    for (const Phase& p : phases)
        names << p.name;
    return names;
}

// Gives the first phase of that name, or -1 if there is none. The pattern takes digits only, so a
// count that was read is not negative and a missing phase can not pass for an empty one.
qint64 itemsOf(const std::vector<Phase>& phases, const QString& name) {
    for (const Phase& p : phases)
        if (p.name == name) return p.items;
    return -1;
}

// A file that can not be opened gives no bytes, just like an empty one. Two missing files would
// therefore compare equal, which is why the tests also check that there is content.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

test::ProcessResult run(const QStringList& arguments) {
    return test::runProgram(kProgram, arguments);
}

// Explains a failed run in the test's output.
std::string said(const test::ProcessResult& r) {
    return (QStringLiteral("exit %1\n").arg(r.exitCode) + QString::fromUtf8(r.standardOutput) +
            QString::fromUtf8(r.standardError))
        .toStdString();
}

// 32 hues at three saturation and value levels, flat 96 x 72 JPEGs (wider than the
// library's square thumbnails, so they are cut), a broken JPEG and a text file beside
// them, and 8 greys in a subfolder.
constexpr int kTopPictures = 96;
// Counted only by a run with --subfolders, which gives 96 + 8 = 104 records.
constexpr int kSubfolderPictures = 8;

void makePictureFolder(const QString& folder) {
    QDir().mkpath(folder + QStringLiteral("/more"));
    // Saturation and value of each level, from vivid and bright to dull and dark.
    const double levels[3][2] = {{0.9, 0.95}, {0.55, 0.75}, {0.35, 0.45}};
    // The hue goes in steps of 1/32 and ends at 31/32, because 1.0 would be the same red as 0.
    // With three levels this makes 32 * 3 = 96 files, p00-0.jpg to p31-2.jpg, and kTopPictures has
    // to follow any change of these bounds.
    for (int hue = 0; hue < 32; ++hue)
        for (int level = 0; level < 3; ++level) {
            QImage picture(96, 72, QImage::Format_RGB32);
            picture.fill(
                QColor::fromHsvF(hue / 32.0f, float(levels[level][0]), float(levels[level][1])));
            picture.save(QStringLiteral("%1/p%2-%3.jpg")
                             .arg(folder)
                             .arg(hue, 2, 10, QLatin1Char('0'))
                             .arg(level),
                         "JPEG", 92);
        }
    for (int grey = 0; grey < kSubfolderPictures; ++grey) {
        // Upright, where the others are wider than high. The greys run from 0 to 7 * 36 = 252; a
        // ninth step would be past 255.
        QImage picture(72, 96, QImage::Format_RGB32);
        picture.fill(QColor(grey * 36, grey * 36, grey * 36));
        picture.save(QStringLiteral("%1/more/g%2.png").arg(folder).arg(grey), "PNG");
    }
    QFile broken(folder + QStringLiteral("/broken.jpg"));
    broken.open(QIODevice::WriteOnly);
    // It has a picture's extension and the first bytes of a JPEG, so it is listed as a picture and
    // fails only when it is decoded.
    broken.write("\xff\xd8\xff\xe0 not really a JPEG");
    // Both files close when the function returns, so their contents are written out before a
    // program is started.
    QFile notes(folder + QStringLiteral("/notes.txt"));
    notes.open(QIODevice::WriteOnly);
    notes.write("not a picture");
}

// A smooth 240 x 160 main image: red grows to the right, green downwards, blue toward
// the top-left corner, so that it differs from itself turned either way.
QImage mainImage() {
    QImage image(240, 160, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // The last column is 239 and the last row 159, so each ramp ends at exactly 255. The
            // top left is (0, 0, 255), the top right (255, 0, 128) and the bottom right (255, 255,
            // 0).
            const int red = 255 * x / 239, green = 255 * y / 159;
            image.setPixel(x, y, qRgb(red, green, 255 - (red + green) / 2));
        }
    return image;
}

// Mean absolute difference per channel of two pictures, both box-reduced to 30 x 20.
double meanDifference(const QImage& a, const QImage& b) {
    // Reducing first averages away the detail inside the tiles and leaves the broad layout of the
    // colours. Both pictures are brought to the same size and format, so they may differ in
    // either.
    const QImage x = a.convertToFormat(QImage::Format_RGB32)
                         .scaled(30, 20, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage y = b.convertToFormat(QImage::Format_RGB32)
                         .scaled(30, 20, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0;
    for (int row = 0; row < 20; ++row)
        for (int column = 0; column < 30; ++column) {
            const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    // 600 pixels with three channels each: the sum is divided by 1800, which gives 0 for equal
    // pictures and at most 255.
    return sum / (3.0 * 30 * 20);
}

// A PSB's width and height from its header (big-endian, at 18 and 14).
QSize psbSize(const QByteArray& file) {
    // 26 bytes is the length of the fixed header. Anything shorter, or without the signature,
    // gives an invalid QSize that equals none of the expected sizes.
    if (file.size() < 26 || !file.startsWith("8BPS")) return {};
    const auto be32 = [&](int at) {
        // Each byte goes through quint8 first, since a plain char may be signed and would spread
        // its sign over the higher bits. The bytes 00 00 01 C2 give 256 + 194 = 450.
        return int(quint32(quint8(file[at])) << 24 | quint32(quint8(file[at + 1])) << 16 |
                   quint32(quint8(file[at + 2])) << 8 | quint32(quint8(file[at + 3])));
    };
    return {be32(18), be32(14)};
}

// Gives each test a temporary folder of its own with the pictures and the main image; the outputs
// go there too and vanish with it. The ASSERTs in SetUp keep a test body from running without
// these inputs.
class MainRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(dir_.isValid());
        pictures_ = dir_.filePath(QStringLiteral("pictures"));
        makePictureFolder(pictures_);
        main_ = dir_.filePath(QStringLiteral("main.png"));
        ASSERT_TRUE(mainImage().save(main_));
    }

    // Only builds the name and creates nothing, so it also serves for paths that must not exist.
    QString path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    QString pictures_;
    QString main_;
};

TEST_F(MainRoadTest, IndexBuildsTheSameLibraryOnOneThreadAndOnAll) {
    // Three runs follow: one thread, the default number of threads, and the default with the
    // subfolder. Each exit code is an ASSERT that prints the program's output, because the later
    // checks need the files these runs write.
    const test::ProcessResult one =
        run({QStringLiteral("index"), QStringLiteral("--pictures"), pictures_,
             QStringLiteral("--library"), path(QStringLiteral("one.tslib")),
             QStringLiteral("--threads"), QStringLiteral("1")});
    ASSERT_EQ(one.exitCode, 0) << said(one);
    const test::ProcessResult all =
        run({QStringLiteral("index"), QStringLiteral("--pictures"), pictures_,
             QStringLiteral("--library"), path(QStringLiteral("all.tslib"))});
    ASSERT_EQ(all.exitCode, 0) << said(all);
    const test::ProcessResult deep =
        run({QStringLiteral("index"), QStringLiteral("--pictures"), pictures_,
             QStringLiteral("--subfolders"), QStringLiteral("--library"),
             path(QStringLiteral("deep.tslib"))});
    ASSERT_EQ(deep.exitCode, 0) << said(deep);

    // The broken JPEG is listed and left out; the text file is not listed.
    const std::vector<Phase> phases = phasesOf(one.standardOutput);
    EXPECT_EQ(namesOf(phases), test::names({"list", "index", "save"}));
    // 96 good pictures and broken.jpg make 97 listed files, of which 96 are indexed. The eight
    // greys are absent, as --subfolders was not given.
    EXPECT_EQ(itemsOf(phases, QStringLiteral("list")), kTopPictures + 1);
    EXPECT_EQ(itemsOf(phases, QStringLiteral("index")), kTopPictures);

    const LibraryReadResult library = readLibraryFile(path(QStringLiteral("one.tslib")));
    // A complete read also shows that the file has content, so the comparison of bytes below is
    // not one of two empty files.
    ASSERT_EQ(library.status, LibraryReadStatus::Complete) << library.message.toStdString();
    // 96 is the number of records, 1 and 1 the ratio, 6 and 6 the sampling.
    EXPECT_EQ(library.header, (LibraryHeader{1, kTopPictures, 1, 1, 6, 6}));
    EXPECT_EQ(library.records->size(), size_t(kTopPictures));
    EXPECT_EQ(bytesOf(path(QStringLiteral("one.tslib"))),
              bytesOf(path(QStringLiteral("all.tslib"))));

    const LibraryReadResult withSubfolder = readLibraryFile(path(QStringLiteral("deep.tslib")));
    ASSERT_TRUE(withSubfolder.opened());
    EXPECT_EQ(withSubfolder.records->size(), size_t(kTopPictures + kSubfolderPictures));
}

TEST_F(MainRoadTest, MosaicFillsEveryTileResemblesTheMainImageAndReopens) {
    const QString library = path(QStringLiteral("lib.tslib"));
    const test::ProcessResult indexed = run({QStringLiteral("index"), QStringLiteral("--pictures"),
                                             pictures_, QStringLiteral("--library"), library});
    ASSERT_EQ(indexed.exitCode, 0) << said(indexed);

    // The same session on one thread and on all: every output must be the same bytes.
    const auto mosaic = [&](const QString& tag, const QStringList& extra) {
        // The tag goes into the name of every output and the extra arguments follow at the end, so
        // the two runs differ only in output paths and threads. An export is given as type, width
        // in pixels and path, joined by colons.
        QStringList arguments = {QStringLiteral("mosaic"),
                                 QStringLiteral("--library"),
                                 library,
                                 QStringLiteral("--main"),
                                 main_,
                                 QStringLiteral("--grid"),
                                 QStringLiteral("20"),
                                 QStringLiteral("--distance"),
                                 QStringLiteral("0.05"),
                                 QStringLiteral("--export"),
                                 QStringLiteral("jpeg:600:") + path(tag + QStringLiteral(".jpg")),
                                 QStringLiteral("--export"),
                                 QStringLiteral("tiff:600:") + path(tag + QStringLiteral(".tif")),
                                 QStringLiteral("--export"),
                                 QStringLiteral("tiff-alpha:300:") +
                                     path(tag + QStringLiteral("-alpha.tif")),
                                 QStringLiteral("--export"),
                                 QStringLiteral("psb:450:") + path(tag + QStringLiteral(".psb")),
                                 QStringLiteral("--project"),
                                 path(tag + QStringLiteral(".tsproj"))};
        return run(arguments + extra);
    };
    const test::ProcessResult one =
        mosaic(QStringLiteral("one"), {QStringLiteral("--threads"), QStringLiteral("1")});
    ASSERT_EQ(one.exitCode, 0) << said(one);
    const test::ProcessResult all = mosaic(QStringLiteral("all"), {});
    ASSERT_EQ(all.exitCode, 0) << said(all);

    const std::vector<Phase> phases = phasesOf(one.standardOutput);
    // The exports must come in the order of the arguments, with the project saved after them.
    EXPECT_EQ(namesOf(phases),
              test::names({"open-main-image", "open-library", "add-layers", "render", "export-jpeg",
                           "export-tiff", "export-tiff-alpha", "export-psb", "save-project"}));
    // 20 columns of 90-unit squares over the 1800 x 1200 canvas: 13 whole rows.
    const qint64 tiles = itemsOf(phases, QStringLiteral("add-layers"));
    // 1800 / 20 = 90 and 1200 / 90 = 13.3, so there are 260 tiles, and 30 units of the height are
    // too little for another row.
    EXPECT_EQ(tiles, 20 * 13);
    // The library has 96 pictures for 260 tiles. Using each of them twice would fill only 192, so
    // some have to appear three times or more.
    EXPECT_EQ(itemsOf(phases, QStringLiteral("render")), tiles) << "every tile filled";
    EXPECT_EQ(itemsOf(phases, QStringLiteral("open-library")), kTopPictures);
    // An export counts pixels, here 240,000.
    EXPECT_EQ(itemsOf(phases, QStringLiteral("export-jpeg")), 600 * 400);

    for (const char* suffix : {".jpg", ".tif", "-alpha.tif", ".psb", ".tsproj"}) {
        const QByteArray bytes = bytesOf(path(QStringLiteral("one") + QLatin1String(suffix)));
        EXPECT_FALSE(bytes.isEmpty()) << suffix;
        // The project file is compared too, so it may hold nothing that changes from run to run,
        // such as a time or the path of an output.
        EXPECT_EQ(bytes, bytesOf(path(QStringLiteral("all") + QLatin1String(suffix)))) << suffix;
    }
    test::keepTestOutputFile(QStringLiteral("mainroad-mosaic.jpg"),
                             path(QStringLiteral("one.jpg")));

    // Sizes: the canvas is 1800 x 1200, so each file has the main image's 3:2.
    EXPECT_EQ(QImageReader(path(QStringLiteral("one.jpg"))).size(), QSize(600, 400));
    const QImage tiff(path(QStringLiteral("one.tif")));
    EXPECT_EQ(tiff.size(), QSize(600, 400));
    const QImage alpha(path(QStringLiteral("one-alpha.tif")));
    EXPECT_EQ(alpha.size(), QSize(300, 200));
    EXPECT_TRUE(alpha.hasAlphaChannel());
    EXPECT_EQ(psbSize(bytesOf(path(QStringLiteral("one.psb")))), QSize(450, 300));

    // The mosaic of a smooth picture resembles it. Both reduced to 30 x 20 (2 x 2 reduced
    // pixels are about one tile), the mean difference per channel between the mosaic and
    // the main image is about 21 of 255 with this library; the bound is 30. The main
    // image turned left to right or upside down lies about 70 away (bound: over 55), so a
    // mirrored or misplaced mosaic fails.
    const QImage main = mainImage();
    EXPECT_LT(meanDifference(tiff, main), 30.0);
    // mirrored(true, false) swaps left and right, mirrored(false, true) top and bottom. These
    // lower bounds show that the measure can tell a wrong picture from a right one, which the
    // upper bound of 30 alone would not.
    EXPECT_GT(meanDifference(tiff, main.mirrored(true, false)), 55.0);
    EXPECT_GT(meanDifference(tiff, main.mirrored(false, true)), 55.0);
    EXPECT_LT(meanDifference(QImage(path(QStringLiteral("one.jpg"))), main), 30.0);

    // The saved project reopens with every tile filled from the library, and gives the
    // same picture again.
    TSView view;
    // Here the project is opened inside the test, not by the program that saved it. Opening goes
    // on after openProjFromPath returns, so the layers may be looked at only after waitForOpening.
    ProjectFile projectFile(view);
    ASSERT_TRUE(projectFile.openProjFromPath(path(QStringLiteral("one.tsproj"))));
    projectFile.waitForOpening();
    ASSERT_EQ(qint64(view.layers().size()), tiles);
    ASSERT_TRUE(view.libraryData());
    ASSERT_EQ(view.libraryName(), library);
    for (const LayerPtr& layer : view.layers()) {
        ASSERT_TRUE(layer->isNotEmpty());
        // The record number is an index into the library, 0 to 95 here. The lower bound is checked
        // first because the cast to size_t would turn a negative number into a huge one.
        ASSERT_GE(layer->imageLibRecNo(), 0);
        ASSERT_LT(size_t(layer->imageLibRecNo()), view.libraryData()->size());
        // The name kept with the layer must agree with the record its number points to, which
        // catches a number that is off by one.
        EXPECT_EQ(layer->imageName(),
                  (*view.libraryData())[size_t(layer->imageLibRecNo())]->picName());
        EXPECT_DOUBLE_EQ(layer->bounds().width, 90.0);
        EXPECT_DOUBLE_EQ(layer->bounds().height, 90.0);
    }
    ExportEngine engine(view);
    // Width and type have to match the program's tiff:600 export for the bytes to agree. The width
    // is set before the export starts, and the file is read only after waitUntilFinished.
    view.setOutputWidthInPixels(600);
    const QString again = path(QStringLiteral("again.tif"));
    ASSERT_TRUE(engine.exportToFile(again, kExportTiff));
    engine.waitUntilFinished();
    EXPECT_EQ(bytesOf(again), bytesOf(path(QStringLiteral("one.tif"))));
}

TEST_F(MainRoadTest, FailuresEndWithAClearMessage) {
    const QString empty = path(QStringLiteral("empty"));
    QDir().mkpath(empty);
    const QString emptyLibrary = path(QStringLiteral("empty.tslib"));
    // Written directly, because the index command refuses a folder without pictures and so can not
    // make an empty library.
    ASSERT_TRUE(saveLibraryToNewName(emptyLibrary, {}, 1, 1, 6, 6));
    const QString notAPicture = path(QStringLiteral("not-a-picture.png"));
    {
        // The enclosing block closes the file, so its text is on disk before the program reads it.
        QFile file(notAPicture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("plain text");
    }
    const QString library = path(QStringLiteral("lib.tslib"));
    // A real library for the cases that are about something else, so that each fails for the
    // reason it names.
    ASSERT_EQ(run({QStringLiteral("index"), QStringLiteral("--pictures"), pictures_,
                   QStringLiteral("--library"), library})
                  .exitCode,
              0);
    const QString out = path(QStringLiteral("out.tif"));

    // The exit code is 1 when the command was understood but could not be carried out, and 2 when
    // the command line itself is wrong. The message is a part of the expected error text, searched
    // for in standard error, and what only labels a failure.
    struct Case {
        const char* what;
        QStringList arguments;
        int exitCode;
        const char* message;
    };
    // Not created anywhere. It serves as the picture folder, as the main image and as the parent
    // folder of an export.
    const QString missing = path(QStringLiteral("missing"));
    const std::vector<Case> cases = {
        {"missing folder",
         {QStringLiteral("index"), QStringLiteral("--pictures"), missing,
          QStringLiteral("--library"), path(QStringLiteral("x.tslib"))},
         1,
         "there is no folder at"},
        {"folder without pictures",
         {QStringLiteral("index"), QStringLiteral("--pictures"), empty, QStringLiteral("--library"),
          path(QStringLiteral("x.tslib"))},
         1,
         "there are no pictures in"},
        {"unreadable main image",
         {QStringLiteral("mosaic"), QStringLiteral("--library"), library, QStringLiteral("--main"),
          notAPicture, QStringLiteral("--grid"), QStringLiteral("10")},
         1,
         "main image"},
        {"missing main image",
         {QStringLiteral("mosaic"), QStringLiteral("--library"), library, QStringLiteral("--main"),
          missing, QStringLiteral("--grid"), QStringLiteral("10")},
         1,
         "there is no main image at"},
        {"empty library",
         {QStringLiteral("mosaic"), QStringLiteral("--library"), emptyLibrary,
          QStringLiteral("--main"), main_, QStringLiteral("--grid"), QStringLiteral("10"),
          QStringLiteral("--export"), QStringLiteral("tiff:100:") + out},
         1,
         "holds no pictures"},
        {"export into a missing folder",
         {QStringLiteral("mosaic"), QStringLiteral("--library"), library, QStringLiteral("--main"),
          main_, QStringLiteral("--grid"), QStringLiteral("10"), QStringLiteral("--export"),
          QStringLiteral("tiff:100:") + missing + QStringLiteral("/out.tif")},
         1,
         "there is no folder for the export"},
        {"no columns",
         {QStringLiteral("mosaic"), QStringLiteral("--library"), library, QStringLiteral("--main"),
          main_, QStringLiteral("--grid"), QStringLiteral("0")},
         2,
         "--grid \"0\" is out of range"},
        {"unknown command", {QStringLiteral("collage")}, 2, "unknown command"},
    };
    // EXPECT and not ASSERT inside the loop, so that one failing case does not hide those after
    // it.
    for (const Case& c : cases) {
        const test::ProcessResult r = run(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << said(r);
        EXPECT_TRUE(r.standardError.contains(c.message)) << c.what << "\n" << said(r);
    }
    // The empty library case is the only one that names this path.
    EXPECT_FALSE(QFile::exists(out)) << "nothing exported from an empty library";
}

} // namespace
} // namespace tessora
