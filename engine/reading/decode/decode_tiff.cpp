// TIFF through libtiff, read row by row or in bands of strips or tiles into
// the reducer, so that the full-size picture is never held. Plain grey and
// RGB pictures of 8 or 16 bits in strips go line by line (uncompressed lines
// straight from the file's bytes); plain grey and RGB tiles without alpha
// are unpacked here a row of tiles at a time; everything else (palette, CMYK,
// YCbCr, 1 to 4 bits, tiles with alpha, separate planes) goes through
// libtiff's RGBA conversion one band of strips or tiles at a time, but for
// tiles of grey with extra samples, which are unpacked here (GreyTiles).
// Greys that sum exactly go straight into the sums (ExactBoxReducer). The
// file is read through a window of its bytes (TiffSource).
// First page only; the orientation tag is not applied. An alpha sample (an
// extra sample marked associated or unassociated alpha) lays the picture over
// the reading stage's background.
#include "reading/decode/decode_internal.h"

#include <tiffio.h>

#include <QSysInfo>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::imaging::detail {

namespace {

// The file's bytes as libtiff asks for them, through one window of the file
// held here: libtiff reads a strip or tile at a time, often a few kilobytes,
// and those come out of the window, which is refilled in one read where
// libtiff reads next; a read larger than the window goes to libtiff's buffer
// directly. Seeks only move the position. So a picture costs a few reads of
// the file, however small its strips. Lines stored as they are decoded are
// taken from the window itself (StripLines).
struct TiffSource {
    // Fixed, whatever the picture: part of the task's base room.
    static constexpr qint64 WINDOW_BYTES = qint64{1} << 20;

    QFile* file = nullptr;
    qint64 size = 0;  // the file's, when it was opened
    std::unique_ptr<char[]> window;
    qint64 window_start = 0;  // the file offset of window[0]
    qint64 window_held = 0;   // bytes in the window
    qint64 position = 0;      // where libtiff reads next
    std::string error;        // libtiff's first error message, or the file's
    bool stopped = false;     // the scan was stopped: a read was refused

    bool holds(qint64 at, qint64 length) const {
        return at >= window_start && at + length <= window_start + window_held;
    }
    // The window refilled from `at` on: false when the file failed.
    bool fill(qint64 at) {
        if (!window) window.reset(new char[WINDOW_BYTES]);
        window_start = at;
        window_held = 0;
        const qint64 got = read_at(at, window.get(), std::min(WINDOW_BYTES, size - at));
        if (got < 0) return false;
        window_held = got;
        return true;
    }
    // `length` bytes from the file at `at` into `buffer`; what the file
    // gave, or -1 when it failed.
    qint64 read_at(qint64 at, char* buffer, qint64 length) {
        if (!file->seek(at)) return fail_read();
        qint64 done = 0;
        while (done < length) {
            const qint64 got = file->read(buffer + done, length - done);
            if (got < 0) return fail_read();
            if (got == 0) break;  // the end of the file
            done += got;
        }
        return done;
    }
    qint64 fail_read() {
        if (error.empty()) error = file->errorString().toStdString();
        return -1;
    }
};

// A stopped scan's decode refuses libtiff its next read, which libtiff
// reports as an error of the strip or tile; lines and bands look at the flag
// themselves. A refused or failed read gives no bytes, never -1: libtiff
// adds what a read returns to the bytes it has, and clears the rest of its
// buffer from there, so -1 would have it write one byte before the buffer.
tmsize_t on_read(thandle_t handle, void* buffer, tmsize_t size) {
    auto* source = static_cast<TiffSource*>(handle);
    auto* out = static_cast<char*>(buffer);
    const qint64 at = source->position;
    const qint64 wanted = std::max<qint64>(0, std::min<qint64>(size, source->size - at));
    if (!source->holds(at, wanted)) {
        if (decode_stopped()) {
            source->stopped = true;
            return 0;
        }
        if (wanted > TiffSource::WINDOW_BYTES) {
            const qint64 got = source->read_at(at, out, wanted);
            if (got < 0) return 0;
            source->position += got;
            return static_cast<tmsize_t>(got);
        }
        if (!source->fill(at)) return 0;
    }
    const qint64 from = at - source->window_start;
    const qint64 given = std::max<qint64>(0, std::min(wanted, source->window_held - from));
    if (given == 0) return 0;
    std::memcpy(out, source->window.get() + from, static_cast<std::size_t>(given));
    source->position += given;
    return static_cast<tmsize_t>(given);
}
tmsize_t on_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t on_seek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    qint64 target = static_cast<qint64>(offset);
    if (whence == SEEK_CUR) target += source->position;
    if (whence == SEEK_END) target += source->size;
    if (target < 0) return static_cast<toff_t>(-1);
    source->position = target;
    return static_cast<toff_t>(target);
}
int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t handle) {
    return static_cast<toff_t>(static_cast<TiffSource*>(handle)->size);
}
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
    auto* source = static_cast<TiffSource*>(user_data);
    if (source->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        source->error = module && *module ? std::string(module) + ": " + text : std::string(text);
    }
    return 1;  // handled: nothing goes to standard error
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

