// make_test_data: writes the kept test pictures (tests/data/pictures/: small
// intact and damaged pictures of every format the engine reads, and the HEIC
// pictures the HEIC tests read) and the table of what every build must read
// from them and from the fuzz targets' kept inputs
// (tests/data/expected_fingerprints.tsv).
//
//   make_test_data                writes the pictures afresh, then the table
//   make_test_data --table-only   writes the table of the files kept now
//
// into the tests' folder of the sources it was built from. Run by hand on
// Linux, where libheif has an HEVC encoder (the Windows build cannot write
// HEIC). The table is what this build reads; engine_tests (KeptPictures)
// checks every build against it, so a decoder whose answer changes on
// purpose needs the table written again (--table-only), and so does a new
// fuzz input. The writers give the same bytes at every run.
#include "alpha_pictures.h"
#include "kept_pictures.h"
#include "picture_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace sorvane;
using test::photo_like_picture;

// What the HEIC pictures are written at: small files, whose hashes still lie
// within a bit or two of the same picture's in a lossless format.
constexpr int HEIC_QUALITY = 30;

// The beginnings of the reasons the engine gives in its own words; any
// other reason is a library's, whose words may change with its revision.
constexpr const char* OUR_REASONS[] = {
    "empty file",
    "file too large to be a picture",
    "the file changed while it was read",
    "invalid picture size",
    "picture too large:",
    "header claims ",
    "picture is ",
    "out of memory",
    "not a WebP file",
    "not a TIFF file",
    "not a BMP file",
    "not a HEIF file",
    "not a PNG file",
    "not a JPEG file",
    "file ends early",
    "run-length coded BMP without its data size",
    "damaged BMP header",
    "damaged WebP",
    "WebP animation without frames",
    "WebP decoding",
    "invalid parameter",
    "unsupported WebP feature",
    "libwebp version mismatch",
    "inconsistent TIFF",
    "damaged TIFF data",
    "not a readable TIFF file",
    "TIFF file without a picture size",
    "TIFF compression ",
    "the parameter sets give the sizes",
    "HEIF images derived as",
    "damaged HEIF boxes",
    "alpha plane unlike the picture",
    "the alpha image has",
    "unsupported bit depth",
    "no picture data",
    "damaged raw header",
    "raw data ends early",
    "corrupt raw data",
};

bool is_our_reason(const std::string& reason) {
    return std::any_of(std::begin(OUR_REASONS), std::end(OUR_REASONS), [&](const char* ours) {
        return std::string_view(reason).substr(0, std::strlen(ours)) == ours;
    });
}

// A photo-like picture without its sensor grain: a scene drawn small and
// enlarged smoothly, which lossy writers keep in a few kilobytes.
QImage smooth_picture(int width, int height, int seed) {
    return photo_like_picture(width / 8, height / 8, seed)
        .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QByteArray qt_written(const QImage& image, const char* format, int quality = -1,
                      bool progressive = false) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image)) return {};
    return bytes;
}

