/*
 * Makes the pictures that tests read: a seeded photo-like image, encodings in chosen layouts, HEIF
 * and DNG files put together byte by byte, and files whose headers claim sizes their data does not
 * have. encode_picture and save_picture let Qt write a format it supports and otherwise go through
 * library_encoded to libwebp or libtiff. Both TIFF writers share TiffSink, a growing buffer behind
 * libtiff's callbacks. A failed encoding comes back as an empty QByteArray, which write_file
 * refuses to store. The last function runs the reader in a forked child with fewer rights and
 * passes its error text back through a pipe.
 */
#include "picture_support.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>

#include "reading/decode/image_decode.h"

#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_OS_WIN
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sorvane::test {

namespace {

// A small deterministic generator, so that pictures are the same everywhere.
class Lcg {
public:
    // Unsigned arithmetic wraps modulo 2^32, so any seed will do; seed 0 starts from 12345.
    explicit Lcg(std::uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
    std::uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped, leaving 0 to 2^24 - 1.
        return state_ >> 8;
    }
    // Both ends are reachable: 0 gives 0.0 and 0xffff gives exactly 1.0.
    double unit() { return static_cast<double>(next() & 0xffff) / 65535.0; }

private:
    std::uint32_t state_;
};

// The CRC that PNG chunks carry, taken a byte at a time. Empty input gives 0, since the two
// inversions cancel.
std::uint32_t crc32(const QByteArray& bytes) {
    // Built once, on the first call. Entry n is n after eight shift steps, each folding in the
    // reflected polynomial when a 1 bit drops out.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (const char ch : bytes) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

QByteArray be32(std::uint32_t v) {
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}

// The length counts the data alone, while the CRC covers the type as well. An empty chunk
// therefore has length 0 but still a CRC over its four type bytes.
QByteArray png_chunk(const char* type, const QByteArray& data) {
    const QByteArray body = QByteArray(type) + data;
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc32(body));
}

// ISO base media file boxes, for HEIF files made by hand.
std::uint32_t be32_at(const QByteArray& b, qsizetype at) {
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the
    // higher ones. The caller makes sure that four bytes are there.
    auto u = [&](qsizetype i) { return std::uint32_t(static_cast<unsigned char>(b[at + i])); };
    return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

QByteArray be16(int v) {
    const char b[2] = {char(v >> 8), char(v)};
    return QByteArray(b, 2);
}
// The size field counts its own eight bytes of header: a payload of 14 bytes gives a size of 22.
QByteArray box(const char* type, const QByteArray& payload) {
    return be32(std::uint32_t(8 + payload.size())) + QByteArray(type, 4) + payload;
}
// The version takes the top byte and the flags the lower 24 bits, so the contents start 12 bytes
// into the box instead of 8.
QByteArray full_box(const char* type, int version, int flags, const QByteArray& payload) {
    return box(type, be32(std::uint32_t(version << 24 | flags)) + payload);
}
// The box of `type` among the boxes that make up `bytes`, whole.
QByteArray child(const QByteArray& bytes, const char* type) {
    // Steps from box to box by their sizes without looking inside them. The result still has its
    // header, which callers cut off with mid(8), or mid(12) for a full box; when nothing matches
    // it is empty, and so are further lookups in it.
    for (qsizetype at = 0; at + 8 <= bytes.size();) {
        const auto size = qsizetype(be32_at(bytes, at));
        // A box cannot be smaller than its header, and a size of 0 would keep the loop in place
        // for ever.
        if (size < 8) break;
        if (bytes.mid(at + 4, 4) == type) return bytes.mid(at, size);
        at += size;
    }
    return {};
}

}  // namespace

// Paints sky, sun, hills and discs over each other and then adds grain. All random numbers come
// from one stream, so adding or dropping a single draw changes everything painted after it.
QImage photo_like_picture(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    Lcg rng(static_cast<std::uint32_t>(seed));
    const double w = width;
    const double h = height;
    {
        // The painter has to be finished before the grain loop writes to the pixels directly,
        // hence the block around it.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, h * 0.6);
        // The product is reduced before the sum: seed 5 gives 35 % 30 = 5 and a hue of 205. The
        // sky's hue thus repeats every 30 seeds.
        sky.setColorAt(0, QColor::fromHsv(200 + seed * 7 % 30, 140, 230));
        sky.setColorAt(1, QColor::fromHsv(190, 60, 250));
        p.fillRect(image.rect(), sky);

        QRadialGradient sun(w * (0.2 + 0.6 * rng.unit()), h * 0.2, h * 0.12);
        sun.setColorAt(0, QColor(255, 250, 220));
        sun.setColorAt(0.5, QColor(255, 230, 160, 200));
        sun.setColorAt(1, QColor(255, 230, 160, 0));
        // Beyond its radius the gradient goes on with its last colour, which is fully transparent,
        // so filling the whole picture leaves the rest of the sky alone.
        p.fillRect(image.rect(), sun);

        for (int hill = 0; hill < 4; ++hill) {
            QPainterPath path;
            // The base lines lie at 0.45, 0.57, 0.69 and 0.81 of the height, so each nearer hill
            // is painted over the foot of the one before.
            const double base = h * (0.45 + 0.12 * hill);
            path.moveTo(0, h);
            for (int i = 0; i <= 16; ++i) {
                const double x = w * i / 16.0;
                // y grows downwards, so a ridge point lies on the base line or up to 0.12 of the
                // height above it.
                path.lineTo(x, base - h * 0.12 * rng.unit());
            }
            path.lineTo(w, h);
            path.closeSubpath();
            QLinearGradient shade(0, base - h * 0.1, w * 0.3, h);
            shade.setColorAt(0, QColor::fromHsv((90 + 25 * hill + seed * 13) % 360, 120 + 20 * hill,
                                                170 - 25 * hill));
            shade.setColorAt(1, QColor::fromHsv((60 + 20 * hill) % 360, 150, 70));
            p.fillPath(path, shade);
        }

        for (int i = 0; i < 12; ++i) {
            const QPointF centre(w * rng.unit(), h * (0.5 + 0.45 * rng.unit()));
            const double r = h * (0.02 + 0.08 * rng.unit());
            // The gradient's centre is moved up and to the left of the disc's, which looks like
            // light from that side.
            QRadialGradient body(centre - QPointF(r * 0.4, r * 0.4), r * 1.4);
            body.setColorAt(0, QColor::fromHsv(static_cast<int>(rng.unit() * 359), 90, 240));
            body.setColorAt(1, QColor::fromHsv(static_cast<int>(rng.unit() * 359), 200, 60));
            p.setPen(Qt::NoPen);
            p.setBrush(body);
            p.drawEllipse(centre, r * (0.7 + rng.unit()), r);
        }
    }
    // Sensor grain: small, independent per pixel.
    for (int y = 0; y < height; ++y) {
        // Format_RGB32 keeps one 32-bit QRgb per pixel, which makes the cast valid.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // 13 possible values, shifted to -6 to 6. The same amount goes to red, green and blue,
            // so the grain changes brightness; the clamp stops 252 + 6 from wrapping round.
            const int n = static_cast<int>(rng.next() % 13) - 6;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    return image;
}

namespace {

// Qt's WebP and TIFF writers are plug-ins, and not every Qt has them (the
// Windows build has neither): where one is missing, the picture is written
// through libwebp or libtiff directly, as the plug-in would write it.
bool qt_writes(const char* format) {
    // Qt lists its formats in lower case, so "TIFF" must be lowered to be found.
    return QImageWriter::supportedImageFormats().contains(QByteArray(format).toLower());
}

bool is_webp(const char* format) { return qstricmp(format, "webp") == 0; }
bool is_tiff(const char* format) {
    return qstricmp(format, "tiff") == 0 || qstricmp(format, "tif") == 0;
}

// As Qt's plug-in does: 8-bit RGB, or RGBA when the picture has an alpha
// channel; quality 75 unless given, and 100 is lossless.
QByteArray webp_of(const QImage& source, int quality) {
    const bool alpha = source.hasAlphaChannel();
    const QImage image =
        source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return {};
    // In lossless mode libwebp takes this number as the effort to spend rather than as a loss of
    // detail, so 100 there means the smallest file it can find.
    config.quality = static_cast<float>(quality < 0 ? 75 : std::min(quality, 100));
    config.lossless = quality >= 100 ? 1 : 0;
    picture.width = image.width();
    picture.height = image.height();
    // Set before the import, which fills either the ARGB or the YUV planes according to it.
    // Lossless coding needs ARGB.
    picture.use_argb = 1;
    const int imported = alpha ? WebPPictureImportRGBA(&picture, image.constBits(),
                                                       static_cast<int>(image.bytesPerLine()))
                               : WebPPictureImportRGB(&picture, image.constBits(),
                                                      static_cast<int>(image.bytesPerLine()));
    if (!imported) {
        WebPPictureFree(&picture);
        return {};
    }
    // The encoder appends its output here. The buffer belongs to the writer until it is cleared,
    // so the bytes are copied to `out` first, and it is cleared after a failed encoding too.
    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
    const bool encoded = WebPEncode(&config, &picture) != 0;
    WebPPictureFree(&picture);
    QByteArray out;
    if (encoded)
        out = QByteArray(reinterpret_cast<const char*>(memory.mem),
                         static_cast<qsizetype>(memory.size));
    WebPMemoryWriterClear(&memory);
    return out;
}

// A TIFF being written to memory.
struct TiffSink {
    // `at` is the file position libtiff reads and writes from; it moves independently of how many
    // bytes there are.
    QByteArray bytes;
    qsizetype at = 0;
};

tmsize_t tiff_read(thandle_t handle, void* data, tmsize_t size) {
    auto* sink = static_cast<TiffSink*>(handle);
    // Near the end fewer bytes than asked are given, and at the end or past it none.
    const qsizetype n = std::clamp<qsizetype>(sink->bytes.size() - sink->at, 0, size);
    std::memcpy(data, sink->bytes.constData() + sink->at, static_cast<std::size_t>(n));
    sink->at += n;
    return n;
}

tmsize_t tiff_write(thandle_t handle, void* data, tmsize_t size) {
    auto* sink = static_cast<TiffSink*>(handle);
    // Grows only when the write runs past the end: 4 bytes at position 8 of a 10-byte buffer make
    // it 12. A write further back overwrites in place, which is how libtiff puts the directory's
    // offset into the header.
    if (sink->at + size > sink->bytes.size()) sink->bytes.resize(sink->at + size);
    std::memcpy(sink->bytes.data() + sink->at, data, static_cast<std::size_t>(size));
    sink->at += size;
    return size;
}

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
    auto* sink = static_cast<TiffSink*>(handle);
    // toff_t is unsigned; as a signed number an offset that steps backwards works for SEEK_CUR and
    // SEEK_END. Seeking by itself does not change the size.
    const auto off = static_cast<qsizetype>(offset);
    if (whence == SEEK_SET) sink->at = off;
    if (whence == SEEK_CUR) sink->at += off;
    if (whence == SEEK_END) sink->at = sink->bytes.size() + off;
    return static_cast<toff_t>(sink->at);
}

// The sink belongs to the caller, so there is nothing to close.
int tiff_close(thandle_t) { return 0; }

toff_t tiff_size(thandle_t handle) {
    return static_cast<toff_t>(static_cast<TiffSink*>(handle)->bytes.size());
}

// 0 tells libtiff that the file cannot be mapped, so it uses the read callback.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffWriter = std::unique_ptr<TIFF, TiffClose>;

// A TIFF written into `sink`, which must outlive it.
TiffWriter open_tiff_writer(TiffSink& sink) {
    // The sink's address is the handle that each callback gets back. The name "picture" opens no
    // file; libtiff uses it in its messages.
    return TiffWriter(TIFFClientOpen("picture", "w", &sink, tiff_read, tiff_write, tiff_seek,
                                     tiff_close, tiff_size, tiff_map, tiff_unmap));
}

// An uncompressed TIFF of `source` laid out as Qt's plug-in lays it out: a
// palette for indexed pictures, 8-bit grey for grey ones, else RGB or (with
// an alpha channel, unassociated) RGBA in 8 or, for deeper pictures, 16 bits
// a sample; `orientation` is the EXIF orientation tag, 1 to 8.
QByteArray tiff_of(const QImage& source, int orientation) {
    // Declared before the writer and so destroyed after it, because closing the TIFF may still
    // call the callbacks.
    TiffSink sink;
    const TiffWriter tiff = open_tiff_writer(sink);
    if (!tiff) return {};
    TIFF* const t = tiff.get();
    const auto width = static_cast<std::uint32_t>(source.width());
    const auto height = static_cast<std::uint32_t>(source.height());
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(orientation));

    enum class Kind { Palette, Grey, Rgb };
    const Kind kind = source.format() == QImage::Format_Indexed8     ? Kind::Palette
                      : source.format() == QImage::Format_Grayscale8 ? Kind::Grey
                                                                     : Kind::Rgb;
    const bool alpha = kind == Kind::Rgb && source.hasAlphaChannel();
    // Depth counts all bits of a pixel, so more than 32 means more than 8 bits for each of four
    // samples, as with 64 for RGBA64.
    const int bits = kind == Kind::Rgb && source.depth() > 32 ? 16 : 8;
    const int samples = kind != Kind::Rgb ? 1 : alpha ? 4 : 3;
    QImage image = source;
    // Both branches convert to four samples a pixel, even without alpha; the row loop drops the
    // fourth. Palette and grey pictures stay as they are, at one byte a pixel.
    if (kind == Kind::Rgb && bits == 16)
        image = source.convertToFormat(alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
    else if (kind == Kind::Rgb)
        image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    // The sample layout first: the colour map's length follows the bits.
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(samples));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bits));
    // Three runs of 256 entries, for red, green and blue. A shorter colour table leaves the rest
    // at 0, which is black.
    std::vector<std::uint16_t> map(3 * 256, 0);
    switch (kind) {
        case Kind::Palette: {
            const QList<QRgb> colours = source.colorTable();
            for (qsizetype i = 0; i < colours.size() && i < 256; ++i) {
                const auto at = static_cast<std::size_t>(i);
                // The map's entries have 16 bits, and a factor of 257 spreads 8 bits over the full
                // range: 255 becomes 65535 and 128 becomes 32896.
                map[at] = static_cast<std::uint16_t>(qRed(colours[i]) * 257);
                map[256 + at] = static_cast<std::uint16_t>(qGreen(colours[i]) * 257);
                map[512 + at] = static_cast<std::uint16_t>(qBlue(colours[i]) * 257);
            }
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
            break;
        }
        case Kind::Grey:
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            break;
        case Kind::Rgb:
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            if (alpha) {
                const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
                TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
            }
            break;
    }
    // 0 asks libtiff for its default. It works that out from the bytes in a row, so the width and
    // the sample layout must be set by now.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));

    // RGBX rows lose their padding sample; the others are written as they are.
    const int bytes_per_sample = bits / 8;
    // For RGBX8888 this is 32 / 8 / 1 = 4 and for RGBX64 it is 64 / 8 / 2 = 4, against 3 samples
    // in the file; for palette and grey pictures it is 1.
    const int stored = image.depth() / 8 / bytes_per_sample;  // samples per pixel in the image
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * samples * bytes_per_sample);
    for (std::uint32_t y = 0; y < height; ++y) {
        const uchar* line = image.constScanLine(static_cast<int>(y));
        // The copy takes the file's row size and not bytesPerLine, because QImage pads its lines
        // to a multiple of four bytes.
        if (stored == samples) {
            std::memcpy(row.data(), line, row.size());
        } else {
            const std::size_t pixel_in = static_cast<std::size_t>(stored) * bytes_per_sample;
            const std::size_t pixel_out = static_cast<std::size_t>(samples) * bytes_per_sample;
            for (std::uint32_t x = 0; x < width; ++x)
                std::memcpy(row.data() + x * pixel_out, line + x * pixel_in, pixel_out);
        }
        if (TIFFWriteScanline(t, row.data(), y, 0) != 1) return {};
    }
    // The result is copied before the writer's destructor closes the TIFF, so whatever closing
    // would write comes too late for it. The directory therefore has to reach the sink here.
    if (!TIFFWriteDirectory(t)) return {};
    TIFFFlush(t);
    return sink.bytes;
}

}  // namespace