[[noreturn]] void fail(const TiffSource& source, const char* fallback) {
    if (source.stopped) throw DecodeStopped();
    throw DecodeError(source.error.empty() ? std::string(fallback) : source.error);
}

// The lines of a picture in strips, in order. Lines that a strip stores as
// they are decoded (no compression, the host's byte order, bits in their
// usual order) are read from the source's window in place, with no copy
// through libtiff's strip buffer into a line of its own; the rest, and every
// line of a strip whose stated bytes the file does not hold (libtiff then
// tells what is wrong), come through TIFFReadScanline.
class StripLines {
public:
    StripLines(TIFF* tif, TiffSource& source, std::size_t line_bytes, int bits)
        : tif_(tif), source_(source), line_bytes_(line_bytes), bits_(bits), line_(line_bytes) {
        uint16_t compression = COMPRESSION_NONE, fill_order = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill_order);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip_);
        direct_ = compression == COMPRESSION_NONE && fill_order == FILLORDER_MSB2LSB &&
                  (bits == 8 || !TIFFIsByteSwapped(tif)) && rows_per_strip_ > 0 &&
                  TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets_) && offsets_ &&
                  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts_) && counts_;
        if (direct_) strips_ = TIFFNumberOfStrips(tif);
    }

    // Line y's samples, valid until the next call. Throws DecodeStopped or
    // DecodeError.
    const unsigned char* at(int y) {
        if (decode_stopped()) throw DecodeStopped();
        const auto row = static_cast<uint32_t>(y);
        if (const qint64 offset = stored_at(row); offset >= 0) {
            const auto length = static_cast<qint64>(line_bytes_);
            if (!source_.holds(offset, length)) {
                if (!source_.fill(offset)) fail(source_, "damaged TIFF data");
                if (!source_.holds(offset, length))
                    throw DecodeError(std::string("the file changed while it was read"));
            }
            const char* in = source_.window.get() + (offset - source_.window_start);
            // 16-bit samples are read where they are only when aligned.
            if (bits_ == 8 || reinterpret_cast<std::uintptr_t>(in) % alignof(uint16_t) == 0)
                return reinterpret_cast<const unsigned char*>(in);
            std::memcpy(line_.data(), in, line_bytes_);
            return line_.data();
        }
        if (TIFFReadScanline(tif_, line_.data(), row, 0) < 0) fail(source_, "damaged TIFF data");
        return line_.data();
    }