QByteArray le16(std::uint32_t v) {
    QByteArray b(2, '\0');
    qToLittleEndian(static_cast<std::uint16_t>(v), b.data());
    return b;
}
QByteArray le32(std::uint32_t v) {
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Three bytes, in this order.
QByteArray rgb_bytes(int first, int second, int third) {
    const char b[3] = {char(first), char(second), char(third)};
    return QByteArray(b, 3);
}

// `bytes` with `length` bytes from `at` inverted.
QByteArray flipped(QByteArray bytes, qsizetype at, qsizetype length = 16) {
    for (qsizetype i = at; i < at + length && i < bytes.size(); ++i) bytes[i] = char(~bytes[i]);
    return bytes;
}

QByteArray first_part(const QByteArray& bytes, int numerator, int denominator) {
    return bytes.left(bytes.size() * numerator / denominator);
}

// --- GIF, written here: Qt has no GIF writer ---------------------------------

// Appends LZW codes of 9 bits for 8-bit indices, with a clear code often
// enough that the code size never grows (every decoder reads that).
QByteArray gif_image_data(const std::vector<std::uint8_t>& indices) {
    QByteArray blocks;
    QByteArray packed;
    std::uint32_t bits = 0;
    int count = 0;
    const auto put = [&](std::uint32_t code) {
        bits |= code << count;
        count += 9;
        while (count >= 8) {
            packed += char(bits & 0xff);
            bits >>= 8;
            count -= 8;
        }
    };
    put(256);
    int since_clear = 0;
    for (const std::uint8_t index : indices) {
        if (since_clear == 254) {
            put(256);
            since_clear = 0;
        }
        put(index);
        ++since_clear;
    }
    put(257);
    if (count > 0) packed += char(bits & 0xff);
    blocks += char(8);  // the minimum code size
    for (qsizetype at = 0; at < packed.size(); at += 255) {
        const QByteArray block = packed.mid(at, 255);
        blocks += char(block.size()) + block;
    }
    blocks += char(0);
    return blocks;
}

// A GIF of `frames` (each of the first's size), on one palette made from the
// first frame; with `transparent`, palette entry 255 is transparent and the
// pixels whose alpha is 0 use it.
QByteArray gif_of(const std::vector<QImage>& frames, bool transparent) {
    const QImage first = frames.front();
    QImage palette_source = first.convertToFormat(QImage::Format_RGB32);
    const QImage indexed = palette_source.convertToFormat(QImage::Format_Indexed8,
                                                          Qt::ThresholdDither | Qt::AvoidDither);
    QList<QRgb> colours = indexed.colorTable();
    colours.resize(256, qRgb(0, 0, 0));
    QByteArray out = "GIF89a" + le16(std::uint32_t(first.width())) +
                     le16(std::uint32_t(first.height())) + char(0xf7) + char(0) + char(0);
    for (const QRgb c : colours) out += rgb_bytes(qRed(c), qGreen(c), qBlue(c));
    if (frames.size() > 1)  // loop forever
        out += QByteArray::fromHex("21ff0b4e45545343415045322e300301000000");
    for (const QImage& frame : frames) {
        const QImage opaque = frame.convertToFormat(QImage::Format_RGB32);
        const QImage mapped = opaque.convertToFormat(QImage::Format_Indexed8, indexed.colorTable(),
                                                     Qt::ThresholdDither | Qt::AvoidDither);
        std::vector<std::uint8_t> pixels;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                pixels.push_back(transparent && qAlpha(frame.pixel(x, y)) == 0
                                     ? 255
                                     : std::min<std::uint8_t>(mapped.scanLine(y)[x], 254));
        // Graphic control: a tenth of a second, entry 255 transparent if asked.
        out += QByteArray::fromHex("21f904") + char(transparent ? 0x01 : 0x00) + le16(10) +
               char(0xff) + char(0);
        out += char(0x2c) + le16(0) + le16(0) + le16(std::uint32_t(frame.width())) +
               le16(std::uint32_t(frame.height())) + char(0);
        out += gif_image_data(pixels);
    }
    return out + char(0x3b);
}

// --- TIFF, through libtiff ---------------------------------------------------

struct TiffShape {
    enum class Colour { Rgb, Rgba, Grey, Cmyk, Palette, Bilevel };
    Colour colour = Colour::Rgb;
    int bits = 8;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t predictor = 1;
    bool separate = false;  // one plane a sample
    int tile = 0;           // the side of square tiles, or 0 for strips
    int rows_per_strip = 16;
};

// The samples of one row of `image` as `shape` stores them (contiguous).
std::vector<std::uint8_t> tiff_row(const QImage& image, int y, const TiffShape& shape) {
    using C = TiffShape::Colour;
    std::vector<std::uint8_t> out;
    const int width = image.width();
    const auto push16 = [&](std::uint16_t v) {
        out.push_back(std::uint8_t(v & 0xff));  // the file is little-endian, as this host
        out.push_back(std::uint8_t(v >> 8));
    };
    if (shape.colour == C::Bilevel) {
        out.assign(static_cast<std::size_t>((width + 7) / 8), 0);
        for (int x = 0; x < width; ++x)
            if (qGray(image.pixel(x, y)) < 128) out[std::size_t(x / 8)] |= 0x80 >> (x % 8);
        return out;  // white is zero: a set bit is black
    }
    if (shape.colour == C::Palette) {
        const uchar* line = image.constScanLine(y);
        out.assign(line, line + width);
        return out;
    }
    for (int x = 0; x < width; ++x) {
        const QRgb c = image.pixel(x, y);
        const QRgba64 deep = image.pixelColor(x, y).rgba64();
        switch (shape.colour) {
            case C::Grey:
                if (shape.bits == 16)
                    push16(std::uint16_t(qGray(c) * 257 + (deep.red() & 0xff)));
                else
                    out.push_back(std::uint8_t(qGray(c)));
                break;
            case C::Rgb:
            case C::Rgba:
                if (shape.bits == 16) {
                    push16(deep.red());
                    push16(deep.green());
                    push16(deep.blue());
                    if (shape.colour == C::Rgba) push16(deep.alpha());
                } else {
                    out.push_back(std::uint8_t(qRed(c)));
                    out.push_back(std::uint8_t(qGreen(c)));
                    out.push_back(std::uint8_t(qBlue(c)));
                    if (shape.colour == C::Rgba) out.push_back(std::uint8_t(qAlpha(c)));
                }
                break;
            case C::Cmyk: {
                const int cyan = 255 - qRed(c), magenta = 255 - qGreen(c), yellow = 255 - qBlue(c);
                const int black = std::min({cyan, magenta, yellow});
                out.push_back(std::uint8_t(cyan - black));
                out.push_back(std::uint8_t(magenta - black));
                out.push_back(std::uint8_t(yellow - black));
                out.push_back(std::uint8_t(black));
                break;
            }
            default:
                break;
        }
    }
    return out;
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// `source` as a TIFF laid out by `shape`; empty when this libtiff has not the
// compression or fails.
QByteArray tiff_file(const QImage& source, const TiffShape& shape) {
    using C = TiffShape::Colour;
    if (!TIFFIsCODECConfigured(shape.compression)) return {};
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("picture.tiff"));
    {
        TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "wl");
        if (!t) return {};
        const std::unique_ptr<TIFF, void (*)(TIFF*)> closer(t, TIFFClose);
        QImage image = source;
        if (shape.colour == C::Palette)
            image = source.convertToFormat(QImage::Format_Indexed8,
                                           Qt::ThresholdDither | Qt::AvoidDither);
        else if (shape.bits == 16)
            image = source.convertToFormat(QImage::Format_RGBA64);
        const int samples = shape.colour == C::Rgb    ? 3
                            : shape.colour == C::Rgba ? 4
                            : shape.colour == C::Cmyk ? 4
                                                      : 1;
        const auto width = std::uint32_t(image.width());
        const auto height = std::uint32_t(image.height());
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(samples));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE,
                     std::uint16_t(shape.colour == C::Bilevel ? 1 : shape.bits));
        TIFFSetField(t, TIFFTAG_COMPRESSION, shape.compression);
        if (shape.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, shape.predictor);
        if (shape.compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGQUALITY, 75);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG,
                     shape.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        std::vector<std::uint16_t> map(3 * 256, 0);
        switch (shape.colour) {
            case C::Rgb:
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
                break;
            case C::Rgba: {
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
                const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
                TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
                break;
            }
            case C::Grey:
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
                break;
            case C::Cmyk:
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
                TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
                break;
            case C::Palette: {
                const QList<QRgb> colours = image.colorTable();
                for (qsizetype i = 0; i < colours.size() && i < 256; ++i) {
                    const auto at = std::size_t(i);
                    map[at] = std::uint16_t(qRed(colours[i]) * 257);
                    map[256 + at] = std::uint16_t(qGreen(colours[i]) * 257);
                    map[512 + at] = std::uint16_t(qBlue(colours[i]) * 257);
                }
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
                TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
                break;
            }
            case C::Bilevel:
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
                break;
        }
        const auto bytes_per_sample = std::size_t(shape.bits / 8);
        if (shape.tile > 0) {
            const auto side = std::uint32_t(shape.tile);
            TIFFSetField(t, TIFFTAG_TILEWIDTH, side);
            TIFFSetField(t, TIFFTAG_TILELENGTH, side);
            const std::size_t pixel = std::size_t(samples) * bytes_per_sample;
            std::vector<std::uint8_t> tile(std::size_t(side) * side * pixel);
            for (std::uint32_t top = 0; top < height; top += side)
                for (std::uint32_t left = 0; left < width; left += side) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (std::uint32_t r = 0; r < side && top + r < height; ++r) {
                        const std::vector<std::uint8_t> row = tiff_row(image, int(top + r), shape);
                        const std::size_t columns = std::min(side, width - left);
                        std::copy_n(row.begin() + std::ptrdiff_t(left * pixel), columns * pixel,
                                    tile.begin() + std::ptrdiff_t(r * side * pixel));
                    }
                    if (TIFFWriteTile(t, tile.data(), left, top, 0, 0) < 0) return {};
                }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(shape.rows_per_strip));
            // Separate planes are written one whole plane after another.
            const int planes = shape.separate ? samples : 1;
            const std::size_t pixel = std::size_t(samples) * bytes_per_sample;
            for (int s = 0; s < planes; ++s)
                for (std::uint32_t y = 0; y < height; ++y) {
                    std::vector<std::uint8_t> row = tiff_row(image, int(y), shape);
                    if (shape.separate) {
                        std::vector<std::uint8_t> plane(width * bytes_per_sample);
                        for (std::uint32_t x = 0; x < width; ++x)
                            std::copy_n(
                                row.begin() +
                                    std::ptrdiff_t(x * pixel + std::size_t(s) * bytes_per_sample),
                                bytes_per_sample,
                                plane.begin() + std::ptrdiff_t(x * bytes_per_sample));
                        row = plane;
                    }
                    if (TIFFWriteScanline(t, row.data(), y, std::uint16_t(s)) != 1) return {};
                }
        }
    }
    return read_file(path);
}