// Through the same sink as tiff_of.
QByteArray tiff_of_layout(const QImage& source, const TiffLayout& layout) {
    // Works in two steps: every sample of the picture is first computed into `pixels`, then cut
    // into tiles or rows for the file. Rows and tiles thus share the same colour and alpha
    // arithmetic.
    TiffSink sink;
    const TiffWriter tiff = open_tiff_writer(sink);
    if (!tiff) return {};
    TIFF* const t = tiff.get();
    const auto width = static_cast<std::uint32_t>(source.width());
    const auto height = static_cast<std::uint32_t>(source.height());
    using Alpha = TiffLayout::Alpha;
    const bool alpha_sample = layout.alpha != Alpha::None;
    const int colours = layout.grey ? 1 : 3;
    const int samples = colours + (alpha_sample ? 1 : 0);
    // A depth other than 16 is packed as one byte a sample, which agrees with the BITSPERSAMPLE
    // tag when layout.bits is 8.
    const bool deep = layout.bits == 16;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(samples));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(layout.bits));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, layout.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    // With Alpha::None the last value is chosen too, but then the tag is not written. For an alpha
    // sample of another kind it leaves the reader untold that the sample is opacity.
    const std::uint16_t extra = layout.alpha == Alpha::Associated     ? EXTRASAMPLE_ASSOCALPHA
                                : layout.alpha == Alpha::Unassociated ? EXTRASAMPLE_UNASSALPHA
                                                                      : EXTRASAMPLE_UNSPECIFIED;
    if (alpha_sample) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    // TIFF tiles have sides that are multiples of 16, and libtiff refuses others when writing. A
    // picture has either tile sizes or rows per strip, not both.
    if (layout.tile > 0) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(layout.tile));
        TIFFSetField(t, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(layout.tile));
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    }

    // Every sample of the picture, 16 bits wide in memory whatever is written.
    const QImage image = source.convertToFormat(QImage::Format_RGBA64);
    const std::uint32_t full = deep ? 65535 : 255;
    std::vector<std::uint16_t> pixels(std::size_t{width} * height * samples);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto* line =
            reinterpret_cast<const QRgba64*>(image.constScanLine(static_cast<int>(y)));
        for (std::uint32_t x = 0; x < width; ++x) {
            const QRgba64 c = line[x];
            const auto sample = [&](quint16 v16, quint8 v8) {
                return deep ? std::uint32_t{v16} : std::uint32_t{v8};
            };
            const std::uint32_t alpha = sample(c.alpha(), c.alpha8());
            std::uint32_t colour[3] = {sample(c.red(), c.red8()), sample(c.green(), c.green8()),
                                       sample(c.blue(), c.blue8())};
            // Premultiplies with rounding: at 8 bits, colour 200 and alpha 128 give (25600 + 127)
            // / 255 = 100. At 16 bits the largest sum, 65535 * 65535 + 32767 = 4294868992, still
            // fits in 32 bits.
            if (layout.alpha == Alpha::Associated)
                for (std::uint32_t& v : colour) v = (v * alpha + full / 2) / full;
            std::uint16_t* out = pixels.data() + (std::size_t{y} * width + x) * samples;
            // A grey layout stores the red sample alone, without weighing in green and blue, so
            // its source should be grey already.
            for (int i = 0; i < colours; ++i) out[i] = static_cast<std::uint16_t>(colour[i]);
            if (alpha_sample) out[colours] = static_cast<std::uint16_t>(alpha);
        }
    }
    // The samples of pixels [x, x + count) of row y, as the file holds them.
    const auto put = [&](std::uint32_t x, std::uint32_t y, std::uint32_t count, unsigned char* to) {
        const std::uint16_t* from = pixels.data() + (std::size_t{y} * width + x) * samples;
        // Runs over samples and not pixels: 16 pixels of RGBA are 64 steps. The caller keeps x +
        // count within the width.
        for (std::size_t i = 0; i < std::size_t{count} * samples; ++i) {
            // 16-bit samples go in the machine's own byte order, which is what libtiff expects
            // from its callers.
            if (deep)
                std::memcpy(to + 2 * i, from + i, 2);
            else
                to[i] = static_cast<unsigned char>(from[i]);
        }
    };
    const std::size_t sample_bytes = deep ? 2 : 1;
    if (layout.tile > 0) {
        const auto side = static_cast<std::uint32_t>(layout.tile);
        std::vector<unsigned char> tile(std::size_t{side} * side * samples * sample_bytes);
        for (std::uint32_t top = 0; top < height; top += side)
            for (std::uint32_t left = 0; left < width; left += side) {
                // Tiles at the right and bottom edges are only partly covered. Clearing the buffer
                // gives the rest zeros and not the pixels of the tile before.
                std::fill(tile.begin(), tile.end(), 0);
                // Each row starts a full tile width after the last, however few pixels are copied.
                // With a width of 40 and a side of 16, the tile at 32 gets 8 pixels a row and 8 of
                // padding.
                for (std::uint32_t r = 0; r < side && top + r < height; ++r)
                    put(left, top + r, std::min(side, width - left),
                        tile.data() + std::size_t{r} * side * samples * sample_bytes);
                // Failure is a negative number here, while TIFFWriteScanline reports success as 1.
                if (TIFFWriteTile(t, tile.data(), left, top, 0, 0) < 0) return {};
            }
    } else {
        std::vector<unsigned char> row(std::size_t{width} * samples * sample_bytes);
        for (std::uint32_t y = 0; y < height; ++y) {
            put(0, y, width, row.data());
            if (TIFFWriteScanline(t, row.data(), y, 0) != 1) return {};
        }
    }
    // As in tiff_of, the directory must be in the sink before its bytes are copied for the return.
    if (!TIFFWriteDirectory(t)) return {};
    TIFFFlush(t);
    return sink.bytes;
}