private:
    // Where line `row` lies in the file, when its strip holds it as it is.
    qint64 stored_at(uint32_t row) const {
        if (!direct_) return -1;
        const uint32_t strip = row / rows_per_strip_;
        if (strip >= strips_) return -1;
        uint32_t image_length = 0;
        TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &image_length);
        const uint32_t first = strip * rows_per_strip_;
        const std::uint64_t rows = std::min(rows_per_strip_, image_length - first);
        const std::uint64_t needed = rows * line_bytes_;
        const std::uint64_t start = offsets_[strip];
        if (counts_[strip] < needed || start > static_cast<std::uint64_t>(source_.size) ||
            needed > static_cast<std::uint64_t>(source_.size) - start)
            return -1;
        return static_cast<qint64>(start + std::uint64_t{row - first} * line_bytes_);
    }

    TIFF* tif_;
    TiffSource& source_;
    std::size_t line_bytes_;
    int bits_;
    std::vector<unsigned char> line_;
    bool direct_ = false;
    uint32_t rows_per_strip_ = 0;
    uint32_t strips_ = 0;
    const std::uint64_t* offsets_ = nullptr;
    const std::uint64_t* counts_ = nullptr;
};

// The compressions that every build's libtiff decodes: its own codecs, which
// every build has. Others it has only where it was built with their
// libraries (Debian's has LZMA, ZSTD, WebP, JBIG and LERC, the Windows
// build's none of them), and a picture that one system reads and another
// refuses would make their scans find otherwise: those are refused
// everywhere, before anything is decoded.
void check_compression(TIFF* tif) {
    uint16_t scheme = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &scheme);
    switch (scheme) {
        case COMPRESSION_NONE:
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTRLEW:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
        case COMPRESSION_LZW:
        case COMPRESSION_OJPEG:
        case COMPRESSION_JPEG:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_PACKBITS:
        case COMPRESSION_NEXT:
        case COMPRESSION_THUNDERSCAN:
        case COMPRESSION_PIXARLOG:
        case COMPRESSION_SGILOG:
        case COMPRESSION_SGILOG24:
            return;
        default:
            break;
    }
    struct Named {
        uint16_t scheme;
        const char* name;
    };
    static constexpr Named NAMES[] = {
        {COMPRESSION_LZMA, "LZMA"}, {COMPRESSION_ZSTD, "ZSTD"}, {COMPRESSION_WEBP, "WebP"},
        {COMPRESSION_JBIG, "JBIG"}, {COMPRESSION_LERC, "LERC"},
    };
    QString name = QString::number(scheme);
    for (const Named& n : NAMES)
        if (n.scheme == scheme) name = QString::fromLatin1(n.name);
    throw DecodeError(QStringLiteral("TIFF compression %1 is not read").arg(name));
}

// Deflate strips and tiles decoded by zlib on every build. Debian's libtiff
// hands a whole strip or tile to libdeflate, which reads the stream to its
// end and checks its checksum, and leaves what it cannot fill of a buffer
// unwritten; zlib, the only one the Windows build has, stops once the strip
// or tile is full. A damaged stream would then be read on one system and
// refused on the other, or read into other pixels.
void decode_deflate_by_zlib(TIFF* tif) {
    uint16_t scheme = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &scheme);
    if (scheme != COMPRESSION_ADOBE_DEFLATE && scheme != COMPRESSION_DEFLATE) return;
    if (!TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB))
        throw DecodeError(std::string("TIFF Deflate decoder not available"));
}

// What the picture's first extra sample, the one after its colour samples,
// is: associated alpha (colour premultiplied by it), unassociated alpha, or
// anything else, which is not looked at (an extra sample of unspecified
// meaning included: TIFF does not make it alpha).
AlphaKind stored_alpha(TIFF* tif) {
    uint16_t count = 0;
    const uint16_t* kinds = nullptr;
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0 || !kinds)
        return AlphaKind::None;
    if (kinds[0] == EXTRASAMPLE_ASSOCALPHA) return AlphaKind::Premultiplied;
    if (kinds[0] == EXTRASAMPLE_UNASSALPHA) return AlphaKind::Straight;
    return AlphaKind::None;
}

