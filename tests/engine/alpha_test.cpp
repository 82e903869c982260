// Pictures with an alpha channel are laid over one mid-grey background before
// they are hashed: what their transparency draws counts in every format that
// can carry alpha, the colour under fully transparent pixels never does, and
// an opaque picture hashes exactly as it would without its alpha channel.
#include "alpha_pictures.h"
#include "kept_pictures.h"
#include "picture_support.h"
#include "reading/decode/image_decode.h"
#include "stages.h"
#include "test_support.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sorvane::imaging {
namespace {

struct Hashes {
    std::uint64_t p = 0;
    std::uint64_t d = 0;
};

Hashes hashes_of(const ReducedPicture& picture) {
    return {phash(picture.fitted), dhash(picture.fitted)};
}

using test::bmp_with_alpha;
using test::name_of;
using test::PngLayout;
using test::Shape;
using test::shape_in_alpha;
using test::SHAPES;
using test::sticker;
using test::TiffLayout;
using Colour = PngLayout::Colour;
using Alpha = TiffLayout::Alpha;

// `image` (of at most 256 alphas and colours, as shape_in_alpha makes them)
// as a palette picture: an entry for each colour and alpha it holds.
QImage as_palette(const QImage& image) {
    QImage indexed(image.size(), QImage::Format_Indexed8);
    QList<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            qsizetype at = colours.indexOf(c);
            if (at < 0) {
                at = colours.size();
                colours.append(c);
            }
            indexed.scanLine(y)[x] = static_cast<uchar>(at);
        }
    indexed.setColorTable(colours);
    return indexed;
}

QByteArray qt_encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image)) return {};
    return bytes;
}

// RIFF chunks of a WebP file, for the WebP files made by hand below.
QByteArray riff_chunk(const char* type, const QByteArray& data) {
    QByteArray size(4, '\0');
    qToLittleEndian(static_cast<std::uint32_t>(data.size()), size.data());
    QByteArray chunk = QByteArray(type, 4) + size + data;
    if (data.size() % 2 != 0) chunk += '\0';
    return chunk;
}
QByteArray riff_webp(const QByteArray& chunks) {
    QByteArray size(4, '\0');
    qToLittleEndian(static_cast<std::uint32_t>(4 + chunks.size()), size.data());
    return "RIFF" + size + "WEBP" + chunks;
}

// A simple lossy WebP (one VP8 chunk) of width x height wrapped with an
// uncompressed alpha chunk that is opaque everywhere: an alpha channel that
// libwebp's encoder would have left out.
QByteArray lossy_webp_with_opaque_alpha(const QByteArray& simple, int width, int height) {
    if (simple.mid(12, 4) != "VP8 ") return {};
    const QByteArray vp8 = simple.mid(12);  // the VP8 chunk, whole
    QByteArray header(10, '\0');
    header[0] = 0x10;  // alpha
    const auto put24 = [&](int at, int v) {
        header[at] = static_cast<char>(v & 0xff);
        header[at + 1] = static_cast<char>((v >> 8) & 0xff);
        header[at + 2] = static_cast<char>((v >> 16) & 0xff);
    };
    put24(4, width - 1);
    put24(7, height - 1);
    const QByteArray alpha =
        QByteArray(1, '\0') + QByteArray(static_cast<qsizetype>(width) * height, '\xff');
    return riff_webp(riff_chunk("VP8X", header) + riff_chunk("ALPH", alpha) + vp8);
}

// A lossless WebP whose header says that its alpha is used, as some encoders
// write it for opaque pictures too.
QByteArray lossless_webp_marked_with_alpha(QByteArray lossless) {
    if (lossless.mid(12, 4) != "VP8L") return {};
    // "RIFF" size "WEBP" "VP8L" size, then the signature byte and 14 + 14
    // bits of size: the next bit is the alpha bit.
    lossless[12 + 8 + 4] = static_cast<char>(lossless[12 + 8 + 4] | 0x10);
    return lossless;
}

// The colour type in a PNG's header.
int png_colour_type(const QByteArray& png) { return static_cast<unsigned char>(png[25]); }

struct Written {
    const char* name;
    std::function<QByteArray(const QImage&)> write;
};

QByteArray png_in(const QImage& image, Colour colour, int bits, bool interlaced = false,
                  bool transparent_colour = false) {
    return test::png_of(image, {colour, bits, interlaced, transparent_colour});
}

