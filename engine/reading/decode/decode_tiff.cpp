// TIFF through libtiff, read row by row or in bands of strips or tiles into
// the reducer, so that the full-size picture is never held. Plain grey and
// RGB pictures of 8 or 16 bits in strips go line by line; everything else
// (palette, CMYK, YCbCr, 1 to 4 bits, tiles, separate planes) goes through
// libtiff's RGBA conversion one band of strips or tiles at a time, but for
// tiles of grey with extra samples, which are unpacked here (GreyTiles).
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

// Per-file state that libtiff's callbacks reach through the client handle.
struct TiffSource {
    QFile* file = nullptr;
    std::string error;     // libtiff's first error message
    bool stopped = false;  // the scan was stopped: a read was refused
};

// A stopped scan's decode refuses libtiff its next read, which libtiff
// reports as an error of the strip or tile; lines and bands look at the flag
// themselves. A refused or failed read gives no bytes, never -1: libtiff
// adds what a read returns to the bytes it has, and clears the rest of its
// buffer from there, so -1 would have it write one byte before the buffer.
tmsize_t on_read(thandle_t handle, void* buffer, tmsize_t size) {
    auto* source = static_cast<TiffSource*>(handle);
    if (decode_stopped()) {
        source->stopped = true;
        return 0;
    }
    const qint64 got = source->file->read(static_cast<char*>(buffer), size);
    if (got >= 0) return got;
    if (source->error.empty()) source->error = source->file->errorString().toStdString();
    return 0;
}
tmsize_t on_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t on_seek(thandle_t handle, toff_t offset, int whence) {
    QFile* file = static_cast<TiffSource*>(handle)->file;
    qint64 target = static_cast<qint64>(offset);
    if (whence == SEEK_CUR) target += file->pos();
    if (whence == SEEK_END) target += file->size();
    if (target < 0 || !file->seek(target)) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(target);
}
int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t handle) {
    return static_cast<toff_t>(static_cast<TiffSource*>(handle)->file->size());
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

void reduce_by_line(TIFF* tif, const TiffSource& source, int width, int height,
                    BoxReducer& reducer) {
    uint16_t bits = 0, samples = 0, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const tmsize_t line_bytes = TIFFScanlineSize(tif);
    if (line_bytes < static_cast<tmsize_t>(width) * samples * (bits / 8))
        throw DecodeError(std::string("inconsistent TIFF line size"));
    std::vector<unsigned char> line(static_cast<std::size_t>(line_bytes));
    std::vector<float> grey(static_cast<std::size_t>(width));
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
    // Samples on the 0..255 scale; 16 bits are not truncated to 8.
    const float scale = bits == 8 ? 1.0f : 1.0f / 257.0f;
    for (int y = 0; y < height; ++y) {
        if (decode_stopped()) throw DecodeStopped();
        if (TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(y), 0) < 0)
            fail(source, "damaged TIFF data");
        const auto* p8 = line.data();
        const auto* p16 = reinterpret_cast<const uint16_t*>(line.data());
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
void reduce_by_band(TIFF* tif, TiffSource& source, int width, int height, BoxReducer& reducer) {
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
            for (int x = 0; x < width; ++x)
                grey[static_cast<std::size_t>(x)] =
                    grey_of(static_cast<int>(TIFFGetR(px[x])), static_cast<int>(TIFFGetG(px[x])),
                            static_cast<int>(TIFFGetB(px[x])));
            compose_over_background(grey, reinterpret_cast<const unsigned char*>(px) + alpha_byte,
                                    sizeof *px, alpha);
            reducer.add_row(grey);
        }
    }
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
    const std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) throw DecodeError(std::string("out of memory"));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &source);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(MAX_DECODE_MEMORY_MB)
                                                           << 20);
    // "m": no memory mapping; the file is read through QFile.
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
    const int width = static_cast<int>(w);
    const int height = static_cast<int>(h);
    const int factor = reduction_factor(width, height, HASH_BOX);
    const MemoryGrant grant = reserve_decode_memory(std::int64_t{width} * (8 * 4 + 4) +
                                                    std::int64_t{reduced_side(width, factor)} *
                                                        reduced_side(height, factor) * 4);

    BoxReducer reducer(width, height, factor);
    if (reads_by_line(tif.get()))
        reduce_by_line(tif.get(), source, width, height, reducer);
    else
        reduce_by_band(tif.get(), source, width, height, reducer);
    return finish({width, height}, reducer.take());
}

}  // namespace

const PictureFormat TIFF_FORMAT{is_tiff, recognise, decode, refusal};

}  // namespace sorvane::imaging::detail