// Grey and RGB lines of 8 or 16 bits, samples side by side in strips: the
// common case, read one line at a time.
bool reads_by_line(TIFF* tif) {
    uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT)
        return false;
    if (bits != 8 && bits != 16) return false;
    if (photometric == PHOTOMETRIC_RGB) return samples >= 3;
    if (photometric == PHOTOMETRIC_SEPARATED) {
        uint16_t inks = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
        return inks == INKSET_CMYK && samples >= 4;
    }
    return (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
           samples >= 1;
}

// Plain grey and RGB lines without alpha, whose greys sum exactly
// (ExactBoxReducer): each line goes from libtiff's samples straight into the
// sums.
GreyImage reduce_plain_lines(StripLines& lines, int width, int height, int factor, int bits,
                             std::size_t step, bool rgb) {
    // 16-bit samples on the 0..255 scale as reduce_by_line scales them, from
    // a table rather than a conversion and a product a sample.
    static const std::vector<float> levels = [] {
        std::vector<float> table(std::size_t{1} << 16);
        for (std::size_t v = 0; v < table.size(); ++v)
            table[v] = static_cast<float>(v) * (1.0f / 257.0f);
        return table;
    }();
    const float* level = levels.data();
    const Rgb8Greys greys;
    ExactBoxReducer reducer(width, height, factor);
    for (int y = 0; y < height; ++y) {
        const unsigned char* p8 = lines.at(y);
        const auto* p16 = reinterpret_cast<const uint16_t*>(p8);
        const auto at = [step](int x) { return static_cast<std::size_t>(x) * step; };
        if (bits == 8 && rgb) {
            reducer.add_row([&](int x) {
                const unsigned char* p = p8 + at(x);
                return greys(p[0], p[1], p[2]);
            });
        } else if (bits == 8) {
            reducer.add_row([&](int x) -> int { return p8[at(x)]; });
        } else if (rgb) {
            reducer.add_row([&](int x) {
                const uint16_t* p = p16 + at(x);
                return 0.299f * level[p[0]] + 0.587f * level[p[1]] + 0.114f * level[p[2]];
            });
        } else {
            reducer.add_row([&](int x) { return level[p16[at(x)]]; });
        }
    }
    return reducer.take();
}

GreyImage reduce_by_line(TIFF* tif, TiffSource& source, int width, int height, int factor) {
    uint16_t bits = 0, samples = 0, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const tmsize_t line_bytes = TIFFScanlineSize(tif);
    if (line_bytes < static_cast<tmsize_t>(width) * samples * (bits / 8))
        throw DecodeError(std::string("inconsistent TIFF line size"));
    const bool rgb = photometric == PHOTOMETRIC_RGB;
    const bool cmyk = photometric == PHOTOMETRIC_SEPARATED;
    const bool inverted = photometric == PHOTOMETRIC_MINISWHITE;
    const std::size_t step = samples;
    // The alpha sample follows the colour ones. Inks (CMYK, white as zero)
    // stored premultiplied are taken as they are: that is exact where a
    // pixel is opaque or fully transparent, and no writer we know makes them.
    const int colours = rgb ? 3 : cmyk ? 4 : 1;
    AlphaKind alpha = samples > colours ? stored_alpha(tif) : AlphaKind::None;
    if (alpha == AlphaKind::Premultiplied && (cmyk || inverted)) alpha = AlphaKind::Straight;
    StripLines lines(tif, source, static_cast<std::size_t>(line_bytes), bits);
    if (alpha == AlphaKind::None && !cmyk && !inverted)
        return reduce_plain_lines(lines, width, height, factor, bits, step, rgb);
    std::vector<float> grey(static_cast<std::size_t>(width));
    // Samples on the 0..255 scale; 16 bits are not truncated to 8.
    const float scale = bits == 8 ? 1.0f : 1.0f / 257.0f;
    BoxReducer reducer(width, height, factor);
    for (int y = 0; y < height; ++y) {
        const auto* p8 = lines.at(y);
        const auto* p16 = reinterpret_cast<const uint16_t*>(p8);
        const auto sample = [&](std::size_t i) {
            return bits == 8 ? static_cast<float>(p8[i]) : static_cast<float>(p16[i]) * scale;
        };
        if (bits == 8 && rgb) {  // the common case, kept simple for speed
            grey_row_8bit(p8, width, samples, grey.data(), {alpha, colours});
            reducer.add_row(grey);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(x) * step;
            float value = 0;
            if (rgb) {
                value = 0.299f * sample(at) + 0.587f * sample(at + 1) + 0.114f * sample(at + 2);
            } else if (cmyk) {  // inks: 255 is full ink; the colour left under black
                const float white = (255.0f - sample(at + 3)) / 255.0f;
                value =
                    white * (0.299f * (255.0f - sample(at)) + 0.587f * (255.0f - sample(at + 1)) +
                             0.114f * (255.0f - sample(at + 2)));
            } else {  // the first sample; any others are alpha or extra
                value = sample(at);
            }
            grey[static_cast<std::size_t>(x)] = value;
        }
        if (inverted)
            for (float& v : grey) v = 255.0f - v;
        if (bits == 8)
            compose_over_background(grey, p8 + colours, step, alpha);
        else
            compose_over_background(grey, p16 + colours, step, alpha);
        reducer.add_row(grey);
    }
    return reducer.take();
}