QByteArray tiff_in(const QImage& image, bool grey, int bits, Alpha alpha, int tile = 0) {
    return test::tiff_of_layout(image, {grey, bits, alpha, tile});
}

// The HEIC copies are kept files (tests/data/pictures/heic/), written once by
// libheif's HEVC encoder from the same pictures (alpha_pictures.h): not
// every build can write HEIC, and every build reads the same bytes. A case
// without a writer reads its kept copy.
QByteArray kept_heic(const QString& name) {
    return test::kept_picture(QStringLiteral("heic/") + name);
}

// Two pictures whose pHashes lie more bits apart than this are neither
// duplicates nor a pair to review at any cleaning level: the broadest (10)
// reviews pairs up to 5 bits past its own.
constexpr int REVIEWED_AT_MOST = 15;

// Different shapes drawn only in the alpha channel, over pixels that are all
// white or all black, are different pictures in every format and layout
// that holds alpha, however their alpha is stored, at every cleaning level.
// (Read without their alpha, each set was one flat picture: the same hashes
// for every shape, duplicates even at the strictest level.)
TEST(Alpha, ShapesDrawnOnlyInAlphaAreDifferentPictures) {
    test::Sandbox box;
    struct Case {
        const char* name;
        std::function<QByteArray(const QImage&)> write;
        bool hidden_differs;  // a tRNS colour: the transparent pixels need a colour of their own
        bool large_too;       // also at a size that the decoder reduces
    };
    const Case cases[] = {
        {"rgba.png", [](const QImage& i) { return test::encode_picture(i, "png"); }, false, true},
        {"rgba16.png", [](const QImage& i) { return png_in(i, Colour::Rgba, 16); }, false, false},
        {"grey_alpha.png", [](const QImage& i) { return png_in(i, Colour::GreyAlpha, 8); }, false,
         false},
        {"grey_alpha16.png", [](const QImage& i) { return png_in(i, Colour::GreyAlpha, 16); },
         false, false},
        {"interlaced.png", [](const QImage& i) { return png_in(i, Colour::Rgba, 8, true); }, false,
         true},
        {"interlaced_grey_alpha.png",
         [](const QImage& i) { return png_in(i, Colour::GreyAlpha, 8, true); }, false, false},
        {"palette_trns.png",
         [](const QImage& i) { return png_in(as_palette(i), Colour::Palette, 8, false, true); },
         false, false},
        {"grey_trns.png", [](const QImage& i) { return png_in(i, Colour::Grey, 8, false, true); },
         true, false},
        {"rgb_trns16.png", [](const QImage& i) { return png_in(i, Colour::Rgb, 16, false, true); },
         true, false},
        {"unassociated.tiff",
         [](const QImage& i) { return tiff_in(i, false, 8, Alpha::Unassociated); }, false, true},
        {"associated16.tiff",
         [](const QImage& i) { return tiff_in(i, false, 16, Alpha::Associated); }, false, false},
        {"grey_alpha.tiff",
         [](const QImage& i) { return tiff_in(i, true, 8, Alpha::Unassociated); }, false, false},
        {"tiled.tiff",
         [](const QImage& i) { return tiff_in(i, false, 8, Alpha::Unassociated, 64); }, false,
         true},
        {"tiled_grey_associated.tiff",
         [](const QImage& i) { return tiff_in(i, true, 8, Alpha::Associated, 64); }, false, false},
        {"lossless.webp", [](const QImage& i) { return test::encode_picture(i, "webp", 100); },
         false, true},
        {"lossy.webp", [](const QImage& i) { return test::encode_picture(i, "webp", 80); }, false,
         true},
        {"alpha.ico", [](const QImage& i) { return qt_encoded(i, "ico"); }, false, false},
        {"bitfields.bmp", bmp_with_alpha, false, false},
        {"alpha.heic", nullptr, false, false},
    };
    struct Size {
        int width, height;
    };
    for (const Case& c : cases) {
        for (const Size size : {Size{240, 180}, Size{1200, 900}}) {
            if (size.width > 256 && !c.large_too) continue;
            for (const QRgb colour : {qRgb(255, 255, 255), qRgb(0, 0, 0)}) {
                const QRgb hidden = c.hidden_differs ? (~colour | 0xff000000u) : colour;
                SCOPED_TRACE(testing::Message() << c.name << " " << size.width << "x" << size.height
                                                << (qRed(colour) ? " on white" : " on black"));
                std::vector<Hashes> hashes;
                for (const Shape shape : SHAPES) {
                    const QByteArray bytes =
                        c.write
                            ? c.write(
                                  shape_in_alpha(shape, size.width, size.height, colour, hidden))
                            : kept_heic(QStringLiteral("shape_in_alpha_%1_on_%2.heic")
                                            .arg(QLatin1String(name_of(shape)),
                                                 QLatin1String(qRed(colour) ? "white" : "black")));
                    ASSERT_FALSE(bytes.isEmpty()) << name_of(shape);
                    const QString path = box.write_file(
                        QStringLiteral("%1_%2_%3_%4")
                            .arg(qRed(colour))
                            .arg(size.width)
                            .arg(QLatin1String(name_of(shape)), QLatin1String(c.name)),
                        bytes);
                    hashes.push_back(hashes_of(read_reduced_picture(path)));
                }
                for (std::size_t a = 0; a < hashes.size(); ++a)
                    for (std::size_t b = a + 1; b < hashes.size(); ++b) {
                        SCOPED_TRACE(testing::Message()
                                     << name_of(SHAPES[a]) << " against " << name_of(SHAPES[b]));
                        EXPECT_GT(hash_distance(hashes[a].p, hashes[b].p), REVIEWED_AT_MOST);
                    }
            }
        }
    }
}