// `tiff` (little-endian, as tiff_file writes it) with the stated byte count
// of its first strip or tile made `fewer` bytes smaller, the bytes left
// where they are; empty when the file has no such count.
QByteArray first_segment_shortened(QByteArray tiff, std::uint32_t fewer) {
    const auto u16 = [&](qsizetype at) {
        return qFromLittleEndian<std::uint16_t>(tiff.constData() + at);
    };
    const auto u32 = [&](qsizetype at) {
        return qFromLittleEndian<std::uint32_t>(tiff.constData() + at);
    };
    if (tiff.size() < 8) return {};
    const qsizetype directory = u32(4);
    if (directory + 2 > tiff.size()) return {};
    const int entries = u16(directory);
    for (int i = 0; i < entries; ++i) {
        const qsizetype entry = directory + 2 + qsizetype{i} * 12;
        if (entry + 12 > tiff.size()) return {};
        const std::uint16_t tag = u16(entry), type = u16(entry + 2);
        if (tag != TIFFTAG_STRIPBYTECOUNTS && tag != TIFFTAG_TILEBYTECOUNTS) continue;
        const std::uint32_t count = u32(entry + 4);
        const qsizetype size = type == TIFF_SHORT ? 2 : type == TIFF_LONG ? 4 : 0;
        if (size == 0 || count == 0) return {};
        const qsizetype at = count * size <= 4 ? entry + 8 : qsizetype{u32(entry + 8)};
        if (at + size > tiff.size()) return {};
        const std::uint32_t stated = size == 2 ? u16(at) : u32(at);
        if (stated <= fewer) return {};
        if (size == 2)
            qToLittleEndian(std::uint16_t(stated - fewer), tiff.data() + at);
        else
            qToLittleEndian(stated - fewer, tiff.data() + at);
        return tiff;
    }
    return {};
}