namespace {

void png_append(png_structp png, png_bytep data, png_size_t length) {
    // The pointer is the one png_write_layout gave to png_set_write_fn.
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
}
void png_flush_nothing(png_structp) {}

// What png_write_layout writes besides the rows.
struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bits = 8;
    int colour_type = PNG_COLOR_TYPE_RGBA;
    bool interlaced = false;
    std::vector<png_color> palette;
    std::vector<png_byte> palette_alpha;  // a palette's tRNS
    std::optional<png_color_16> key;      // grey or RGB's tRNS
};

// libpng's calls, in a frame of their own that holds nothing with a
// destructor, for libpng's longjmp.
bool png_write_layout(png_structp png, png_infop info, QByteArray* out, const PngHeader* header,
                      png_bytepp rows) {
    // Returns 0 at first; when libpng meets an error in any call below, it jumps back here with
    // another value. The caller owns both structs and the buffers, so returning false leaves
    // nothing behind.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, png_append, png_flush_nothing);
    png_set_IHDR(png, info, header->width, header->height, header->bits, header->colour_type,
                 header->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!header->palette.empty())
        png_set_PLTE(png, info, header->palette.data(), static_cast<int>(header->palette.size()));
    if (!header->palette_alpha.empty())
        png_set_tRNS(png, info, header->palette_alpha.data(),
                     static_cast<int>(header->palette_alpha.size()), nullptr);
    if (header->key) {
        png_color_16 key = *header->key;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    png_write_image(png, rows);  // the passes of an interlaced picture too
    png_write_end(png, info);
    return true;
}

// TIFF ignores the quality and gets orientation 1, upright. Any other format gives empty bytes,
// which callers treat as a failure.
QByteArray library_encoded(const QImage& image, const char* format, int quality) {
    if (is_webp(format)) return webp_of(image, quality);
    if (is_tiff(format)) return tiff_of(image, 1);
    return {};
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Emptiness is tested first, so a failed encoding neither creates a file nor truncates one
    // that is there.
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

QByteArray animated_webp(QSize canvas, const QImage& first, QPoint offset, const QImage& second) {
    struct MuxDelete {
        void operator()(WebPMux* m) const { WebPMuxDelete(m); }
    };
    const std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxNew());
    if (!mux) return {};
    // A white background and a loop count of 0, which means repeating without end.
    const WebPMuxAnimParams params{0xffffffffu, 0};
    if (WebPMuxSetAnimationParams(mux.get(), &params) != WEBP_MUX_OK ||
        WebPMuxSetCanvasSize(mux.get(), canvas.width(), canvas.height()) != WEBP_MUX_OK)
        return {};
    // The first picture is placed at `offset` and the second at the canvas's corner. The entries
    // refer to the caller's images and do not copy them.
    const struct {
        const QImage& image;
        QPoint at;
    } frames[] = {{first, offset}, {second, QPoint(0, 0)}};
    for (const auto& frame : frames) {
        // Quality 100 makes webp_of lossless, so a frame's pixels can be compared exactly.
        const QByteArray bits = webp_of(frame.image, 100);
        if (bits.isEmpty()) return {};
        WebPMuxFrameInfo info{};
        info.bitstream = {reinterpret_cast<const uint8_t*>(bits.constData()),
                          static_cast<std::size_t>(bits.size())};
        // WebP stores frame offsets halved, so libwebp moves an odd offset to an even one.
        info.x_offset = frame.at.x();
        info.y_offset = frame.at.y();
        info.duration = 100;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        // The frame's pixels replace the canvas below, transparent ones included; with no
        // disposal, the first frame stays visible wherever the second does not reach.
        info.blend_method = WEBP_MUX_NO_BLEND;
        // The 1 has the mux copy the bitstream. It needs its own copy, since `bits` is gone at the
        // end of this round while the file is assembled after the loop.
        if (WebPMuxPushFrame(mux.get(), &info, 1) != WEBP_MUX_OK) return {};
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) return {};
    // The assembled data was allocated by libwebp and is freed below, so it is copied here.
    const QByteArray out(reinterpret_cast<const char*>(assembled.bytes),
                         static_cast<qsizetype>(assembled.size));
    WebPDataClear(&assembled);
    return out;
}

QByteArray encode_picture(const QImage& image, const char* format, int quality) {
    if (!qt_writes(format)) return library_encoded(image, format, quality);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A negative quality leaves the writer's own default in place; on the library path webp_of
    // turns it into 75.
    if (quality >= 0) writer.setQuality(quality);
    if (!writer.write(image)) return {};
    return bytes;
}

bool save_picture(const QImage& image, const QString& path, const char* format, int quality) {
    // The fallback encodes to memory and then writes the file, while Qt's writer goes to the path
    // directly. Both report failure as false.
    if (!qt_writes(format)) return write_file(path, library_encoded(image, format, quality));
    QImageWriter writer(path, format);
    if (quality >= 0) writer.setQuality(quality);
    return writer.write(image);
}

QByteArray tiff_with_orientation(const QImage& image, int orientation) {
    if (!qt_writes("tiff")) return tiff_of(image, orientation);
    // Qt's writer records its transformation as the tag.
    static constexpr QImageIOHandler::Transformations by_tag[] = {
        QImageIOHandler::TransformationNone,      QImageIOHandler::TransformationNone,
        QImageIOHandler::TransformationMirror,    QImageIOHandler::TransformationRotate180,
        QImageIOHandler::TransformationFlip,      QImageIOHandler::TransformationFlipAndRotate90,
        QImageIOHandler::TransformationRotate90,  QImageIOHandler::TransformationMirrorAndRotate90,
        QImageIOHandler::TransformationRotate270,
    };
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    // The index is the tag's value, so the entry for 0 only fills a place: tag 6 picks Rotate90.
    // Numbers outside the range go to its nearest end, 0 to 1 and 9 to 8.
    writer.setTransformation(by_tag[std::clamp(orientation, 1, 8)]);
    if (!writer.write(image)) return {};
    return bytes;
}

QByteArray png_of(const QImage& image, const PngLayout& layout) {
    using Colour = PngLayout::Colour;
    const bool palette = layout.colour == Colour::Palette;
    const bool grey = layout.colour == Colour::Grey || layout.colour == Colour::GreyAlpha;
    const bool alpha = layout.colour == Colour::GreyAlpha || layout.colour == Colour::Rgba;
    // An Indexed8 picture has one byte a pixel, so a palette is written with 8 bits whatever the
    // layout says.
    const int bits = palette ? 8 : layout.bits;
    // Gives 1 for a palette or grey, 2 for grey with alpha, 3 for RGB and 4 for RGBA.
    const int channels = palette ? 1 : (grey ? 1 : 3) + (alpha ? 1 : 0);
    PngHeader header;
    header.width = static_cast<png_uint_32>(image.width());
    header.height = static_cast<png_uint_32>(image.height());
    header.bits = bits;
    header.interlaced = layout.interlaced;
    static constexpr int TYPES[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                    PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA,
                                    PNG_COLOR_TYPE_PALETTE};
    // The enumerator's value is the index, so TYPES must follow the order in which
    // PngLayout::Colour declares its names.
    header.colour_type = TYPES[static_cast<int>(layout.colour)];

    // Five pixels of 16-bit RGBA take 5 * (4 * 16 / 8) = 40 bytes. Rows are packed without
    // padding, and `put` writes whole bytes, so bits must be 8 or 16.
    const std::size_t row_bytes =
        static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(channels * bits / 8);
    std::vector<png_byte> pixels(row_bytes * static_cast<std::size_t>(image.height()));
    if (palette) {
        if (image.format() != QImage::Format_Indexed8) return {};
        for (const QRgb c : image.colorTable()) {
            header.palette.push_back({static_cast<png_byte>(qRed(c)),
                                      static_cast<png_byte>(qGreen(c)),
                                      static_cast<png_byte>(qBlue(c))});
            // One alpha for each palette entry, pushed along with it so that both lists keep the
            // same order and length.
            if (layout.transparent_colour)
                header.palette_alpha.push_back(static_cast<png_byte>(qAlpha(c)));
        }
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(pixels.data() + row_bytes * static_cast<std::size_t>(y),
                        image.constScanLine(y), row_bytes);
    } else {
        const QImage deep = image.convertToFormat(QImage::Format_RGBA64);
        std::optional<QRgba64> key;
        png_byte* out = pixels.data();
        // Writes one sample and moves on. PNG wants the high byte first, so 0x1234 goes out as 12
        // 34 at 16 bits and as 12 at 8.
        const auto put = [&](std::uint16_t v) {
            if (bits == 16) *out++ = static_cast<png_byte>(v >> 8);
            *out++ = static_cast<png_byte>(bits == 16 ? v : v >> 8);
        };
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgba64*>(deep.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                QRgba64 c = line[x];
                // PNG can name a single transparent colour for grey or RGB. The first fully
                // transparent pixel supplies it, and later ones are recoloured to match even if
                // their hidden colours differ. An opaque pixel of that colour would be read as
                // transparent too.
                if (layout.transparent_colour && c.alpha() == 0) {
                    if (!key) key = c;
                    c = *key;
                }
                // 8-bit samples from the high byte of values that are v * 257.
                put(c.red());
                if (!grey) {
                    put(c.green());
                    put(c.blue());
                }
                if (alpha) put(c.alpha());
            }
        }
        if (key) {
            png_color_16 colour{};
            // The key must be cut down just as `put` cuts the samples, or no pixel in the file
            // would match it: 0x8080 becomes 0x80 at 8 bits.
            const auto sample = [&](std::uint16_t v) {
                return static_cast<png_uint_16>(bits == 16 ? v : v >> 8);
            };
            // libpng writes the grey field for grey pictures and the other three for RGB, so
            // filling all four serves both.
            colour.gray = sample(key->red());
            colour.red = sample(key->red());
            colour.green = sample(key->green());
            colour.blue = sample(key->blue());
            header.key = colour;
        }
    }
    // The pointers lead into `pixels`, which must not be resized from here on.
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height()));
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + row_bytes * y;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    QByteArray out;
    // A null info skips the writing. Success or not, both structs are destroyed below, and the
    // bytes of a broken-off picture are dropped.
    const bool written = info && png_write_layout(png, info, &out, &header, rows.data());
    png_destroy_write_struct(&png, &info);
    return written ? out : QByteArray();
}