// Tiles of grey and extra samples side by side, 8 or 16 bits. libtiff's RGBA
// conversion steps through a tile that it cuts at the picture's right edge
// as if each pixel were one sample, and so gives wrong pixels there when
// there are extra samples (an alpha channel among them): such tiles are
// turned into its packed pixels here instead, as it would make them (grey
// through the same tone map, the high byte of 16-bit samples), with the
// first extra sample as their alpha.
struct GreyTiles {
    uint32_t tile_width = 0;
    uint32_t tile_height = 0;
    int samples = 0;
    int bytes = 1;  // a sample's
    bool inverted = false;
    std::size_t tile_bytes = 0;

    static std::optional<GreyTiles> of(TIFF* tif, const TIFFRGBAImage& image) {
        const bool grey = image.photometric == PHOTOMETRIC_MINISBLACK ||
                          image.photometric == PHOTOMETRIC_MINISWHITE;
        if (!TIFFIsTiled(tif) || !grey || !image.isContig || image.samplesperpixel < 2 ||
            (image.bitspersample != 8 && image.bitspersample != 16))
            return std::nullopt;
        GreyTiles tiles;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tiles.tile_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tiles.tile_height);
        tiles.samples = image.samplesperpixel;
        tiles.bytes = image.bitspersample / 8;
        tiles.inverted = image.photometric == PHOTOMETRIC_MINISWHITE;
        const tmsize_t size = TIFFTileSize(tif);
        const auto needed = std::uint64_t{tiles.tile_width} * tiles.tile_height *
                            static_cast<std::uint64_t>(tiles.samples * tiles.bytes);
        if (tiles.tile_width == 0 || tiles.tile_height == 0 || size <= 0 ||
            static_cast<std::uint64_t>(size) < needed)
            throw DecodeError(std::string("inconsistent TIFF tile size"));
        tiles.tile_bytes = static_cast<std::size_t>(size);
        return tiles;
    }

    // Rows [top, top + rows) of the picture, a band within one row of
    // tiles, into `raster` (`width` pixels a row). False when a tile cannot
    // be read.
    bool get(TIFF* tif, uint32_t top, uint32_t rows, int width, std::vector<unsigned char>& tile,
             std::vector<uint32_t>& raster) const {
        const uint32_t tile_top = top / tile_height * tile_height;
        const auto pixel_bytes = static_cast<std::size_t>(samples * bytes);
        for (uint32_t left = 0; left < static_cast<uint32_t>(width); left += tile_width) {
            if (TIFFReadTile(tif, tile.data(), left, top, 0, 0) < 0) return false;
            const uint32_t columns = std::min(tile_width, static_cast<uint32_t>(width) - left);
            for (uint32_t r = 0; r < rows; ++r) {
                const unsigned char* in =
                    tile.data() + std::size_t{top - tile_top + r} * tile_width * pixel_bytes;
                uint32_t* out =
                    raster.data() + std::size_t{r} * static_cast<std::size_t>(width) + left;
                for (uint32_t x = 0; x < columns; ++x, in += pixel_bytes) {
                    uint32_t v = grey(in);
                    if (inverted) v = 255 - v;
                    out[x] = v | v << 8 | v << 16 | alpha(in) << 24;
                }
            }
        }
        return true;
    }