// `tiff` (one picture in strips, contiguous, as tiff_file writes it) laid
// out again with its directory first and its strips after it, as scanners
// and cameras write theirs: cut short, such a file keeps its directory and
// loses strip data.
QByteArray directory_first(const QByteArray& tiff) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("in.tiff"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(tiff) != tiff.size()) return {};
    }
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!t) return {};
    const std::unique_ptr<TIFF, void (*)(TIFF*)> closer(t, TIFFClose);
    std::uint32_t width = 0, height = 0, rows = 0;
    std::uint16_t bits = 0, samples = 0, compression = 0, photometric = 0, predictor = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows);
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &predictor);
    if (TIFFIsTiled(t) || samples > 4) return {};
    std::vector<QByteArray> strips;
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        const tmsize_t size = TIFFRawStripSize(t, s);
        QByteArray strip(static_cast<qsizetype>(size), '\0');
        if (size < 0 || TIFFReadRawStrip(t, s, strip.data(), size) != size) return {};
        strips.push_back(strip);
    }
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        QByteArray values;  // little-endian, whole
    };
    const auto shorts = [](std::initializer_list<std::uint32_t> v) {
        QByteArray b;
        for (const std::uint32_t x : v) b += le16(x);
        return b;
    };
    std::vector<Entry> entries = {
        {256, 4, 1, le32(width)},
        {257, 4, 1, le32(height)},
        {258, 3, samples, QByteArray()},
        {259, 3, 1, shorts({compression})},
        {262, 3, 1, shorts({photometric})},
        {273, 4, std::uint32_t(strips.size()), QByteArray()},
        {277, 3, 1, shorts({samples})},
        {278, 4, 1, le32(rows)},
        {279, 4, std::uint32_t(strips.size()), QByteArray()},
        {284, 3, 1, shorts({1})},
    };
    for (int s = 0; s < samples; ++s) entries[2].values += le16(bits);
    if (predictor != 1) entries.push_back({317, 3, 1, shorts({predictor})});
    if (samples == 4 && photometric == PHOTOMETRIC_RGB)
        entries.push_back({338, 3, 1, shorts({EXTRASAMPLE_UNASSALPHA})});
    // Directory, then the values that do not fit in an entry, then the strips.
    const auto directory_size = std::uint32_t(2 + entries.size() * 12 + 4);
    std::uint32_t outside = 8 + directory_size;
    const std::uint32_t outside_values = (samples > 2 ? samples * 2u : 0u) +
                                         (strips.size() > 1 ? std::uint32_t(strips.size()) * 8 : 0);
    std::uint32_t at = outside + outside_values;
    QByteArray offsets, counts;
    for (const QByteArray& strip : strips) {
        offsets += le32(at);
        counts += le32(std::uint32_t(strip.size()));
        at += std::uint32_t(strip.size());
    }
    entries[5].values = offsets;
    entries[8].values = counts;
    QByteArray directory = le16(std::uint32_t(entries.size()));
    QByteArray values;
    for (const Entry& e : entries) {
        directory += le16(e.tag) + le16(e.type) + le32(e.count);
        if (e.values.size() <= 4) {
            directory += e.values + QByteArray(4 - e.values.size(), '\0');
        } else {
            directory += le32(outside + std::uint32_t(values.size()));
            values += e.values;
        }
    }
    directory += le32(0);
    QByteArray out = QByteArray("II*\0", 4) + le32(8) + directory + values;
    for (const QByteArray& strip : strips) out += strip;
    return out;
}

// --- WebP, BMP, TGA, WBMP -----------------------------------------------------

// A Truevision TGA (uncompressed, 24-bit, top row first): a format only some
// systems' Qt reads.
QByteArray tga_of(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    QByteArray out = QByteArray::fromHex("000002000000000000000000") +
                     le16(std::uint32_t(image.width())) + le16(std::uint32_t(image.height())) +
                     char(24) + char(0x20);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            out += rgb_bytes(qBlue(c), qGreen(c), qRed(c));
        }
    // The footer of TGA 2.0, without which Qt's reader takes no file.
    return out + QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.", 18);
}

// A wireless bitmap (WBMP: one bit a pixel), another format of some systems'
// Qt only.
QByteArray wbmp_of(const QImage& source) {
    QByteArray out = QByteArray(2, '\0') + char(source.width()) + char(source.height());
    for (int y = 0; y < source.height(); ++y) {
        QByteArray row((source.width() + 7) / 8, '\0');
        for (int x = 0; x < source.width(); ++x)
            if (qGray(source.pixel(x, y)) >= 128) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        out += row;
    }
    return out;
}