// One sticker in every format that holds alpha reads as the same picture:
// exactly where the format keeps its samples, within a few bits where it
// codes them lossily or premultiplies them in 8 bits.
TEST(Alpha, OneStickerInEveryFormatReadsAlike) {
    test::Sandbox box;
    struct Case {
        const char* name;
        std::function<QByteArray(const QImage&)> write;
        bool grey;   // a grey layout: the sticker in grey, against its grey PNG
        bool hard;   // hard edges only (a tRNS chunk, a palette)
        bool exact;  // the same reduced pixels as the reference
        int max_p;   // otherwise, at most so many bits apart
        int max_d;
    };
    const Case cases[] = {
        {"rgba16.png", [](const QImage& i) { return png_in(i, Colour::Rgba, 16); }, false, false,
         true, 0, 0},
        // libpng makes the grey of an interlaced picture itself, in whole numbers.
        {"interlaced.png", [](const QImage& i) { return png_in(i, Colour::Rgba, 8, true); }, false,
         false, false, 2, 4},
        {"grey_alpha.png", [](const QImage& i) { return png_in(i, Colour::GreyAlpha, 8); }, true,
         false, false, 0, 0},
        {"grey_alpha16.png", [](const QImage& i) { return png_in(i, Colour::GreyAlpha, 16); }, true,
         false, false, 0, 0},
        {"rgb_trns.png", [](const QImage& i) { return png_in(i, Colour::Rgb, 8, false, true); },
         false, true, true, 0, 0},
        {"unassociated.tiff",
         [](const QImage& i) { return tiff_in(i, false, 8, Alpha::Unassociated); }, false, false,
         true, 0, 0},
        {"unassociated16.tiff",
         [](const QImage& i) { return tiff_in(i, false, 16, Alpha::Unassociated); }, false, false,
         false, 0, 1},
        {"associated.tiff", [](const QImage& i) { return tiff_in(i, false, 8, Alpha::Associated); },
         false, false, false, 1, 2},
        {"tiled.tiff",
         [](const QImage& i) { return tiff_in(i, false, 8, Alpha::Unassociated, 64); }, false,
         false, false, 1, 2},
        {"tiled_associated.tiff",
         [](const QImage& i) { return tiff_in(i, false, 8, Alpha::Associated, 64); }, false, false,
         false, 1, 2},
        {"grey_alpha.tiff",
         [](const QImage& i) { return tiff_in(i, true, 8, Alpha::Unassociated); }, true, false,
         false, 0, 0},
        {"tiled_grey_alpha.tiff",
         [](const QImage& i) { return tiff_in(i, true, 8, Alpha::Unassociated, 64); }, true, false,
         false, 0, 0},
        {"tiled_grey_associated.tiff",
         [](const QImage& i) { return tiff_in(i, true, 8, Alpha::Associated, 64); }, true, false,
         false, 1, 2},
        {"lossless.webp", [](const QImage& i) { return test::encode_picture(i, "webp", 100); },
         false, false, true, 0, 0},
        {"lossy.webp", [](const QImage& i) { return test::encode_picture(i, "webp", 85); }, false,
         false, false, 2, 6},
        {"bitfields.bmp", bmp_with_alpha, false, false, true, 0, 0},
        {"alpha.heic", nullptr, false, false, false, 2, 6},
    };
    for (const bool soft : {false, true}) {
        for (const bool grey : {false, true}) {
            const QImage picture = sticker(1200, 900, soft, grey);
            const QString reference =
                box.write_file(QStringLiteral("reference_%1_%2.png").arg(soft).arg(grey),
                               test::encode_picture(picture, "png"));
            const ReducedPicture ref = read_reduced_picture(reference);
            const Hashes ref_hashes = hashes_of(ref);
            for (const Case& c : cases) {
                if (c.grey != grey || (soft && c.hard)) continue;
                SCOPED_TRACE(testing::Message() << c.name << (soft ? " soft" : " hard"));
                const QByteArray bytes =
                    c.write ? c.write(picture)
                            : kept_heic(QStringLiteral("sticker_1200x900%1.heic")
                                            .arg(QLatin1String(soft ? "_soft" : "")));
                ASSERT_FALSE(bytes.isEmpty());
                const ReducedPicture copy = read_reduced_picture(box.write_file(
                    QStringLiteral("%1_%2").arg(soft).arg(QLatin1String(c.name)), bytes));
                if (c.exact) {
                    EXPECT_EQ(copy.fitted.pixels, ref.fitted.pixels);
                    continue;
                }
                const Hashes h = hashes_of(copy);
                EXPECT_LE(hash_distance(h.p, ref_hashes.p), c.max_p);
                EXPECT_LE(hash_distance(h.d, ref_hashes.d), c.max_d);
            }
        }
    }
}

