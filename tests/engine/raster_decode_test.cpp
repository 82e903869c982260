// PNG, WebP, TIFF and BMP: the variants of each format that cameras, phones
// and editors write, damaged files, and the reasons given when a file cannot
// be read.
#include "file_helpers.h"
#include "picture_support.h"
#include "reading/decode/image_decode.h"
#include "stages.h"
#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <QPainter>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace sorvane::imaging {
namespace {

struct Hashes {
    std::uint64_t p = 0;
    std::uint64_t d = 0;
};

Hashes hashes_of(const QString& path) {
    const ReducedPicture picture = read_reduced_picture(path);
    return {phash(picture.fitted), dhash(picture.fitted)};
}

// ImageMagick's converter, a build and test dependency on Linux: there its
// absence fails the tests. It is not looked for on Windows (whose own
// convert.exe converts disks): there the variants that it writes elsewhere
// are written through the libraries themselves (below).
QString converter() {
#ifdef Q_OS_WIN
    return {};
#else
    QString program = QStandardPaths::findExecutable(QStringLiteral("convert-im6.q16"));
    if (program.isEmpty()) program = QStandardPaths::findExecutable(QStringLiteral("convert"));
    return program;
#endif
}
bool converter_left_out() {
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

// How write_tiff lays out its pages: RGB, or CMYK inks as ImageMagick makes
// them from RGB, in 8 or 16 bits a sample, in strips or square tiles, the
// samples of a pixel together or each in a plane of its own.
struct TiffVariant {
    bool cmyk = false;
    int bits = 8;
    std::uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    bool planes = false;
    int tile = 0;
};

// The ink `s` (cyan, magenta, yellow, black) of an RGB pixel, in [0, 1]:
// black takes what the three colours share.
double ink(const uchar* rgb, int s) {
    const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
    const double k = 1.0 - std::max({r, g, b});
    if (s == 3) return k;
    if (k >= 1.0) return 0.0;
    return (1.0 - (s == 0 ? r : s == 1 ? g : b) - k) / (1.0 - k);
}

// `pages` written through libtiff at `path`, one directory each, in
// `variant`; false when libtiff fails.
bool write_tiff(const QString& path, const std::vector<QImage>& pages, const TiffVariant& variant) {
#ifdef Q_OS_WIN
    TIFF* opened = TIFFOpenW(reinterpret_cast<const wchar_t*>(path.utf16()), "w");
#else
    TIFF* opened = TIFFOpen(QFile::encodeName(path).constData(), "w");
#endif
    if (!opened) return false;
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(opened, TIFFClose);
    const int samples = variant.cmyk ? 4 : 3;
    const int bytes = variant.bits / 8;
    for (std::size_t page = 0; page < pages.size(); ++page) {
        const QImage rgb = pages[page].convertToFormat(QImage::Format_RGB888);
        const int width = rgb.width(), height = rgb.height();
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, variant.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                     variant.cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG,
                     variant.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, variant.compression);
        if (variant.compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
        if (pages.size() > 1) {
            TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<int>(page),
                         static_cast<int>(pages.size()));
        }
        // The sample `s` of the pixel at (x, y); nothing outside the picture.
        const auto sample = [&](int x, int y, int s) -> unsigned {
            if (x >= width || y >= height) return 0;
            const uchar* pixel = rgb.constScanLine(y) + 3 * x;
            const unsigned value =
                variant.cmyk ? static_cast<unsigned>(std::lround(ink(pixel, s) * 255)) : pixel[s];
            return bytes == 2 ? value * 257 : value;
        };
        // Fills `out` with the samples of plane `plane` (every sample when
        // they are together) of the block at (x0, y0) of `w` x `h` pixels.
        const auto block = [&](std::vector<uchar>& out, int x0, int y0, int w, int h, int plane) {
            const int per_pixel = variant.planes ? 1 : samples;
            out.assign(static_cast<std::size_t>(w) * h * per_pixel * bytes, 0);
            std::size_t at = 0;
            for (int y = y0; y < y0 + h; ++y)
                for (int x = x0; x < x0 + w; ++x)
                    for (int s = 0; s < per_pixel; ++s, at += bytes) {
                        const unsigned value = sample(x, y, variant.planes ? plane : s);
                        if (bytes == 2) {
                            const auto wide = static_cast<std::uint16_t>(value);
                            std::memcpy(out.data() + at, &wide, 2);
                        } else {
                            out[at] = static_cast<uchar>(value);
                        }
                    }
        };
        std::vector<uchar> buffer;
        const int planes = variant.planes ? samples : 1;
        if (variant.tile > 0) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, variant.tile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, variant.tile);
            for (int plane = 0; plane < planes; ++plane)
                for (int y = 0; y < height; y += variant.tile)
                    for (int x = 0; x < width; x += variant.tile) {
                        block(buffer, x, y, variant.tile, variant.tile, plane);
                        if (TIFFWriteTile(t, buffer.data(), x, y, 0,
                                          static_cast<std::uint16_t>(plane)) < 0)
                            return false;
                    }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
                         variant.compression == COMPRESSION_JPEG ? 16 : TIFFDefaultStripSize(t, 0));
            for (int plane = 0; plane < planes; ++plane)
                for (int y = 0; y < height; ++y) {
                    block(buffer, 0, y, width, 1, plane);
                    if (TIFFWriteScanline(t, buffer.data(), static_cast<std::uint32_t>(y),
                                          static_cast<std::uint16_t>(plane)) < 0)
                        return false;
                }
        }
        if (!TIFFWriteDirectory(t)) return false;
    }
    return true;
}