private:
    // A pixel's grey and first extra sample on the 0..255 scale, as libtiff
    // reads them (its 16-bit grey by the high byte, its 16-bit alpha
    // rounded).
    uint32_t grey(const unsigned char* pixel) const {
        if (bytes == 1) return pixel[0];
        uint16_t v = 0;
        std::memcpy(&v, pixel, 2);
        return v >> 8;
    }
    uint32_t alpha(const unsigned char* pixel) const {
        if (bytes == 1) return pixel[1];
        uint16_t v = 0;
        std::memcpy(&v, pixel + 2, 2);
        return (uint32_t{v} + 128) / 257;
    }
};

// Tiles of plain grey or RGB, 8 or 16 bits, samples side by side, without
// alpha: each tile is read once and its share of every row goes from its
// samples straight into the sums, through the 8-bit values that libtiff's
// RGBA conversion would have packed (16-bit RGB rounded to 8 bits, 16-bit
// grey by its high byte, white as zero inverted, grey as three equal
// samples): the band reader's greys to the bit, without its packed band.
// Nothing when the picture is not such, or its tiles do not hold whole
// blocks of the reduction.
std::optional<GreyImage> reduce_plain_tiles(TIFF* tif, const TiffSource& source, int width,
                                            int height, int factor) {
    uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) ||
        planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT || (bits != 8 && bits != 16))
        return std::nullopt;
    const bool rgb = photometric == PHOTOMETRIC_RGB && samples >= 3;
    const bool grey =
        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
        samples >= 1;
    if ((!rgb && !grey) || stored_alpha(tif) != AlphaKind::None) return std::nullopt;
    uint32_t tile_width = 0, tile_height = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
    if (tile_width == 0 || tile_height == 0 || tile_width % static_cast<uint32_t>(factor) != 0)
        return std::nullopt;
    const auto pixel_bytes = static_cast<std::size_t>(samples) * (bits / 8);
    const tmsize_t tile_bytes = TIFFTileSize(tif);
    if (tile_bytes <= 0 || static_cast<std::uint64_t>(tile_bytes) <
                               std::uint64_t{tile_width} * tile_height * pixel_bytes)
        throw DecodeError(std::string("inconsistent TIFF tile size"));

    // One row of tiles at a time.
    const auto tile_size = static_cast<std::size_t>(tile_bytes);
    const uint32_t across = (static_cast<uint32_t>(width) + tile_width - 1) / tile_width;
    const MemoryGrant room = reserve_decode_memory(static_cast<std::int64_t>(across * tile_size));
    std::vector<unsigned char> tiles(across * tile_size);
    const bool inverted = photometric == PHOTOMETRIC_MINISWHITE;
    const Rgb8Greys greys;
    const auto eight = [](uint16_t v) { return (unsigned{v} + 128) / 257; };
    const auto grey_of_level = [&](unsigned v) {
        if (inverted) v = 255 - v;
        return greys(v, v, v);
    };
    ExactBoxReducer reducer(width, height, factor);
    for (uint32_t top = 0; top < static_cast<uint32_t>(height); top += tile_height) {
        if (decode_stopped()) throw DecodeStopped();
        for (uint32_t t = 0; t < across; ++t)
            if (TIFFReadTile(tif, tiles.data() + t * tile_size, t * tile_width, top, 0, 0) < 0)
                fail(source, "damaged TIFF data");
        const uint32_t rows = std::min(tile_height, static_cast<uint32_t>(height) - top);
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t t = 0; t < across; ++t) {
                const unsigned char* row =
                    tiles.data() + t * tile_size + std::size_t{r} * tile_width * pixel_bytes;
                const auto left = static_cast<int>(t * tile_width);
                const int count = std::min(static_cast<int>(tile_width), width - left);
                const auto pixel = [&](int i) {
                    return row + static_cast<std::size_t>(i) * pixel_bytes;
                };
                const auto wide = [&](int i) {
                    return reinterpret_cast<const uint16_t*>(pixel(i));
                };
                if (bits == 8 && rgb)
                    reducer.add_part(left, count, [&](int i) {
                        const unsigned char* p = pixel(i);
                        return greys(p[0], p[1], p[2]);
                    });
                else if (bits == 8)
                    reducer.add_part(left, count, [&](int i) { return grey_of_level(*pixel(i)); });
                else if (rgb)
                    reducer.add_part(left, count, [&](int i) {
                        const uint16_t* p = wide(i);
                        return greys(eight(p[0]), eight(p[1]), eight(p[2]));
                    });
                else
                    reducer.add_part(left, count,
                                     [&](int i) { return grey_of_level(*wide(i) >> 8u); });
            }
            reducer.end_row();
        }
    }
    return reducer.take();
}