QByteArray heic_of(const QImage& primary, const QImage& thumbnail, int thumbnail_box, int quality) {
    struct CtxFree {
        void operator()(heif_context* c) const { heif_context_free(c); }
    };
    struct EncRelease {
        void operator()(heif_encoder* e) const { heif_encoder_release(e); }
    };
    struct ImgRelease {
        void operator()(heif_image* i) const { heif_image_release(i); }
    };
    struct HandleRelease {
        void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
    };
    // libheif is held for as long as the context lives.
    struct LibheifUse {
        LibheifUse() { heif_init(nullptr); }
        ~LibheifUse() { heif_deinit(); }
    } const libheif;
    const std::unique_ptr<heif_context, CtxFree> ctx(heif_context_alloc());
    heif_encoder* raw_encoder = nullptr;
    // This fails when libheif has no HEVC encoder at hand, and the caller then gets empty bytes.
    if (heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &raw_encoder).code !=
        heif_error_Ok)
        return {};
    const std::unique_ptr<heif_encoder, EncRelease> encoder(raw_encoder);
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    // Turns a QImage into a libheif image of interleaved 8-bit RGB, or RGBA when there is an alpha
    // channel. The result owns the libheif image.
    auto heif_image_of = [](const QImage& source) {
        const bool alpha = source.hasAlphaChannel();
        const QImage image =
            source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        heif_image* raw_image = nullptr;
        heif_image_create(image.width(), image.height(), heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          &raw_image);
        std::unique_ptr<heif_image, ImgRelease> img(raw_image);
        heif_image_add_plane(img.get(), heif_channel_interleaved, image.width(), image.height(), 8);
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(img.get(), heif_channel_interleaved, &stride);
        // Copied row by row, because libheif's stride and QImage's line length may be padded
        // differently.
        for (int y = 0; y < image.height(); ++y)
            std::copy_n(image.constScanLine(y), image.width() * (alpha ? 4 : 3),
                        plane + static_cast<std::ptrdiff_t>(y) * stride);
        return img;
    };
    heif_image_handle* raw_handle = nullptr;
    // The temporary image lives until this whole statement is done, so its bare pointer is good
    // for the length of the call.
    if (heif_context_encode_image(ctx.get(), heif_image_of(primary).get(), encoder.get(), nullptr,
                                  &raw_handle)
            .code != heif_error_Ok)
        return {};
    const std::unique_ptr<heif_image_handle, HandleRelease> handle(raw_handle);
    // A null thumbnail means a file without one.
    if (!thumbnail.isNull()) {
        heif_image_handle* raw_thumb = nullptr;
        // libheif may report success and still give no handle, when the picture is too small for
        // the box to need a thumbnail. That counts as a failure here, since the caller asked for
        // one.
        if (heif_context_encode_thumbnail(ctx.get(), heif_image_of(thumbnail).get(), handle.get(),
                                          encoder.get(), nullptr, thumbnail_box, &raw_thumb)
                    .code != heif_error_Ok ||
            !raw_thumb)
            return {};
        // Gives back the handle alone; the thumbnail itself stays in the context and is written
        // with it.
        heif_image_handle_release(raw_thumb);
    }
    QByteArray out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // A lambda without captures can serve as a C callback, so the output array comes in through
    // `user`. It appends, and so copes with data in several pieces.
    writer.write = [](heif_context*, const void* data, size_t size, void* user) {
        static_cast<QByteArray*>(user)->append(static_cast<const char*>(data),
                                               static_cast<qsizetype>(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    if (heif_context_write(ctx.get(), &writer, &out).code != heif_error_Ok) return {};
    return out;
}

bool save_heic(const QImage& source, const QString& path) {
    return write_file(path, heic_of(source));
}

QByteArray heic_grid(const QByteArray& tile_heic, int tile_w, int tile_h, int rows, int columns,
                     int out_w, int out_h) {
    // meta is a full box, so its children begin after 12 bytes.
    const QByteArray meta = child(tile_heic, "meta").mid(12);
    // Follows meta, iprp and ipco down to the decoder configuration, which all tiles share. iprp
    // and ipco are plain boxes with 8 bytes of header.
    const QByteArray hvcc = child(child(child(meta, "iprp").mid(8), "ipco").mid(8), "hvcC");
    // The whole payload is taken as one tile's coded picture, so tile_heic should hold a single
    // picture and no thumbnail.
    const QByteArray data = child(tile_heic, "mdat").mid(8);
    const int tiles = rows * columns;
    // Tiles are numbered from 1, so there must be fewer than 100 of them, or one would share the
    // grid's number.
    const int grid_id = 100;
    QByteArray infe = full_box("infe", 2, 0, be16(grid_id) + be16(0) + "grid" + QByteArray(1, 0));
    // The grid refers to its tiles in this order, which fills the rows from left to right and from
    // top to bottom.
    QByteArray dimg = be16(grid_id) + be16(tiles);
    QByteArray ipma = be32(std::uint32_t(tiles + 1));
    for (int t = 1; t <= tiles; ++t) {
        // Flag 1 marks the tile as hidden, so that readers show the grid and not its parts. The
        // closing zero byte ends an empty name.
        infe += full_box("infe", 2, 1, be16(t) + be16(0) + "hvc1" + QByteArray(1, 0));
        dimg += be16(t);
        // Two properties follow: number 1 with the top bit set for essential, hence 0x81, and
        // number 2.
        ipma += be16(t) + QByteArray("\x02\x81\x02", 3);  // hvcC (essential), tile size
    }
    ipma += be16(grid_id) + QByteArray("\x01\x03", 2);  // grid size
    // Two zero bytes for the version and the flags, which here mean 16-bit sizes. The counts are
    // stored less one: 2 rows of 3 columns go in as 1 and 2.
    const QByteArray grid =
        QByteArray(2, 0) + char(rows - 1) + char(columns - 1) + be16(out_w) + be16(out_h);
    // Properties are numbered from 1 by their place in this box: hvcC is 1, the tile's size 2 and
    // the grid's size 3. The numbers in ipma depend on this order.
    const QByteArray ipco = box("ipco", hvcc + full_box("ispe", 0, 0, be32(tile_w) + be32(tile_h)) +
                                            full_box("ispe", 0, 0, be32(out_w) + be32(out_h)));
    const QByteArray ftyp = child(tile_heic, "ftyp");
    auto meta_with_data_at = [&](std::uint32_t offset) {
        // 0x4400 declares 4-byte offsets and 4-byte lengths, with no base offset and no extent
        // index. All tiles get the same offset, so one coded picture is shown in every cell.
        QByteArray iloc = be16(0x4400) + be16(tiles + 1);
        for (int t = 1; t <= tiles; ++t)
            iloc += be16(t) + be16(0) + be16(0) + be16(1) + be32(offset) + be32(data.size());
        // Construction method 1 counts the offset from the start of idat, where the grid's own
        // description lies, and not from the start of the file.
        iloc += be16(grid_id) + be16(1) + be16(0) + be16(1) + be32(0) + be32(grid.size());
        return full_box("meta", 0, 0,
                        child(meta, "hdlr") + full_box("pitm", 0, 0, be16(grid_id)) +
                            full_box("iloc", 1, 0, iloc) +
                            full_box("iinf", 0, 0, be16(tiles + 1) + infe) +
                            full_box("iref", 0, 0, box("dimg", dimg)) +
                            box("iprp", ipco + full_box("ipma", 0, 0, ipma)) + box("idat", grid));
    };
    // The tiles' offset depends on the size of meta, which itself holds that offset. As the field
    // has a fixed width, a trial run with 0 has the final size; the 8 is the header of mdat.
    const auto offset = std::uint32_t(ftyp.size() + meta_with_data_at(0).size() + 8);
    return ftyp + meta_with_data_at(offset) + box("mdat", data);
}

// Builds a little-endian TIFF with one directory and uncompressed 16-bit samples, laid out as
// header, directory, longer values, pixels. Offsets are worked out before anything is joined.
QByteArray dng_of(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const auto w = static_cast<std::uint32_t>(image.width());
    const auto h = static_cast<std::uint32_t>(image.height());
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        QByteArray value;  // little-endian bytes
    };
    // Both helpers copy numbers as the machine holds them, which is the file's order on a
    // little-endian machine.
    auto u16 = [](std::initializer_list<std::uint16_t> vs) {
        QByteArray b;
        for (auto v : vs) b += QByteArray(reinterpret_cast<const char*>(&v), 2);
        return b;
    };
    auto u32 = [](std::initializer_list<std::uint32_t> vs) {
        QByteArray b;
        for (auto v : vs) b += QByteArray(reinterpret_cast<const char*>(&v), 4);
        return b;
    };
    // Nine signed fractions, numerator before denominator, that make up a 3 by 3 unit matrix.
    const QByteArray identity = u32({1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1});
    // TIFF wants the entries in rising order of their tags. The counts of texts include the
    // closing zero byte: "Test" has 5.
    std::vector<Entry> entries = {
        {254, 4, 1, u32({0})},
        {256, 4, 1, u32({w})},
        {257, 4, 1, u32({h})},
        {258, 3, 1, u16({16})},
        {259, 3, 1, u16({1})},
        {262, 3, 1, u16({32803})},  // colour filter array
        {271, 2, 8, QByteArray("Sorvane", 8)},
        {272, 2, 5, QByteArray("Test", 5)},
        {273, 4, 1, {}},  // strip offset, filled in below
        {274, 3, 1, u16({1})},
        {277, 3, 1, u16({1})},
        {278, 4, 1, u32({h})},
        {279, 4, 1, u32({w * h * 2})},
        {284, 3, 1, u16({1})},
        {33421, 3, 2, u16({2, 2})},
        {33422, 1, 4, QByteArray::fromHex("00010102")},  // R G / G B
        {50706, 1, 4, QByteArray::fromHex("01040000")},  // DNG 1.4
        {50708, 2, 13, QByteArray("Sorvane Test", 13)},
        {50714, 4, 1, u32({0})},
        {50717, 4, 1, u32({4095})},
        {50721, 10, 9, identity},
        {50778, 3, 1, u16({21})},
    };
    // A 2-byte count, 12 bytes an entry and a 4-byte link: 22 entries make 270 bytes, so the
    // longer values start at 8 + 270 = 278.
    const auto ifd_size = static_cast<std::uint32_t>(2 + entries.size() * 12 + 4);
    std::uint32_t extra_at = 8 + ifd_size;
    QByteArray extra;
    // Values of more than 4 bytes lie between the directory and the pixels. Here they are 8 + 5 +
    // 13 + 72 = 98 bytes, so the pixels start at 376.
    const std::uint32_t data_at = [&] {
        std::uint32_t size = 0;
        for (const Entry& e : entries)
            if (e.value.size() > 4) size += static_cast<std::uint32_t>(e.value.size());
        return extra_at + size;
    }();
    QByteArray ifd = u16({static_cast<std::uint16_t>(entries.size())});
    for (Entry& e : entries) {
        // Still empty when the sizes were added up, but its 4 bytes fit inside the entry, so the
        // sum holds.
        if (e.tag == 273) e.value = u32({data_at});
        ifd += u16({e.tag, e.type}) + u32({e.count});
        // An entry has room for 4 bytes. A longer value is replaced by its offset in the file; a
        // shorter one sits at the front, followed by zeros.
        if (e.value.size() > 4) {
            ifd += u32({extra_at + static_cast<std::uint32_t>(extra.size())});
            extra += e.value;
        } else {
            ifd += e.value + QByteArray(4 - e.value.size(), '\0');
        }
    }
    // No further directory follows.
    ifd += u32({0});
    QByteArray pixels;
    pixels.reserve(static_cast<qsizetype>(w * h * 2));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Each pixel keeps one channel, as behind a sensor's filter: red and green take turns
            // on even rows, green and blue on odd ones. This must agree with the pattern in tag
            // 33422.
            const QRgb c = image.pixel(static_cast<int>(x), static_cast<int>(y));
            const int channel = (y % 2 == 0) ? ((x % 2 == 0) ? qRed(c) : qGreen(c))
                                             : ((x % 2 == 0) ? qGreen(c) : qBlue(c));
            // Scales to the white level of tag 50717: 255 becomes 4095 and 128 becomes 2055,
            // rounded down.
            pixels += u16({static_cast<std::uint16_t>(channel * 4095 / 255)});
        }
    // The length is given because the signature ends in a zero byte. The 8 is the directory's
    // offset, right behind this header.
    return QByteArray("II*\0", 4) + u32({8}) + ifd + extra + pixels;
}