// What fully transparent pixels hold never counts: the same sticker with
// other colours around it reads the same, and a picture transparent
// everywhere reads as the flat background.
TEST(Alpha, TheColourUnderTransparentPixelsNeverCounts) {
    test::Sandbox box;
    const Written formats[] = {
        {"png", [](const QImage& i) { return test::encode_picture(i, "png"); }},
        {"interlaced.png", [](const QImage& i) { return png_in(i, Colour::Rgba, 8, true); }},
        {"tiff", [](const QImage& i) { return tiff_in(i, false, 8, Alpha::Unassociated); }},
        {"tiled.tiff",
         [](const QImage& i) { return tiff_in(i, false, 8, Alpha::Unassociated, 64); }},
        {"lossless.webp", [](const QImage& i) { return test::encode_picture(i, "webp", 100); }},
        {"bmp", bmp_with_alpha},
    };
    const QImage noisy = sticker(640, 480, true, false);
    QImage white = noisy;
    QImage black = noisy;
    for (int y = 0; y < noisy.height(); ++y)
        for (int x = 0; x < noisy.width(); ++x)
            if (qAlpha(noisy.pixel(x, y)) == 0) {
                white.setPixel(x, y, qRgba(255, 255, 255, 0));
                black.setPixel(x, y, qRgba(0, 0, 0, 0));
            }
    QImage clear(640, 480, QImage::Format_ARGB32);
    clear.fill(qRgba(40, 200, 90, 0));
    for (const Written& f : formats) {
        SCOPED_TRACE(f.name);
        const auto read = [&](const QImage& image, const char* what) {
            return read_reduced_picture(box.write_file(
                QStringLiteral("%1.%2").arg(QLatin1String(what), QLatin1String(f.name)),
                f.write(image)));
        };
        const ReducedPicture around_noise = read(noisy, "noise");
        EXPECT_EQ(read(white, "white").fitted.pixels, around_noise.fitted.pixels);
        EXPECT_EQ(read(black, "black").fitted.pixels, around_noise.fitted.pixels);
        for (const float v : read(clear, "clear").fitted.pixels) ASSERT_EQ(v, 128.0f);
    }
}