// `heic` with the image size box that states from_w x from_h rewritten.
QByteArray with_ispe(QByteArray heic, int from_w, int from_h, int to_w, int to_h) {
    const auto be32 = [](int v) {
        QByteArray b(4, '\0');
        qToBigEndian(static_cast<std::uint32_t>(v), b.data());
        return b;
    };
    return heic.replace("ispe" + QByteArray(4, '\0') + be32(from_w) + be32(from_h),
                        "ispe" + QByteArray(4, '\0') + be32(to_w) + be32(to_h));
}

std::uint64_t be_at(const QByteArray& b, qsizetype at, int size) {
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
    return v;
}
void put_be(QByteArray& b, qsizetype at, int size, std::uint64_t v) {
    for (int i = size - 1; i >= 0; --i, v >>= 8) b[at + i] = char(v & 0xff);
}

// `heic` (one image, as heic_of writes it without a thumbnail) with its
// coded picture, one length-prefixed unit in the item's one extent, cut to
// `keep` of its bytes, and its length and the extent's length told so: a
// file whose boxes are whole and whose coded data end early.
QByteArray with_coded_data_cut(QByteArray heic, double keep) {
    const qsizetype iloc = heic.indexOf("iloc") - 4;
    if (iloc < 0) return {};
    qsizetype at = iloc + 8;
    const int version = static_cast<std::uint8_t>(heic[at]);
    at += 4;
    const int offset_size = static_cast<std::uint8_t>(heic[at]) >> 4;
    const int length_size = static_cast<std::uint8_t>(heic[at]) & 15;
    const int base_size = static_cast<std::uint8_t>(heic[at + 1]) >> 4;
    const int index_size = version > 0 ? static_cast<std::uint8_t>(heic[at + 1]) & 15 : 0;
    at += 2;
    const int id_size = version < 2 ? 2 : 4;
    const std::uint64_t items = be_at(heic, at, id_size);
    at += id_size;
    for (std::uint64_t item = 0; item < items; ++item) {
        const std::uint64_t id = be_at(heic, at, id_size);
        at += id_size + (version > 0 ? 2 : 0) + 2;
        const std::uint64_t base = be_at(heic, at, base_size);
        at += base_size;
        const std::uint64_t extents = be_at(heic, at, 2);
        at += 2;
        for (std::uint64_t e = 0; e < extents; ++e) {
            at += index_size;
            const auto offset = qsizetype(base + be_at(heic, at, offset_size));
            const qsizetype length_at = at + offset_size;
            const auto length = qsizetype(be_at(heic, length_at, length_size));
            at = length_at + length_size;
            if (id != 1 || extents != 1) continue;
            const auto unit = qsizetype(be_at(heic, offset, 4));
            if (unit + 4 != length) return {};  // more than one unit
            const auto kept = qsizetype(double(unit) * keep);
            put_be(heic, offset, 4, std::uint64_t(kept));
            put_be(heic, length_at, length_size, std::uint64_t(kept + 4));
            return heic;
        }
    }
    return {};
}

QByteArray heic(const QImage& image, const QImage& thumbnail = {}, int box = 0) {
    return test::heic_of(image, thumbnail, box, HEIC_QUALITY);
}

struct Picture {
    QString name;
    QByteArray bytes;
};

