/*
 * Writes small JPEG 2000 files with OpenJPEG's encoder and reads them back through the header
 * reader, the general decoder and the loader for a box. Pixel values come from a formula, and the
 * encoding is lossless, so one pixel can be compared exactly for grey, colour and alpha pictures.
 * A file cut to a third of its length then has to be refused with a logged message. Without the
 * encoder's header the test is skipped.
 */
#include "pictures/Jpeg2000.h"
#include "pictures/PictureIO.h"
#include "pictures/PictureLoading.h"
#include "platform/Log.h"

#include "pictures/JpegFixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#if __has_include(<openjpeg-2.5/openjpeg.h>)
#include <openjpeg-2.5/openjpeg.h>
// Both the encoder helper and the test body hang on this macro, so the file still builds where the
// header is absent.
#define TESSORA_HAVE_OPENJPEG_ENCODER 1
#endif

using namespace tessora;
using namespace tessora::test;

namespace {

#ifdef TESSORA_HAVE_OPENJPEG_ENCODER
// A lossless JPEG 2000 file of `components` 8-bit components (1 grey, 3 RGB, 4 RGBA)
// whose sample c at (x, y) is sample(c, x, y); `jp2` picks the JP2 container over a
// bare codestream.
bool encodeJpeg2000(const QString& path, int width, int height, int components, bool jp2,
                    const std::function<int(int, int, int)>& sample) {
    std::vector<opj_image_cmptparm_t> parameters(static_cast<size_t>(components));
    for (opj_image_cmptparm_t& p : parameters) {
        p = {};
        // A step of 1 in both directions means no component is subsampled, so each one has width x
        // height samples.
        p.dx = p.dy = 1;
        p.w = OPJ_UINT32(width);
        p.h = OPJ_UINT32(height);
        p.prec = 8;
        p.sgnd = 0;
    }
    opj_image_t* image = opj_image_create(OPJ_UINT32(components), parameters.data(),
                                          components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    if (!image) return false;
    // The component parameters carry sizes only; the extent of the image as a whole has to be set
    // separately.
    image->x1 = OPJ_UINT32(width);
    image->y1 = OPJ_UINT32(height);
    if (components == 4) image->comps[3].alpha = 1;
    // Samples are stored as one plane per component, row by row, and must lie in 0..255 to fit the
    // unsigned 8-bit precision set above.
    for (int c = 0; c < components; ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image->comps[c].data[y * width + x] = sample(c, x, y);
    opj_cparameters_t settings;
    // The defaults fill the whole structure, so they must come before the settings below or they
    // would overwrite them.
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    settings.tcp_rates[0] = 0; // lossless
    settings.cp_disto_alloc = 1;
    // Three resolutions halve the picture twice, 40 x 30 down to 10 x 8.
    settings.numresolution = 3; // the default 6 needs sides of 32 pixels or more
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    bool ok = codec && opj_setup_encoder(codec, &settings, image);
    opj_stream_t* stream =
        ok ? opj_stream_create_default_file_stream(QFile::encodeName(path).constData(), OPJ_FALSE)
           : nullptr;
    // The chain stops at the first failure, and the clean-up below runs either way.
    ok = ok && stream && opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
         opj_end_compress(codec, stream);
    // Destroying the stream closes the file, so the picture is complete on disk before the caller
    // reads it.
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok;
}
#endif

TEST(Jpeg2000, DecodesGreyColourAndAlphaThroughTheGeneralDecoder) {
#ifndef TESSORA_HAVE_OPENJPEG_ENCODER
    GTEST_SKIP() << "no OpenJPEG header for the fixture encoder";
#else
    QTemporaryDir dir;
    struct Case {
        int components;
        bool jp2;
        std::array<int, 4> argbAt3x2; // expected A, R, G, B of pixel (3, 2)
    };
    // At (3, 2) this gives 36, 96, 156 and 216 for components 0 to 3. The remainder keeps larger
    // sums within a byte.
    const auto sample = [](int c, int x, int y) { return (c * 60 + x * 10 + y * 3) % 256; };
    // Grey is expected repeated in R, G and B. The alpha row expects colours as stored: 36, not 36
    // x 216 / 255 = 30.
    const Case cases[] = {
        {3, true, {255, 36, 96, 156}},
        {3, false, {255, 36, 96, 156}},
        {1, true, {255, 36, 36, 36}},
        {4, true, {216, 36, 96, 156}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.components << " components, jp2 " << c.jp2);
        const QString path =
            dir.filePath(QStringLiteral("picture-%1-%2.%3")
                             .arg(c.components)
                             .arg(c.jp2)
                             .arg(c.jp2 ? QStringLiteral("jp2") : QStringLiteral("j2k")));
        ASSERT_TRUE(encodeJpeg2000(path, 40, 30, c.components, c.jp2, sample));
        const std::optional<PictureHeader> header = readPictureHeader(path);
        EXPECT_TRUE(header && header->kind == PictureKind::Jpeg2000);
        const std::optional<ImageObject> image = loadImageViaBitmapRep(path);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->bitmap().size(), QSize(40, 30));
        quint8 b[4];
        argbBytesFromWord(image->bitmap().wordAt(3, 2), b);
        EXPECT_EQ((std::array<int, 4>{b[0], b[1], b[2], b[3]}), c.argbAt3x2);
        qint32 w = 0, h = 0;
        // The picture is fitted inside the box, 40 x 30 to 20 x 15, while w and h report the
        // file's own size.
        const auto fitted = loadImageForBox(path, 20, 20, w, h);
        ASSERT_TRUE(fitted);
        EXPECT_EQ(fitted->bitmap().size(), QSize(20, 15));
        EXPECT_EQ(QSize(w, h), QSize(40, 30));
    }

    // A damaged file is refused with a message, not a crash.
    const QString whole = dir.filePath(QStringLiteral("picture-3-1.jp2"));
    // This is the file written by the first row of the table, so that row has to stay for this
    // part to work.
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString broken = dir.filePath(QStringLiteral("broken.jp2"));
    ASSERT_TRUE(writeFile(broken, bytes.left(bytes.size() / 3)));
    ScopedLogCapture log;
    EXPECT_FALSE(loadImageViaBitmapRep(broken));
    EXPECT_TRUE(log.contains(QStringLiteral("openImageFile: can not open file %1").arg(broken)));
#endif
}

} // namespace