// How the colour that the band reader hands over stands to its alpha, for a
// picture whose alpha sample is `stored`: libtiff multiplies unassociated
// colour by the alpha itself, except for 8-bit grey and alpha side by side,
// which it hands over as stored; so does GreyTiles.
AlphaKind converted_alpha(TIFF* tif, const TIFFRGBAImage& image, AlphaKind stored) {
    if (stored == AlphaKind::None) return AlphaKind::None;
    const bool grey =
        image.photometric == PHOTOMETRIC_MINISBLACK || image.photometric == PHOTOMETRIC_MINISWHITE;
    const bool as_stored =
        (grey && image.isContig && image.bitspersample == 8 && image.samplesperpixel == 2) ||
        GreyTiles::of(tif, image);
    if (!as_stored) return AlphaKind::Premultiplied;
    // White as zero stored premultiplied is taken as it is, as line by line.
    if (image.photometric == PHOTOMETRIC_MINISWHITE) return AlphaKind::Straight;
    return stored;
}

// Anything libtiff can turn into RGBA, a band of whole strips or tiles at a
// time, so that each is decoded once.
GreyImage reduce_by_band(TIFF* tif, TiffSource& source, int width, int height, int factor) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) throw DecodeError(std::string(message));
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, tif, 1, message)) throw DecodeError(std::string(message));
    struct End {
        TIFFRGBAImage* image;
        ~End() { TIFFRGBAImageEnd(image); }
    } end{&image};
    // Rows as stored, top row first, whatever the orientation tag says.
    image.req_orientation = image.orientation;
    const AlphaKind alpha = converted_alpha(tif, image, stored_alpha(tif));
    // The alpha byte of each packed pixel (TIFFGetA), as it lies in memory.
    const std::size_t alpha_byte = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? 3 : 0;

    uint32_t band = 0;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    if (band == 0 || band > static_cast<uint32_t>(height)) band = static_cast<uint32_t>(height);
    const std::optional<GreyTiles> grey_tiles = GreyTiles::of(tif, image);
    const MemoryGrant grant =
        reserve_decode_memory(std::int64_t{width} * band * 4 * 2 + std::int64_t{width} * 4 +
                              static_cast<std::int64_t>(grey_tiles ? grey_tiles->tile_bytes : 0));

    // Zeroed, so that no value can come from memory libtiff left alone.
    std::vector<uint32_t> raster(static_cast<std::size_t>(width) * band, 0);
    std::vector<unsigned char> tile(grey_tiles ? grey_tiles->tile_bytes : 0);
    std::vector<float> grey(static_cast<std::size_t>(width));
    // Opaque pixels' greys, whole samples through grey_of, sum exactly.
    std::optional<ExactBoxReducer> exact;
    std::optional<BoxReducer> composed;
    if (alpha == AlphaKind::None)
        exact.emplace(width, height, factor);
    else
        composed.emplace(width, height, factor);
    const Rgb8Greys greys;
    for (uint32_t top = 0; top < static_cast<uint32_t>(height); top += band) {
        const uint32_t rows = std::min<uint32_t>(band, static_cast<uint32_t>(height) - top);
        if (decode_stopped()) throw DecodeStopped();
        image.row_offset = static_cast<int>(top);
        image.col_offset = 0;
        const bool read = grey_tiles ? grey_tiles->get(tif, top, rows, width, tile, raster)
                                     : TIFFRGBAImageGet(&image, raster.data(),
                                                        static_cast<uint32_t>(width), rows);
        if (!read) fail(source, "damaged TIFF data");
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t* px = raster.data() + static_cast<std::size_t>(r) * width;
            if (exact) {
                exact->add_row([&](int x) {
                    const uint32_t p = px[x];
                    return greys(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p));
                });
                continue;
            }
            for (int x = 0; x < width; ++x)
                grey[static_cast<std::size_t>(x)] =
                    greys(TIFFGetR(px[x]), TIFFGetG(px[x]), TIFFGetB(px[x]));
            compose_over_background(grey, reinterpret_cast<const unsigned char*>(px) + alpha_byte,
                                    sizeof *px, alpha);
            composed->add_row(grey);
        }
    }
    return exact ? exact->take() : composed->take();
}