// A 24-bit BMP of `image` whose header is the fifth version's (124 bytes), as
// ImageMagick writes one.
QByteArray bmp_with_v5_header(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const int width = rgb.width(), height = rgb.height();
    const int row = (width * 3 + 3) / 4 * 4;
    QByteArray out;
    const auto put = [&out](quint32 value, int size) {
        for (int i = 0; i < size; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    const quint32 pixels_at = 14 + 124;
    out.append("BM");
    put(pixels_at + static_cast<quint32>(row) * static_cast<quint32>(height), 4);
    put(0, 4);
    put(pixels_at, 4);
    put(124, 4);
    put(static_cast<quint32>(width), 4);
    put(static_cast<quint32>(height), 4);  // rows from the bottom up
    put(1, 2);
    put(24, 2);
    put(0, 4);  // BI_RGB
    put(static_cast<quint32>(row) * static_cast<quint32>(height), 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    for (int i = 0; i < 4; ++i) put(0, 4);  // no masks: BI_RGB
    put(0x73524742, 4);                     // 'sRGB'
    out.append(QByteArray(36 + 12, '\0'));  // endpoints, gamma
    put(4, 4);                              // LCS_GM_IMAGES
    put(0, 4);
    put(0, 4);
    put(0, 4);
    for (int y = height - 1; y >= 0; --y) {
        const uchar* line = rgb.constScanLine(y);
        QByteArray bgr(row, '\0');
        for (int x = 0; x < width; ++x) {
            bgr[3 * x] = static_cast<char>(line[3 * x + 2]);
            bgr[3 * x + 1] = static_cast<char>(line[3 * x + 1]);
            bgr[3 * x + 2] = static_cast<char>(line[3 * x]);
        }
        out.append(bgr);
    }
    return out;
}

bool write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs the converter: `arguments` end with the output file.
bool convert(const QStringList& arguments) {
    const QString program = converter();
    if (program.isEmpty()) return false;
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

std::string message_of(const QString& path) {
    try {
        read_reduced_picture(path);
    } catch (const DecodeError& e) {
        return e.what();
    }
    return "(read)";
}

// The variants of each format hash like the plain 8-bit RGB PNG of the same
// photo: exactly where the pixels are the same, within a few bits where the
// variant changes them (a palette, CMYK inks, lossy coding).
TEST(RasterFormats, EveryVariantOfOnePhotoHashesAlike) {
    test::Sandbox box;
    const QImage photo = test::photo_like_picture(1200, 900, 11);
    const QString reference = box.path("reference.png");
    ASSERT_TRUE(test::save_picture(photo, reference, "png"));
    const Hashes ref = hashes_of(reference);

    QImage translucent = photo.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < translucent.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(translucent.scanLine(y));
        for (int x = 0; x < translucent.width(); ++x) line[x] = (line[x] & 0xffffff) | 0x80000000;
    }
    const QImage grey_photo =
        photo.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_ARGB32);
    const auto png = [](const QImage& image, test::PngLayout layout) {
        return [image, layout](const QString& path) {
            return write_bytes(path, test::png_of(image, layout));
        };
    };
    const auto tiff = [&photo](TiffVariant variant) {
        return
            [&photo, variant](const QString& path) { return write_tiff(path, {photo}, variant); };
    };
    const auto webp = [&photo](int quality) {
        return [&photo, quality](const QString& path) {
            return test::save_picture(photo, path, "webp", quality);
        };
    };
    using Colour = test::PngLayout::Colour;
    struct Variant {
        const char* name;
        QImage image;  // saved by Qt when not null, else made by the converter
        const char* format;
        QStringList convert_options;  // between the reference and the output
        // Where there is no converter: the same variant through the libraries.
        std::function<bool(const QString& path)> without_converter;
        int max_p;  // pHash bits apart at most
        int max_d;  // dHash bits apart at most
    };
    const Variant variants[] = {
        {"16bit.png", photo.convertToFormat(QImage::Format_RGBA64), "png", {}, {}, 0, 0},
        {"alpha.png", translucent, "png", {}, {}, 0, 0},
        {"palette.png", photo.convertToFormat(QImage::Format_Indexed8), "png", {}, {}, 2, 6},
        {"interlaced.png",
         {},
         nullptr,
         {"-interlace", "PNG"},
         png(photo, {Colour::Rgb, 8, true}),
         1,
         2},
        {"grey_alpha.png",
         {},
         nullptr,
         {"-colorspace", "Gray", "-alpha", "set"},
         png(grey_photo, {Colour::GreyAlpha, 8, false}),
         4,
         8},
        {"interlaced16.png",
         {},
         nullptr,
         {"-depth", "16", "-interlace", "PNG"},
         png(photo, {Colour::Rgb, 16, true}),
         1,
         2},
        {"16bit.tiff", photo.convertToFormat(QImage::Format_RGBA64), "tiff", {}, {}, 0, 0},
        {"alpha.tiff", translucent, "tiff", {}, {}, 0, 0},
        {"lzw.tiff",
         {},
         nullptr,
         {"-compress", "LZW"},
         tiff({.compression = COMPRESSION_LZW}),
         0,
         0},
        {"tiled.tiff",
         {},
         nullptr,
         {"-define", "tiff:tile-geometry=128x128"},
         tiff({.tile = 128}),
         0,
         0},
        {"planes.tiff", {}, nullptr, {"-interlace", "Plane"}, tiff({.planes = true}), 0, 0},
        {"cmyk.tiff", {}, nullptr, {"-colorspace", "CMYK"}, tiff({.cmyk = true}), 2, 6},
        {"cmyk16.tiff",
         {},
         nullptr,
         {"-colorspace", "CMYK", "-depth", "16"},
         tiff({.cmyk = true, .bits = 16}),
         2,
         6},
        {"jpeg.tiff",
         {},
         nullptr,
         {"-compress", "JPEG", "-quality", "90"},
         tiff({.compression = COMPRESSION_JPEG}),
         2,
         6},
        {"palette.tiff", photo.convertToFormat(QImage::Format_Indexed8), "tiff", {}, {}, 2, 6},
        {"alpha.webp", translucent, "webp", {}, {}, 1, 4},
        {"lossless.webp", {}, nullptr, {"-define", "webp:lossless=true"}, webp(100), 1, 4},
        {"lossy.webp", {}, nullptr, {"-quality", "85"}, webp(85), 2, 6},
        {"24bit.bmp", photo, "bmp", {}, {}, 0, 0},
        {"bmp3.bmp",
         {},
         nullptr,
         {"-compress", "None"},
         [&photo](const QString& path) { return write_bytes(path, bmp_with_v5_header(photo)); },
         0,
         0},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const QString path = box.path(QString::fromLatin1(v.name));
        if (v.format) {
            ASSERT_TRUE(test::save_picture(v.image, path, v.format));
        } else if (converter_left_out()) {
            ASSERT_TRUE(v.without_converter(path));
        } else {
            ASSERT_TRUE(convert(QStringList{reference} + v.convert_options + QStringList{path}));
        }
        std::optional<Hashes> h;
        try {
            h = hashes_of(path);
        } catch (const DecodeError& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_LE(hash_distance(h->p, ref.p), v.max_p);
        EXPECT_LE(hash_distance(h->d, ref.d), v.max_d);
    }
}

// The first frame of an animation, the first page of a multi-page file.
// Where there is no converter, the animation and the pages are written
// through libwebp and libtiff.
TEST(RasterFormats, FirstFrameOrPageCounts) {
    test::Sandbox box;
    const QString first = box.path("first.png");
    const QString second = box.path("second.png");
    const QImage one_picture = test::photo_like_picture(640, 480, 1);
    const QImage other_picture = test::photo_like_picture(640, 480, 2);
    ASSERT_TRUE(test::save_picture(one_picture, first, "png"));
    ASSERT_TRUE(test::save_picture(other_picture, second, "png"));
    const Hashes one = hashes_of(first);
    for (const char* name : {"anim.webp", "pages.tiff"}) {
        SCOPED_TRACE(name);
        const QString path = box.path(QString::fromLatin1(name));
        const bool webp = QByteArray(name).endsWith(".webp");
        if (converter_left_out()) {
            ASSERT_TRUE(webp ? write_bytes(path, test::animated_webp(QSize(640, 480), one_picture,
                                                                     QPoint(0, 0), other_picture))
                             : write_tiff(path, {one_picture, other_picture}, {}));
        } else {
            QStringList arguments{first, second};
            if (webp) arguments += {"-define", "webp:lossless=true"};
            ASSERT_TRUE(convert(arguments + QStringList{path}));
        }
        const Hashes h = hashes_of(path);
        EXPECT_LE(hash_distance(h.p, one.p), 1);
    }
}

// An animation whose first frame is smaller than its canvas: libwebp's own
// animation decoder composes it on the (transparent) canvas, on every system,
// and the second frame never counts.
TEST(RasterFormats, AnAnimationsSmallerFirstFrameIsComposedOnItsCanvas) {
    test::Sandbox box;
    const QImage first = test::photo_like_picture(320, 240, 1);
    const QImage second = test::photo_like_picture(640, 480, 2);
    QImage canvas(640, 480, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter(&canvas).drawImage(QPoint(160, 120), first);
    const QString composed = box.path("composed.png");
    ASSERT_TRUE(test::save_picture(canvas, composed, "png"));
    const QByteArray anim = test::animated_webp(QSize(640, 480), first, QPoint(160, 120), second);
    ASSERT_FALSE(anim.isEmpty());

    const Hashes h = hashes_of(box.write_file("anim.webp", anim));
    const Hashes want = hashes_of(composed);
    EXPECT_EQ(h.p, want.p);
    EXPECT_EQ(h.d, want.d);
    EXPECT_GT(hash_distance(h.p, hashes_of([&] {
                                     const QString path = box.path("second.png");
                                     EXPECT_TRUE(test::save_picture(second, path, "png"));
                                     return path;
                                 }())
                                     .p),
              10);
}

// A file cut short or with bytes changed is never hashed from pixels the
// decoder did not write: cut files are errors, and a changed file is either
// an error or read the same way every time.
TEST(RasterFormats, DamagedFilesAreErrorsNeverGuesses) {
    test::Sandbox box;
    const QImage photo = test::photo_like_picture(640, 480, 4);
    struct Format {
        const char* name;
        QByteArray bytes;
    };
    QImage translucent = photo.convertToFormat(QImage::Format_ARGB32);
    translucent.setPixel(0, 0, 0x10203040);
    const Format formats[] = {
        {"png", test::encode_picture(photo, "png")},
        {"alpha.png", test::encode_picture(translucent, "png")},
        {"webp", test::encode_picture(photo, "webp", 80)},
        {"lossless.webp", test::encode_picture(photo, "webp", 100)},
        {"alpha.webp", test::encode_picture(translucent, "webp", 80)},
        {"tiff", test::encode_picture(photo, "tiff")},
        {"bmp", test::encode_picture(photo, "bmp")},
        {"palette.bmp",
         test::encode_picture(photo.convertToFormat(QImage::Format_Indexed8), "bmp")},
    };
    for (const Format& f : formats) {
        ASSERT_FALSE(f.bytes.isEmpty()) << "no " << f.name << " written";
        const qsizetype n = f.bytes.size();
        for (const qsizetype keep : {qsizetype{40}, n / 4, n / 2, n * 3 / 4, n - 16, n - 1}) {
            const QString name = QStringLiteral("cut_%1_%2").arg(keep).arg(f.name);
            const std::string message = message_of(box.write_file(name, f.bytes.left(keep)));
            EXPECT_NE(message, "(read)") << name.toStdString();
            EXPECT_NE(message, "") << name.toStdString();
        }
        for (const qsizetype at : {n / 3, n / 2, n - 200}) {
            QByteArray changed = f.bytes;
            changed[at] = static_cast<char>(changed[at] ^ 0x5a);
            const QString path =
                box.write_file(QStringLiteral("flipped_%1_%2").arg(at).arg(f.name), changed);
            const std::string first = message_of(path);
            if (first != "(read)") continue;
            const Hashes a = hashes_of(path);
            const Hashes b = hashes_of(path);
            EXPECT_EQ(a.p, b.p) << path.toStdString();
            EXPECT_EQ(a.d, b.d) << path.toStdString();
        }
    }
}

// A palette picture is read as the colours its indices stand for: the same
// grey as the same picture stored in 24-bit colour, with a full palette, a
// short one (indices past its end included), and a transparent entry.
TEST(RasterFormats, PalettePicturesReadAsTheirColours) {
    test::Sandbox box;
    const QImage photo = test::photo_like_picture(320, 240, 5);
    QImage full = photo.convertToFormat(QImage::Format_Indexed8);
    QImage short_palette = photo.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    short_palette.setColorCount(12);  // indices 12 and up stand past the palette's end
    QImage transparent = full;
    transparent.setColor(3, qRgba(200, 40, 90, 0));
    struct Case {
        const char* name;
        QImage indexed;
        const char* format;
    };
    const Case cases[] = {{"palette.bmp", full, "bmp"},
                          {"short_palette.bmp", short_palette, "bmp"},
                          {"transparent.xpm", transparent, "xpm"}};
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        const QByteArray indexed = test::encode_picture(c.indexed, c.format);
        ASSERT_FALSE(indexed.isEmpty()) << c.name;
        const QImage decoded = QImage::fromData(indexed, c.format);
        ASSERT_EQ(decoded.format(), QImage::Format_Indexed8) << c.name;
        const QString colour_path = box.write_file(
            name + QStringLiteral(".bmp"),
            test::encode_picture(decoded.convertToFormat(QImage::Format_RGB32), "bmp"));
        const ReducedPicture a = read_reduced_picture(box.write_file(name, indexed));
        const ReducedPicture b = read_reduced_picture(colour_path);
        EXPECT_EQ(a.fitted.pixels, b.fitted.pixels) << c.name;
        EXPECT_EQ(a.pixels, 320 * 240) << c.name;
    }
}

// What the file system says of a missing file.
std::string no_such_file() {
#ifdef Q_OS_WIN
    return qt_error_string(ERROR_FILE_NOT_FOUND).toStdString();
#else
    return "No such file or directory";
#endif
}

// The error tells the cause: the file system's own words for a file that is
// missing or may not be read (locked by its permissions, or on Windows held
// by another program), "empty file" for an empty one.
TEST(RasterFormats, ErrorsNameTheRealCause) {
    test::Sandbox box;
    const QByteArray png = test::encode_picture(test::photo_like_picture(64, 48, 1), "png");
    for (const char* ext : {"png", "webp", "tiff", "bmp"}) {
        SCOPED_TRACE(ext);
        const QString empty = box.write_file(QStringLiteral("empty.%1").arg(ext));
        EXPECT_EQ(message_of(empty), "empty file");
        EXPECT_EQ(message_of(box.path(QStringLiteral("missing.%1").arg(ext))), no_such_file());
    }

    const QString locked = box.write_file("locked.png", png);
#ifdef Q_OS_WIN
    // Held by another program that shares it with no one.
    const test::HeldWithoutSharing held(locked);
    ASSERT_TRUE(held.held());
    EXPECT_EQ(message_of(locked), qt_error_string(ERROR_SHARING_VIOLATION).toStdString());
#else
    // Permission bits do not stop root: the file is read by a child process
    // that has given up its privileges.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::Permissions()));
    ASSERT_TRUE(QFile::setPermissions(
        box.root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther));
    const std::optional<std::string> message = test::picture_error_as_unprivileged_user(locked);
    QFile::setPermissions(box.root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner);
    if (!message) GTEST_SKIP() << "cannot drop privileges here (root without setuid)";
    EXPECT_EQ(*message, "Permission denied");
#endif
}

}  // namespace
}  // namespace sorvane::imaging