std::vector<Picture> pictures() {
    using test::encode_picture;
    std::vector<Picture> out;
    const auto add = [&](const char* name, const QByteArray& bytes) {
        out.push_back({QString::fromLatin1(name), bytes});
    };

    // JPEG: baseline at three reductions, progressive, grey, a turned one;
    // damaged ones, and a header that claims too much.
    const QImage photo = photo_like_picture(160, 120, 41);
    const QByteArray jpeg = qt_written(photo, "jpg", 85);
    const QByteArray progressive = qt_written(photo, "jpg", 85, true);
    add("jpeg/photo_160x120.jpg", jpeg);
    add("jpeg/smooth_640x480.jpg", qt_written(smooth_picture(640, 480, 42), "jpg", 60));
    add("jpeg/smooth_1040x780.jpg", qt_written(smooth_picture(1040, 780, 43), "jpg", 40));
    add("jpeg/progressive_160x120.jpg", progressive);
    add("jpeg/grey_160x120.jpg",
        qt_written(photo.convertToFormat(QImage::Format_Grayscale8), "jpg", 85));
    add("jpeg/exif_orientation_6.jpg", test::with_exif_orientation(jpeg, 6));
    const qsizetype dqt = jpeg.indexOf("\xFF\xDB");
    const qsizetype scan = jpeg.indexOf("\xFF\xDA");
    add("jpeg/stray_bytes_between_segments.jpg",
        jpeg.left(dqt) + QByteArray("\x00\x01\x02", 3) + jpeg.mid(dqt));
    add("jpeg/truncated.jpg", first_part(jpeg, 2, 3));
    add("jpeg/truncated_progressive.jpg", first_part(progressive, 2, 3));
    add("jpeg/header_only.jpg", jpeg.left(scan + 2));
    QByteArray marker_in_scan = jpeg;
    marker_in_scan.replace(scan + (jpeg.size() - scan) / 2, 2, "\xFF\xD3");
    add("jpeg/marker_in_scan.jpg", marker_in_scan);
    add("jpeg/claims_20000x20000.jpg", test::jpeg_claiming(20000, 20000));

    // PNG: colour, alpha, grey, palette, interlaced, 16-bit; damaged ones.
    // The lossless formats' pictures are small: their grain takes room.
    using Colour = test::PngLayout::Colour;
    const QImage small = photo_like_picture(64, 48, 44);
    const QImage stick = test::sticker(72, 56, true, false);
    const QImage shape =
        test::shape_in_alpha(test::Shape::Ring, 48, 36, qRgb(20, 120, 200), qRgb(250, 250, 250));
    const QByteArray png = encode_picture(small, "png");
    add("png/rgb_64x48.png", png);
    add("png/rgba_sticker.png", test::png_of(stick, {Colour::Rgba, 8, false, false}));
    add("png/rgba16_sticker.png", test::png_of(stick, {Colour::Rgba, 16, false, false}));
    add("png/grey16.png", test::png_of(small, {Colour::Grey, 16, false, false}));
    add("png/grey_alpha_interlaced.png", test::png_of(stick, {Colour::GreyAlpha, 8, true, false}));
    add("png/rgb_interlaced.png", test::png_of(small, {Colour::Rgb, 8, true, false}));
    add("png/palette_trns.png",
        test::png_of(shape.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither),
                     {Colour::Palette, 8, false, true}));
    add("png/rgb_trns16.png", test::png_of(shape, {Colour::Rgb, 16, false, true}));
    add("png/truncated.png", first_part(png, 2, 3));
    const qsizetype idat = png.indexOf("IDAT");
    add("png/idat_data_flipped.png", flipped(png, idat + 100, 4));
    add("png/claims_100000x100000.png", test::png_claiming(100000, 100000));

    // BMP: 24-bit, 8-bit palette, 32-bit with an alpha mask; damaged ones.
    const QByteArray bmp = qt_written(small, "bmp");
    add("bmp/rgb24_64x48.bmp", bmp);
    add("bmp/palette8.bmp",
        qt_written(small.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither), "bmp"));
    add("bmp/bitfields_alpha.bmp", test::bmp_with_alpha(test::sticker(48, 36, false, false)));
    add("bmp/truncated.bmp", first_part(bmp, 2, 3));
    add("bmp/header_only.bmp", bmp.left(54));

    // GIF (read through Qt on every system): still, transparent, animated.
    const QImage little = photo_like_picture(48, 36, 45);
    const QByteArray gif = gif_of({little}, false);
    add("gif/still_48x36.gif", gif);
    add("gif/transparent.gif", gif_of({shape}, true));
    add("gif/animated.gif", gif_of({little, photo_like_picture(48, 36, 50)}, false));
    add("gif/truncated.gif", first_part(gif, 1, 2));

    // WebP: lossy at full size and reduced while decoded, lossless, alpha,
    // animations; damaged ones.
    const QByteArray lossy = encode_picture(photo, "webp", 75);
    const QByteArray lossless = encode_picture(small, "webp", 100);
    const QByteArray animation =
        test::animated_webp(QSize(64, 48), small, QPoint(0, 0), photo_like_picture(64, 48, 45));
    add("webp/lossy_160x120.webp", lossy);
    add("webp/lossy_smooth_640x480.webp", encode_picture(smooth_picture(640, 480, 46), "webp", 60));
    add("webp/lossless_64x48.webp", lossless);
    add("webp/lossy_alpha_sticker.webp", encode_picture(stick, "webp", 75));
    add("webp/lossless_alpha_sticker.webp", encode_picture(stick, "webp", 100));
    add("webp/animated.webp", animation);
    add("webp/animated_smaller_first_frame.webp",
        test::animated_webp(QSize(64, 48), photo_like_picture(32, 24, 47), QPoint(16, 12),
                            photo_like_picture(64, 48, 45)));
    add("webp/truncated_lossy.webp", first_part(lossy, 2, 3));
    add("webp/truncated_lossless.webp", first_part(lossless, 2, 3));
    add("webp/truncated_animation.webp", first_part(animation, 2, 3));
    add("webp/flipped_lossless_data.webp", flipped(lossless, lossless.size() / 2, 32));

    // TIFF: strips and tiles, each compression both systems' libtiff has and
    // some that only one has, grey, alpha, palette, CMYK, separate planes,
    // one bit; damaged ones, cut short with their directory first.
    using TC = TiffShape::Colour;
    const QImage tiny = photo_like_picture(48, 40, 48);
    const QByteArray plain = tiff_file(tiny, {});
    const QByteArray lzw = tiff_file(tiny, {TC::Rgb, 8, COMPRESSION_LZW, 2});
    const QByteArray deflate = tiff_file(tiny, {TC::Rgb, 8, COMPRESSION_ADOBE_DEFLATE, 2});
    add("tiff/strips_rgb.tiff", plain);
    add("tiff/strips_lzw_predictor.tiff", lzw);
    add("tiff/strips_deflate_predictor.tiff", deflate);
    add("tiff/strips_packbits_grey.tiff", tiff_file(tiny, {TC::Grey, 8, COMPRESSION_PACKBITS}));
    add("tiff/strips_jpeg.tiff", tiff_file(tiny, {TC::Rgb, 8, COMPRESSION_JPEG}));
    add("tiff/strips_zstd.tiff", tiff_file(tiny, {TC::Rgb, 8, COMPRESSION_ZSTD}));
    add("tiff/strips_lzma.tiff", tiff_file(tiny, {TC::Rgb, 8, COMPRESSION_LZMA}));
    add("tiff/strips_webp.tiff", tiff_file(tiny, {TC::Rgb, 8, COMPRESSION_WEBP}));
    add("tiff/grey16.tiff", tiff_file(tiny, {TC::Grey, 16}));
    add("tiff/rgb16_deflate.tiff", tiff_file(tiny, {TC::Rgb, 16, COMPRESSION_ADOBE_DEFLATE}));
    add("tiff/rgba_sticker.tiff", tiff_file(test::sticker(48, 40, true, false), {TC::Rgba}));
    add("tiff/palette.tiff", tiff_file(tiny, {TC::Palette}));
    add("tiff/cmyk.tiff", tiff_file(tiny, {TC::Cmyk}));
    add("tiff/separate_planes.tiff", tiff_file(tiny, {TC::Rgb, 8, COMPRESSION_NONE, 1, true}));
    add("tiff/bilevel_fax_g4.tiff", tiff_file(tiny, {TC::Bilevel, 1, COMPRESSION_CCITT_T6}));
    add("tiff/tiles_rgb_lzw.tiff", tiff_file(tiny, {TC::Rgb, 8, COMPRESSION_LZW, 1, false, 32}));
    add("tiff/tiles_rgba.tiff",
        test::tiff_of_layout(test::sticker(48, 40, false, false),
                             {false, 8, test::TiffLayout::Alpha::Unassociated, 32}));
    add("tiff/tiles_grey_alpha.tiff",
        test::tiff_of_layout(test::sticker(48, 40, true, true),
                             {true, 8, test::TiffLayout::Alpha::Associated, 32}));
    add("tiff/truncated_directory_last.tiff", first_part(plain, 2, 3));
    add("tiff/truncated_strips.tiff", first_part(directory_first(plain), 2, 3));
    add("tiff/truncated_lzw_strips.tiff", first_part(directory_first(lzw), 2, 3));
    add("tiff/truncated_deflate_strips.tiff", first_part(directory_first(deflate), 2, 3));
    const QByteArray lzw_first = directory_first(lzw);
    add("tiff/flipped_lzw_data.tiff", flipped(lzw_first, lzw_first.size() / 2, 24));
    const QByteArray deflate_first = directory_first(deflate);
    add("tiff/flipped_deflate_data.tiff", flipped(deflate_first, deflate_first.size() / 2, 24));
    // Deflate streams whose stated byte count leaves out their last four
    // bytes, the checksum: zlib stops once it has the pixels, libdeflate
    // refuses a stream that ends early. A tile, and a strip of one line,
    // which libtiff decodes whole as it does a tile.
    add("tiff/tiles_deflate_without_checksum.tiff",
        first_segment_shortened(
            tiff_file(tiny, {TC::Grey, 8, COMPRESSION_ADOBE_DEFLATE, 1, false, 32}), 4));
    add("tiff/line_strips_deflate_without_checksum.tiff",
        first_segment_shortened(
            tiff_file(tiny, {TC::Rgb, 8, COMPRESSION_ADOBE_DEFLATE, 2, false, 0, 1}), 4));

    // HEIC: the pictures the HEIC tests read (named after what they show:
    // photo_like_picture's size and seed), a grid, alpha; damaged ones.
    const QByteArray heic_27 = heic(photo_like_picture(800, 600, 27));
    const QByteArray heic_96 = heic(photo_like_picture(96, 64, 24));
    const QByteArray tile_29 = heic(photo_like_picture(256, 256, 29));
    add("heic/photo_640x480_21.heic", heic(photo_like_picture(640, 480, 21)));
    add("heic/photo_640x480_21_thumbnail_of_22.heic",
        heic(photo_like_picture(640, 480, 21), photo_like_picture(640, 480, 22), 320));
    add("heic/photo_800x600_23.heic", heic(photo_like_picture(800, 600, 23)));
    add("heic/photo_800x600_23_thumbnail.heic",
        heic(photo_like_picture(800, 600, 23), photo_like_picture(800, 600, 23), 320));
    add("heic/photo_96x64_24.heic", heic_96);
    add("heic/photo_640x480_25_thumbnail.heic",
        heic(photo_like_picture(640, 480, 25), photo_like_picture(640, 480, 25), 320));
    add("heic/photo_256x256_29.heic", tile_29);
    add("heic/photo_256x256_30.heic", heic(photo_like_picture(256, 256, 30)));
    add("heic/photo_640x480_31.heic", heic(photo_like_picture(640, 480, 31)));
    add("heic/photo_17000x128_26.heic", heic(photo_like_picture(17000, 128, 26)));
    add("heic/photo_800x600_27.heic", heic_27);
    add("heic/photo_1200x900_3.heic", heic(photo_like_picture(1200, 900, 3)));
    add("heic/photo_200x150_3.heic", heic(photo_like_picture(200, 150, 3)));
    add("heic/photo_1000x750_4_scaled_300x225.heic",
        heic(photo_like_picture(1000, 750, 4).scaled(300, 225)));
    const QImage opaque = photo_like_picture(1200, 900, 8);
    add("heic/photo_1200x900_8.heic", heic(opaque));
    add("heic/photo_1200x900_8_opaque_alpha.heic",
        heic(opaque.convertToFormat(QImage::Format_ARGB32)));
    // The sticker's hidden noise would take tens of kilobytes at the others'
    // quality.
    for (const bool soft : {false, true})
        out.push_back(
            {QStringLiteral("heic/sticker_1200x900%1.heic").arg(QLatin1String(soft ? "_soft" : "")),
             test::heic_of(test::sticker(1200, 900, soft, false), {}, 0, 10)});
    for (const QRgb colour : {qRgb(255, 255, 255), qRgb(0, 0, 0)})
        for (const test::Shape s : test::SHAPES)
            out.push_back({QStringLiteral("heic/shape_in_alpha_%1_on_%2.heic")
                               .arg(QLatin1String(test::name_of(s)),
                                    QLatin1String(qRed(colour) ? "white" : "black")),
                           heic(test::shape_in_alpha(s, 240, 180, colour, colour))});
    add("heic/grid_2x2_of_photo_256x256_29.heic",
        test::heic_grid(tile_29, 256, 256, 2, 2, 500, 500));
    add("heic/grid_uncovered.heic", test::heic_grid(tile_29, 256, 256, 2, 2, 600, 500));
    add("heic/truncated.heic", first_part(heic_27, 2, 3));
    add("heic/truncated_to_its_boxes.heic", heic_27.left(heic_27.indexOf("mdat") + 200));
    add("heic/flipped_parameters.heic", flipped(heic_27, heic_27.indexOf("hvcC") + 30));
    add("heic/flipped_coded_data.heic", flipped(heic_27, heic_27.size() / 2, 64));
    add("heic/coded_data_cut_to_a_half.heic", with_coded_data_cut(heic_27, 0.5));
    add("heic/coded_data_cut_to_nine_tenths.heic", with_coded_data_cut(heic_27, 0.9));
    add("heic/claims_16384x16384.heic", with_ispe(heic_96, 96, 64, 16384, 16384));

    // Camera raw (DNG): whole, cut short, a colour filter pattern of colours
    // the sensor lacks.
    const QByteArray raw = test::dng_of(photo_like_picture(64, 48, 49));
    add("raw/dng_64x48.raw", raw);
    add("raw/truncated.raw", first_part(raw, 2, 3));
    add("raw/header_only.raw", raw.left(1024));
    QByteArray pattern = raw;
    const QByteArray entry = QByteArray::fromHex("8e82010004000000");
    pattern.replace(entry + QByteArray::fromHex("00010102"),
                    entry + QByteArray::fromHex("00010103"));
    add("raw/colour_filter_pattern_past_the_colours.raw", pattern);

    // Formats that only some systems' Qt reads, under a picture's name.
    add("other/truevision_tga_named.png", tga_of(little));
    add("other/wireless_bitmap_named.bmp", wbmp_of(little));
    add("other/text_named.png", QByteArray("not a picture at all, only words\n"));
    return out;
}

