#include "reading/decode/image_decode.h"
#include "kept_pictures.h"
#include "picture_support.h"
#include "stages.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>

namespace sorvane::imaging {
namespace {

struct Hashes {
    std::uint64_t p = 0;
    std::uint64_t d = 0;
};

// Both hashes come from the fitted grey copy, so they depend on the decoder's reduction as well as
// on the file's pixels.
Hashes hashes_of(const ReducedPicture& picture) {
    return {phash(picture.fitted), dhash(picture.fitted)};
}

// Pearson correlation of two grey pictures, paired pixel by pixel: 1 for the same picture up to
// brightness and contrast, near 0 for unrelated ones. The count is taken from a, so b must have
// the same size. Neither may be flat or empty, as the division would then be 0 / 0.
double correlation(const GreyImage& a, const GreyImage& b) {
    const std::size_t n = a.pixels.size();
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i) ma += a.pixels[i], mb += b.pixels[i];
    ma /= static_cast<double>(n);
    mb /= static_cast<double>(n);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += (a.pixels[i] - ma) * (b.pixels[i] - mb);
        aa += (a.pixels[i] - ma) * (a.pixels[i] - ma);
        bb += (b.pixels[i] - mb) * (b.pixels[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

// One photograph saved in every format: lossless copies hash alike, lossy
// ones within a bit or two, whatever the decoder and its reduction.
TEST(PictureFormats, OnePictureOneHashWhateverItsFormat) {
    test::Sandbox box;
    struct Case {
        int width, height;  // factor 8, 4 and 1 of the reduction
    };
    for (const Case size : {Case{2048, 1536}, Case{1200, 900}, Case{200, 150}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        const QImage photo = test::photo_like_picture(size.width, size.height, 3);
        const QString stem = QStringLiteral("%1/photo").arg(size.width);
        box.make_dir(QString::number(size.width));

        const QString png = box.path(stem + ".png");
        ASSERT_TRUE(test::save_picture(photo, png, "png"));
        const ReducedPicture reference = read_reduced_picture(png);
        EXPECT_EQ(reference.pixels, std::int64_t{size.width} * size.height);
        EXPECT_EQ((Size{reference.fitted.width, reference.fitted.height}),
                  fit_within(size.width, size.height, HASH_BOX));
        const Hashes ref = hashes_of(reference);

        struct Copy {
            const char* name;
            const char* format;
            int quality;
            bool lossless;
            bool slow_to_write;  // left out at the largest size to keep the test quick
        };
        const Copy copies[] = {
            {"bmp", "bmp", -1, true, false},   {"tiff", "tiff", -1, true, false},
            {"webp", "webp", 100, true, true}, {"jpg", "jpg", 92, false, false},
            {"jpeg", "jpg", 75, false, false}, {"lossy.webp", "webp", 85, false, false},
        };
        for (const Copy& c : copies) {
            const QString path = box.path(stem + "." + c.name);
            if (c.slow_to_write && size.width > 1500) continue;
            ASSERT_TRUE(test::save_picture(photo, path, c.format, c.quality)) << c.name;
            const ReducedPicture copy = read_reduced_picture(path);
            EXPECT_EQ(copy.pixels, reference.pixels) << c.name;
            const Hashes h = hashes_of(copy);
            if (c.lossless) {
                EXPECT_EQ(h.p, ref.p) << c.name;
                EXPECT_EQ(h.d, ref.d) << c.name;
            } else {
                EXPECT_LE(hash_distance(h.p, ref.p), 2) << c.name;
                // The dHash compares neighbours on a 9 x 8 grid and moves more.
                EXPECT_LE(hash_distance(h.d, ref.d), 6) << c.name;
            }
        }
        // HEIC: the same scene kept as a file, since not every build can
        // write HEIC (tests/data/pictures/heic/).
        if (size.width > 1500) continue;
        const QByteArray heic = test::kept_picture(
            QStringLiteral("heic/photo_%1x%2_3.heic").arg(size.width).arg(size.height));
        ASSERT_FALSE(heic.isEmpty());
        const ReducedPicture copy = read_reduced_picture(box.write_file(stem + ".heic", heic));
        EXPECT_EQ(copy.pixels, reference.pixels);
        EXPECT_LE(hash_distance(hashes_of(copy).p, ref.p), 2) << "heic";
    }
}

TEST(PictureFormats, FullSizeComesFromTheHeaderAndTheFitFromIt) {
    test::Sandbox box;
    const QString big = box.path("big.jpg");
    ASSERT_TRUE(test::save_picture(test::photo_like_picture(4000, 3000, 5), big, "jpg", 85));
    const ReducedPicture p = read_reduced_picture(big);
    // 4000 x 3000. The fitted copy has only 256 x 192 = 49152 pixels, so the count cannot have
    // been taken from it.
    EXPECT_EQ(p.pixels, 12000000);
    EXPECT_EQ((Size{p.fitted.width, p.fitted.height}), (Size{256, 192}));

    const QString small = box.path("small.png");
    ASSERT_TRUE(test::save_picture(test::photo_like_picture(100, 50, 5), small, "png"));
    const ReducedPicture s = read_reduced_picture(small);
    EXPECT_EQ(s.pixels, 5000);
    // A picture smaller than the box is not enlarged.
    EXPECT_EQ((Size{s.fitted.width, s.fitted.height}), (Size{100, 50}));
}

// An orientation tag is never applied: a file tagged "rotate 90" is hashed as
// stored, like the same pixels without the tag.
TEST(PictureFormats, OrientationTagsAreIgnored) {
    test::Sandbox box;
    const QImage photo = test::photo_like_picture(800, 400, 7);

    const QByteArray jpeg = test::encode_picture(photo, "jpg", 95);
    const QString plain_jpg = box.write_file("plain.jpg", jpeg);
    // Made from the same encoded bytes as the plain file, so the two differ in the tag and not in
    // compression. That is why the hashes below can be compared for equality although JPEG is
    // lossy.
    const QString tagged_jpg = box.write_file("tagged.jpg", test::with_exif_orientation(jpeg, 6));
    const QString plain_tiff = box.path("plain.tiff");
    ASSERT_TRUE(test::save_picture(photo, plain_tiff, "tiff"));
    const QByteArray tagged_bytes = test::tiff_with_orientation(photo, 6);
    // Stops here if no tagged TIFF could be made; otherwise an empty file would be written and
    // fail later as a decoding error.
    ASSERT_FALSE(tagged_bytes.isEmpty());
    const QString tagged_tiff = box.write_file("tagged.tiff", tagged_bytes);

    for (const auto& [plain, tagged] :
         {std::pair{plain_jpg, tagged_jpg}, std::pair{plain_tiff, tagged_tiff}}) {
        const ReducedPicture a = read_reduced_picture(plain);
        const ReducedPicture b = read_reduced_picture(tagged);
        // As stored: 800 x 400, not turned by the tag.
        EXPECT_EQ(b.pixels, 800 * 400) << tagged.toStdString();
        // The fit is 256 x 128 as stored; a picture turned by 90 degrees would give 128 x 256. The
        // width and height are needed here, since the pixel count is the same either way.
        EXPECT_EQ((Size{b.fitted.width, b.fitted.height}), fit_within(800, 400, HASH_BOX))
            << tagged.toStdString();
        EXPECT_EQ(hashes_of(a).p, hashes_of(b).p) << tagged.toStdString();
        EXPECT_EQ(hashes_of(a).d, hashes_of(b).d) << tagged.toStdString();
    }
}

// Tiles of 16-bit samples are read through the 8-bit values libtiff's own
// conversion makes of them, so a picture whose samples are 8-bit ones
// widened (v * 257) reduces to the bit as its 8-bit tiles do, the tiles that
// the picture's right edge cuts included (libtiff's conversion steps through
// those wrongly for 16-bit grey).
TEST(PictureFormats, SixteenBitTilesReadAsTheirEightBitValues) {
    test::Sandbox box;
    const QImage photo = test::photo_like_picture(300, 200, 4);  // 300 = 4 x 64 + 44
    using Alpha = test::TiffLayout::Alpha;
    for (const bool grey : {true, false}) {
        const QImage picture = grey ? photo.convertToFormat(QImage::Format_Grayscale8)
                                          .convertToFormat(QImage::Format_RGB32)
                                    : photo;
        const char* kind = grey ? "grey" : "rgb";
        const QString eight =
            box.write_file(QStringLiteral("%1_8.tiff").arg(kind),
                           test::tiff_of_layout(picture, {grey, 8, Alpha::None, 64}));
        const QString sixteen =
            box.write_file(QStringLiteral("%1_16.tiff").arg(kind),
                           test::tiff_of_layout(picture, {grey, 16, Alpha::None, 64}));
        const ReducedPicture a = read_reduced_picture(eight);
        const ReducedPicture b = read_reduced_picture(sixteen);
        ASSERT_EQ(a.fitted.pixels.size(), b.fitted.pixels.size()) << kind;
        for (std::size_t i = 0; i < a.fitted.pixels.size(); ++i)
            ASSERT_EQ(a.fitted.pixels[i], b.fitted.pixels[i])
                << kind << ": pixel " << i % static_cast<std::size_t>(a.fitted.width) << ", "
                << i / static_cast<std::size_t>(a.fitted.width);
    }
}

// libheif 1.15 hands a colour HEIC over as RGB, converted from the decoder's
// YCbCr; the reader takes the luma from that RGB as libheif's own conversion
// back to YCbCr 4:2:0 would, without running it. The luma plane that
// conversion gives, saved as a grey PNG, reads to the bit as the HEIC does:
// for every kept opaque, full-range HEIC photograph, on every build's
// libheif.
TEST(PictureFormats, HeicGreyIsTheLumaOfLibheifsOwnConversion) {
    test::Sandbox box;
    heif_init(nullptr);
    int compared = 0;
    for (const char* name :
         {"photo_96x64_24", "photo_200x150_3", "photo_256x256_29", "photo_640x480_21",
          "photo_800x600_23", "photo_1200x900_3", "photo_1200x900_8",
          "photo_1000x750_4_scaled_300x225", "grid_2x2_of_photo_256x256_29"}) {
        SCOPED_TRACE(name);
        const QByteArray bytes = test::kept_picture(QStringLiteral("heic/%1.heic").arg(name));
        ASSERT_FALSE(bytes.isEmpty());
        heif_context* ctx = heif_context_alloc();
        heif_image_handle* handle = nullptr;
        heif_image* image = nullptr;
        heif_decoding_options* options = heif_decoding_options_alloc();
        options->ignore_transformations = 1;
        ASSERT_EQ(heif_context_read_from_memory_without_copy(
                      ctx, bytes.constData(), static_cast<size_t>(bytes.size()), nullptr)
                      .code,
                  heif_error_Ok);
        ASSERT_EQ(heif_context_get_primary_image_handle(ctx, &handle).code, heif_error_Ok);
        heif_color_profile_nclx* nclx = nullptr;
        const bool limited =
            heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx &&
            !nclx->full_range_flag;
        heif_nclx_color_profile_free(nclx);
        const bool plain = !limited && !heif_image_handle_has_alpha_channel(handle) &&
                           heif_image_handle_get_luma_bits_per_pixel(handle) == 8;
        if (plain) {
            ASSERT_EQ(
                heif_decode_image(handle, &image, heif_colorspace_YCbCr, heif_chroma_420, options)
                    .code,
                heif_error_Ok);
        }
        QImage luma;
        if (image) {
            int stride = 0;
            const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_Y, &stride);
            luma = QImage(heif_image_get_width(image, heif_channel_Y),
                          heif_image_get_height(image, heif_channel_Y), QImage::Format_Grayscale8);
            for (int y = 0; y < luma.height(); ++y)
                std::copy_n(plane + static_cast<std::ptrdiff_t>(y) * stride, luma.width(),
                            luma.scanLine(y));
            heif_image_release(image);
        }
        heif_decoding_options_free(options);
        heif_image_handle_release(handle);
        heif_context_free(ctx);
        if (!plain) continue;

        const QString png = box.path(QStringLiteral("%1.png").arg(name));
        ASSERT_TRUE(test::save_picture(luma, png, "png"));
        const ReducedPicture from_heic =
            read_reduced_picture(box.write_file(QStringLiteral("%1.heic").arg(name), bytes));
        const ReducedPicture from_luma = read_reduced_picture(png);
        ASSERT_EQ(from_heic.pixels, from_luma.pixels);
        ASSERT_EQ(from_heic.fitted.pixels.size(), from_luma.fitted.pixels.size());
        for (std::size_t i = 0; i < from_heic.fitted.pixels.size(); ++i)
            ASSERT_EQ(from_heic.fitted.pixels[i], from_luma.fitted.pixels[i]) << "pixel " << i;
        ++compared;
    }
    heif_deinit();
    EXPECT_GE(compared, 8);
}

TEST(PictureFormats, CameraRawIsReadAtItsFullSize) {
    test::Sandbox box;
    const QImage photo = test::photo_like_picture(600, 400, 8);
    const QString raw = box.write_file("camera.raw", test::dng_of(photo));
    const ReducedPicture r = read_reduced_picture(raw);
    EXPECT_EQ(r.pixels, 240000);
    // 400 * 256 / 600 = 170.67, rounded to 171.
    EXPECT_EQ((Size{r.fitted.width, r.fitted.height}), (Size{256, 171}));
    const QString png = box.path("camera.png");
    ASSERT_TRUE(test::save_picture(photo, png, "png"));
    // Development changes the tones, not the scene: the grey copies agree,
    // orientation included, far better than with the picture upside down.
    const GreyImage developed = r.fitted;
    const GreyImage stored = read_reduced_picture(png).fitted;
    GreyImage flipped = stored;
    // Reversing the whole row-major array turns the picture by 180 degrees. Its size stays the
    // same, so correlation can still pair the pixels.
    std::reverse(flipped.pixels.begin(), flipped.pixels.end());
    const double same = correlation(developed, stored);
    EXPECT_GT(same, 0.9);
    // The margin shows that the high value comes from the layout of the scene: with 0.95 for the
    // right way up, the turned copy must stay below 0.65.
    EXPECT_GT(same, correlation(developed, flipped) + 0.3);
}

// A picture under the wrong extension is still read, by its content.
TEST(PictureFormats, MisnamedPictureIsReadByContent) {
    test::Sandbox box;
    const QImage photo = test::photo_like_picture(640, 480, 9);
    // The format argument decides what is written, so this file holds PNG data under a JPEG name.
    // PNG is lossless, hence equal hashes rather than close ones.
    const QString png_as_jpg = box.path("really_png.jpg");
    ASSERT_TRUE(test::save_picture(photo, png_as_jpg, "png"));
    const QString png = box.path("photo.png");
    ASSERT_TRUE(test::save_picture(photo, png, "png"));
    EXPECT_EQ(hashes_of(read_reduced_picture(png_as_jpg)).p,
              hashes_of(read_reduced_picture(png)).p);
}

// Every kind of bad input gives a DecodeError with a message; none gets to
// allocate the pixels its header claims.
TEST(PictureFormats, BadInputIsRefusedWithAMessage) {
    test::Sandbox box;
    const QByteArray jpeg = test::encode_picture(test::photo_like_picture(600, 400, 2), "jpg", 90);
    const QByteArray png = test::encode_picture(test::photo_like_picture(600, 400, 2), "png");
    QByteArray bad_header_png = png;
    // The width follows the 8-byte signature, the 4-byte chunk length and the 4-byte chunk type,
    // so its top byte is at 16. The checksum is left as it was, which makes the header
    // inconsistent.
    bad_header_png[16] = '\x7f';  // width in IHDR, now failing its CRC
    QByteArray heic_junk = QByteArray::fromHex("0000001866747970686569630000000068656963");
    heic_junk += QByteArray(200, 'x');
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The bombs claim 60000 x 60000, or 3.6 thousand million pixels. One of them is a PNG under a
    // JPEG name, so the refusal must also work when name and content disagree.
    const Case cases[] = {
        {"empty.jpg", {}},
        {"empty.png", {}},
        {"truncated.jpg", jpeg.left(jpeg.size() / 2)},
        {"truncated.png", png.left(png.size() / 2)},
        {"damaged_header.png", bad_header_png},
        {"text.jpg", "just some text, not a picture\n"},
        {"text.webp", "just some text, not a picture\n"},
        {"text.tiff", "II*\0 not really"},
        {"undecodable.heic", heic_junk},
        {"not_a_camera.raw", QByteArray(4096, 'r')},
        {"bomb.png", test::png_claiming(60000, 60000)},
        {"bomb.jpg", test::jpeg_claiming(60000, 60000)},
        {"bomb_as.jpeg", test::png_claiming(60000, 60000)},
    };
    for (const Case& c : cases) {
        const QString path = box.write_file(QString::fromLatin1(c.name), c.bytes);
        try {
            read_reduced_picture(path);
            // Reached only when no exception was thrown. It does not end the test, so the
            // remaining cases still run.
            ADD_FAILURE() << c.name << " was read";
        } catch (const DecodeError& e) {
            // Compares the text; EXPECT_NE on two char pointers would compare addresses.
            EXPECT_STRNE(e.what(), "") << c.name;
        }
    }
    // Nothing was written under this name: a missing file must end in the same exception type as a
    // damaged one.
    EXPECT_THROW(read_reduced_picture(box.path("vanished.png")), DecodeError);
}

// The message has to quote the claimed dimensions, which tells a refusal for size from a general
// decoding failure that would also satisfy the test above.
TEST(PictureFormats, BombsAreNamedTooLarge) {
    test::Sandbox box;
    for (const auto& [name, bytes] : {std::pair{"bomb.png", test::png_claiming(60000, 60000)},
                                      std::pair{"bomb.jpg", test::jpeg_claiming(60000, 60000)}}) {
        const QString path = box.write_file(QString::fromLatin1(name), bytes);
        try {
            read_reduced_picture(path);
            ADD_FAILURE() << name;
        } catch (const DecodeError& e) {
            EXPECT_NE(std::string(e.what()).find("60000x60000"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace sorvane::imaging