QByteArray png_claiming(int width, int height) {
    QByteArray ihdr =
        be32(static_cast<std::uint32_t>(width)) + be32(static_cast<std::uint32_t>(height));
    ihdr += QByteArray::fromHex("0802000000");  // 8-bit RGB, no interlace
    // A zlib stream of a few zero bytes: far too little for the claimed size.
    const QByteArray idat = QByteArray::fromHex("789c636000000001000100");
    // png_chunk gives every chunk a matching CRC, so a reader does not stop at a damaged chunk
    // before it gets to the claimed size.
    return QByteArray::fromHex("89504e470d0a1a0a") + png_chunk("IHDR", ihdr) +
           png_chunk("IDAT", idat) + png_chunk("IEND", {});
}

QByteArray with_exif_orientation(const QByteArray& jpeg, int orientation) {
    // The explicit length keeps the two zero bytes, at which a plain C string would end.
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray::fromHex("4d4d002a00000008");    // big-endian TIFF header, IFD at 8
    exif += QByteArray::fromHex("0001");                // one entry
    exif += QByteArray::fromHex("011200030000000100");  // Orientation, SHORT, count 1
    // The low byte of a 16-bit value whose high byte ends the line above. Orientation 6 makes the
    // entry's value field 00 06 00 00.
    exif += static_cast<char>(orientation);
    exif += QByteArray::fromHex("0000");      // value padding
    exif += QByteArray::fromHex("00000000");  // no next IFD
    QByteArray segment = QByteArray::fromHex("ffe1");
    QByteArray length(2, '\0');
    // The segment's length counts its own two bytes but not the marker: 32 bytes of Exif give 34.
    qToBigEndian(static_cast<std::uint16_t>(exif.size() + 2), length.data());
    segment += length + exif;
    // The segment goes right behind the two-byte start marker, so `jpeg` must begin with one.
    // Everything after it is kept as it was.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QByteArray jpeg_claiming(int width, int height) {
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(QColor(120, 90, 60));
    QByteArray jpeg = encode_picture(small, "jpg", 90);
    // The baseline frame header: FFC0, length, precision, height, width.
    const qsizetype sof = jpeg.indexOf(QByteArray::fromHex("ffc0"));
    // Also taken when the encoding failed, since nothing is found in empty bytes.
    if (sof < 0) return {};
    // The marker and the length take 2 bytes each and the precision 1, so the height is at 5 and
    // the width at 7. Both fields have 16 bits, so 65535 is the largest claim. The coded data
    // still describes 16 by 16 pixels.
    qToBigEndian(static_cast<std::uint16_t>(height), jpeg.data() + sof + 5);
    qToBigEndian(static_cast<std::uint16_t>(width), jpeg.data() + sof + 7);
    return jpeg;
}