// An alpha channel that is opaque everywhere changes nothing: the picture
// reduces to the same pixels, and so hashes the same, as without it, in
// every format and layout, whichever way its decoder reads alpha.
TEST(Alpha, AnOpaqueAlphaChannelChangesNothing) {
    test::Sandbox box;
    const QImage photo = test::photo_like_picture(1200, 900, 8);
    const QImage small = test::photo_like_picture(240, 180, 9);
    const QImage grey = photo.convertToFormat(QImage::Format_Grayscale8);
    struct Pair {
        const char* name;
        QImage picture;
        QByteArray with_alpha;
        QByteArray without;
    };
    const QImage opaque = photo.convertToFormat(QImage::Format_ARGB32);
    const QImage opaque_grey = grey.convertToFormat(QImage::Format_ARGB32);
    QImage palette = photo.convertToFormat(QImage::Format_Indexed8);
    const QByteArray lossy = test::encode_picture(photo, "webp", 85);
    const QByteArray small_lossy = test::encode_picture(small, "webp", 85);
    std::vector<Pair> pairs = {
        {"png", photo, test::encode_picture(opaque, "png"), test::encode_picture(photo, "png")},
        {"16-bit png", photo, png_in(opaque, Colour::Rgba, 16), png_in(opaque, Colour::Rgb, 16)},
        {"grey png", grey, png_in(opaque_grey, Colour::GreyAlpha, 8),
         png_in(opaque_grey, Colour::Grey, 8)},
        {"16-bit grey png", grey, png_in(opaque_grey, Colour::GreyAlpha, 16),
         png_in(opaque_grey, Colour::Grey, 16)},
        {"interlaced png", photo, png_in(opaque, Colour::Rgba, 8, true),
         png_in(opaque, Colour::Rgb, 8, true)},
        {"interlaced grey png", grey, png_in(opaque_grey, Colour::GreyAlpha, 8, true),
         png_in(opaque_grey, Colour::Grey, 8, true)},
        {"palette png", photo, png_in(palette, Colour::Palette, 8, false, true),
         png_in(palette, Colour::Palette, 8)},
        {"tiff", photo, tiff_in(opaque, false, 8, Alpha::Unassociated),
         tiff_in(opaque, false, 8, Alpha::None)},
        {"associated 16-bit tiff", photo, tiff_in(opaque, false, 16, Alpha::Associated),
         tiff_in(opaque, false, 16, Alpha::None)},
        {"grey tiff", grey, tiff_in(opaque_grey, true, 8, Alpha::Unassociated),
         tiff_in(opaque_grey, true, 8, Alpha::None)},
        {"16-bit grey tiff", grey, tiff_in(opaque_grey, true, 16, Alpha::Associated),
         tiff_in(opaque_grey, true, 16, Alpha::None)},
        {"tiled tiff", photo, tiff_in(opaque, false, 8, Alpha::Associated, 64),
         tiff_in(opaque, false, 8, Alpha::None, 64)},
        {"tiled grey tiff", grey, tiff_in(opaque_grey, true, 8, Alpha::Unassociated, 64),
         tiff_in(opaque_grey, true, 8, Alpha::None, 64)},
        {"lossless webp", photo,
         lossless_webp_marked_with_alpha(test::encode_picture(photo, "webp", 100)),
         test::encode_picture(photo, "webp", 100)},
        {"lossy webp, reduced by libwebp", photo,
         lossy_webp_with_opaque_alpha(lossy, photo.width(), photo.height()), lossy},
        {"lossy webp at full size", small,
         lossy_webp_with_opaque_alpha(small_lossy, small.width(), small.height()), small_lossy},
        {"bmp", photo, bmp_with_alpha(opaque), test::encode_picture(photo, "bmp")},
        {"ico", small, qt_encoded(small.convertToFormat(QImage::Format_ARGB32), "ico"),
         test::encode_picture(small, "bmp")},
    };
    pairs.push_back({"heic", photo, kept_heic(QStringLiteral("photo_1200x900_8_opaque_alpha.heic")),
                     kept_heic(QStringLiteral("photo_1200x900_8.heic"))});
    // The pictures really are written with and without alpha.
    ASSERT_EQ(png_colour_type(pairs[0].with_alpha), 6);
    ASSERT_EQ(png_colour_type(pairs[0].without), 2);
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        ASSERT_FALSE(pair.with_alpha.isEmpty());
        ASSERT_FALSE(pair.without.isEmpty());
        const QString name = QString::fromLatin1(pair.name);
        const ReducedPicture a =
            read_reduced_picture(box.write_file(name + " with", pair.with_alpha));
        const ReducedPicture b =
            read_reduced_picture(box.write_file(name + " without", pair.without));
        EXPECT_EQ(a.pixels, std::int64_t{pair.picture.width()} * pair.picture.height());
        EXPECT_EQ(a.fitted.pixels, b.fitted.pixels);
        EXPECT_EQ(hashes_of(a).p, hashes_of(b).p);
        EXPECT_EQ(hashes_of(a).d, hashes_of(b).d);
    }
}

}  // namespace
}  // namespace sorvane::imaging