bool is_tiff(const QByteArray& head) {
    return starts_with(head, "II*\0", 4) || starts_with(head, "MM\0*", 4) ||
           starts_with(head, "II+\0", 4) || starts_with(head, "MM\0+", 4);
}

bool recognise(PictureFile& file) { return is_tiff(file.head()); }

QString refusal(PictureFile&) { return QStringLiteral("not a TIFF file"); }

ReducedPicture decode(PictureFile& file) {
    TiffSource source;
    source.file = &file.from_start();
    source.size = file.size();
    const std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) throw DecodeError(std::string("out of memory"));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &source);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(MAX_DECODE_MEMORY_MB)
                                                           << 20);
    // "m": no memory mapping; the file is read through the window.
    const std::unique_ptr<TIFF, TiffClose> tif(
        TIFFClientOpenExt("picture", "rm", &source, on_read, on_write, on_seek, on_close, on_size,
                          on_map, on_unmap, options.get()));
    if (!tif) fail(source, "not a readable TIFF file");

    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
        fail(source, "TIFF file without a picture size");
    check_size(w, h);
    check_compression(tif.get());
    decode_deflate_by_zlib(tif.get());
    const int width = static_cast<int>(w);
    const int height = static_cast<int>(h);
    const int factor = reduction_factor(width, height, HASH_BOX);
    const MemoryGrant grant = reserve_decode_memory(std::int64_t{width} * (8 * 4 + 4) +
                                                    std::int64_t{reduced_side(width, factor)} *
                                                        reduced_side(height, factor) * 4);

    if (reads_by_line(tif.get()))
        return finish({width, height}, reduce_by_line(tif.get(), source, width, height, factor));
    if (std::optional<GreyImage> tiles =
            reduce_plain_tiles(tif.get(), source, width, height, factor))
        return finish({width, height}, std::move(*tiles));
    return finish({width, height}, reduce_by_band(tif.get(), source, width, height, factor));
}

}  // namespace

const PictureFormat TIFF_FORMAT{is_tiff, recognise, decode, refusal};

}  // namespace sorvane::imaging::detail