#ifdef Q_OS_WIN
// Windows has no setuid: a test that needs an unreadable file skips.
std::optional<std::string> picture_error_as_unprivileged_user(const QString&) {
    return std::nullopt;
}
#else
// Gives the DecodeError's text, "(read)" when the picture could be read, or nullopt when the
// attempt itself could not be carried out. A child process is used because giving up root cannot
// be undone.
std::optional<std::string> picture_error_as_unprivileged_user(const QString& path) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Root is not held back by a file's permission bits, so the child gives up its rights
        // first. The group goes before the user, since without root it could no longer be changed.
        // A process that is not root stays as it is.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
        std::string message = "(read)";
        try {
            imaging::read_reduced_picture(path);
        } catch (const imaging::DecodeError& e) {
            message = e.what();
        }
        const auto written = write(fds[1], message.data(), message.size());
        // _exit skips the exit handlers and stream buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    // The parent's copy of the writing end has to go, or the loop below would never see the end of
    // the data.
    close(fds[1]);
    std::string message;
    char buffer[256];
    // Reads to the end before waiting: a child with more text than the pipe holds would block in
    // write while the parent waited for it. If fork failed, no writer is left and the loop ends at
    // once.
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return std::nullopt;
    // A child that was killed, kept its rights or could not write its whole message counts as no
    // answer.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return message;
}
#endif

}  // namespace sorvane::test

// The HEVC encoder behind save_heic keeps a little global state to the end of
// the process; the leak checker is told so, and only about that library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