int write_table(const QString& tests) {
    std::vector<test::ExpectedReading> rows;
    for (const test::KeptFile& file : test::kept_picture_files()) {
        const fuzz::PictureReading first = test::read_kept(file);
        if (!(test::read_kept(file) == first)) {
            std::fprintf(stderr, "make_test_data: two reads of %s differ\n",
                         file.name.toUtf8().constData());
            return 1;
        }
        rows.push_back({file.name, first, !first.error.empty() && is_our_reason(first.error)});
    }
    QFile table(tests + QStringLiteral("/data/expected_fingerprints.tsv"));
    const QByteArray text = test::table_text(rows);
    if (!table.open(QIODevice::WriteOnly) || table.write(text) != text.size()) {
        std::fprintf(stderr, "make_test_data: cannot write %s\n",
                     table.fileName().toUtf8().constData());
        return 1;
    }
    std::printf("%zu rows in %s\n", rows.size(), table.fileName().toUtf8().constData());
    return 0;
}

int write_pictures(const QString& tests) {
    if (test::heic_of(QImage(16, 16, QImage::Format_RGB32)).isEmpty()) {
        std::fprintf(stderr, "make_test_data: libheif here has no HEVC encoder\n");
        return 1;
    }
    const QString folder = tests + QStringLiteral("/data/pictures");
    QDir(folder).removeRecursively();
    for (const Picture& p : pictures()) {
        if (p.bytes.isEmpty()) {
            std::fprintf(stderr, "make_test_data: %s was not written (a writer failed)\n",
                         p.name.toUtf8().constData());
            return 1;
        }
        const QString path = folder + QLatin1Char('/') + p.name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(p.bytes) != p.bytes.size()) {
            std::fprintf(stderr, "make_test_data: cannot write %s\n", path.toUtf8().constData());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt's painter and image plug-ins need a GUI application; no window opens.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool table_only = args == QStringList{QStringLiteral("--table-only")};
    if (!args.isEmpty() && !table_only) {
        std::fprintf(stderr, "usage: make_test_data [--table-only]\n");
        return 2;
    }
    const QString tests = test::tests_folder();
    if (!table_only && write_pictures(tests) != 0) return 1;
    return write_table(tests);
}
