// bare-decode-bench: the reading stage's read of TIFF and HEIC pictures beside
// the bare decode of the same files by their library, file by file, with the
// ratio of the two. See bench/README.md.
//
//   bare-decode-bench [--rounds N] [--only tiff|heic] [--match TEXT] [--corpus DIR]
//
// --match keeps the pictures whose name (as printed) holds TEXT.
// The pictures are written by the bench (photo-like: smooth light, edges,
// fine texture and a sensor's grain): TIFFs of 12 and 24 megapixels in strips
// and tiles, 8 and 16 bits, RGB and grey, uncompressed, LZW and Deflate; HEICs
// at phone sizes. With --corpus they are kept in DIR and made only when
// missing, so that two builds read the same files; otherwise they go to a
// temporary folder.
//
// Our read: read_reduced_picture within a ReadingTask on the reading stage's
// budget, as a scan reads a file. The bare decode: libtiff opening the file
// itself and decoding every line into memory (TIFFReadScanline for 8 and 16
// bits in strips, which our reader takes line by line, TIFFReadRGBAImage for
// the rest), and libheif's heif_decode_image of the primary image as stored
// (its own chroma and depth, no conversion). The bare decodes write into one
// buffer kept from file to file, so that they pay for no fresh memory.
//
// Each round takes every file in turn, our read and the bare decode three
// times each in a row (which goes first alternates from round to round), and
// keeps the fastest of each; the table gives the medians over the rounds of
// the process's CPU time and of the wall time, and the median of the
// round-by-round ratios of CPU times. The row for a format sums the medians
// of its files. The hashes and a checksum of the reduced picture's bits show
// that two builds read alike.
#include "process_clock.h"
#include "reading/decode/image_decode.h"
#include "reading/image_hash.h"
#include "reading/memory_budget.h"

#include <libheif/heif.h>
#include <tiffio.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using sorvane::bench::cpu_seconds;
namespace imaging = sorvane::imaging;

// ---------------------------------------------------------------------------
// Pictures

// A photo-like picture at 16 bits a sample, RGB: smooth light over the
// whole frame, a few hard-edged shapes, a band of fine texture and grain.
struct Photo {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> rgb;  // width * height * 3

    // No bounds check: x must lie in 0..width-1 and y in 0..height-1. write_tiff tests for this
    // before it calls, since tiles can reach past the picture.
    const std::uint16_t* pixel(int x, int y) const {
        return rgb.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(x)) *
                                3;
    }
};

// The light at a pixel is a column term times a row term; shapes, texture, tint and grain are then
// laid over it. Nothing but the size and the seed goes in, so the same arguments give the same
// picture again.
Photo photo(int width, int height, std::uint32_t seed) {
    Photo p{width, height, std::vector<std::uint16_t>(std::size_t{3} * width * height)};
    // The sines along x depend on the column alone, so they are worked out once per column here
    // and not once per pixel below.
    std::vector<float> across(static_cast<std::size_t>(width));
    std::vector<float> texture_x(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        const float u = static_cast<float>(x) / static_cast<float>(width);
        across[static_cast<std::size_t>(x)] =
            0.5f + 0.25f * std::sin(6.0f * u + static_cast<float>(seed)) + 0.1f * std::sin(17 * u);
        texture_x[static_cast<std::size_t>(x)] = std::sin(static_cast<float>(x) * 0.9f);
    }
    // State of a linear congruential generator. The unsigned arithmetic wraps modulo 2^32, which
    // the generator relies on.
    std::uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        const float v = static_cast<float>(y) / static_cast<float>(height);
        const float down = 0.35f + 0.3f * v + 0.1f * std::cos(9.0f * v + static_cast<float>(seed));
        const float texture_y = std::sin(static_cast<float>(y) * 0.7f);
        // The textured band is chosen by row: of 3000 rows, it takes 1651 to 2399.
        const bool textured = v > 0.55f && v < 0.8f;
        std::uint16_t* out = p.rgb.data() + std::size_t{3} * static_cast<std::size_t>(width) *
                                                static_cast<std::size_t>(y);
        for (int x = 0; x < width; ++x, out += 3) {
            const float u = static_cast<float>(x) / static_cast<float>(width);
            float light = across[static_cast<std::size_t>(x)] * down * 1.6f;
            // Shapes: a disc and a bar, darker, with hard edges.
            const float dx = u - 0.3f, dy = v - 0.4f;
            // Distances are fractions of the width and of the height, so the disc is an ellipse in
            // pixels: at 4000 x 3000 it is centred on (1200, 1200) and reaches about 566 pixels
            // sideways and 424 up and down.
            if (dx * dx + dy * dy < 0.02f) light *= 0.45f;
            if (u > 0.65f && u < 0.72f) light *= 0.7f;
            // Added after the shapes have darkened the light, so the texture keeps its full
            // strength inside the bar.
            if (textured) light += 0.06f * texture_x[static_cast<std::size_t>(x)] * texture_y;
            for (int c = 0; c < 3; ++c) {
                // One step per sample, not per pixel, so the three colours get separate grain.
                // Skipping a step anywhere would shift the grain of all samples after it.
                state = state * 1664525u + 1013904223u;
                // Takes the upper 16 bits, because the low bits of such a generator repeat after
                // short periods. The result lies between -0.015 and just under +0.015.
                const float grain = (static_cast<float>(state >> 16) / 65536.0f - 0.5f) * 0.03f;
                const float tint = c == 0 ? 1.05f : c == 1 ? 0.95f : 0.8f + 0.3f * v;
                // The clamp has to come before the conversion: a float outside the integer type's
                // range has no defined result. At 1.0 the next line gets 65535.5, which truncates
                // to 65535.
                const float value = std::clamp(light * tint + grain, 0.0f, 1.0f);
                out[c] = static_cast<std::uint16_t>(value * 65535.0f + 0.5f);
            }
        }
    }
    return p;
}

// main fills this by position, so the order of the fields matters. bits is 8 or 16, the two depths
// write_tiff packs; rows_per_strip counts only when tile is 0, and a tile side must be a multiple
// of 16, as TIFF demands.
struct TiffLayout {
    bool grey = false;
    int bits = 8;
    bool alpha = false;  // an unassociated alpha sample, fading at the edges
    std::uint16_t compression = COMPRESSION_NONE;
    int tile = 0;                      // square tiles of this side, or strips
    std::uint32_t rows_per_strip = 0;  // 0: libtiff's default (strips of about 8 KB)
};

// Sets the tags first, then packs the 16-bit photo row by row into the layout's samples and hands
// them to libtiff as tiles or scanlines. Returns false when the file can't be opened or a write
// fails.
bool write_tiff(const QString& path, const Photo& p, const TiffLayout& layout) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) return false;
    const int colours = layout.grey ? 1 : 3;
    const int samples = colours + (layout.alpha ? 1 : 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(layout.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(samples));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    // The predictor tag belongs to the LZW and Deflate codecs, so libtiff knows it only once the
    // compression has been set above.
    if (layout.compression != COMPRESSION_NONE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (layout.alpha) {
        const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (layout.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(layout.tile));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(layout.tile));
    } else {
        // The default is worked out from the line size, so the width, depth, samples and planar
        // layout must be set by now. An 8-bit RGB line of 4000 pixels takes 12,000 bytes, more
        // than 8 KB, so each strip then holds one row.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                     layout.rows_per_strip ? layout.rows_per_strip : TIFFDefaultStripSize(tif, 0));
    }
    const int bytes = layout.bits / 8;
    const std::size_t pixel_bytes = static_cast<std::size_t>(samples * bytes);
    // One row of samples at (x0, y) for `count` pixels.
    auto row_of = [&](int x0, int y, int count, unsigned char* out) {
        for (int i = 0; i < count; ++i, out += pixel_bytes) {
            const int x = x0 + i;
            // Tiles at the right and bottom edges stick out of the picture and are padded with
            // zeros. With 256-pixel tiles on 4000 columns the last tile starts at 3840: 160 real
            // pixels, then 96 of padding.
            if (x >= p.width || y >= p.height) {
                std::memset(out, 0, pixel_bytes);
                continue;
            }
            const std::uint16_t* px = p.pixel(x, y);
            std::uint16_t s[4];
            // Grey is a weighted sum in integers. The weights add up to 1000, so the sum is at
            // most 65,535,000 and fits 32 bits, and white stays 65535.
            if (layout.grey)
                s[0] = static_cast<std::uint16_t>((px[0] * 299u + px[1] * 587u + px[2] * 114u) /
                                                  1000u);
            else
                std::copy_n(px, 3, s);
            if (layout.alpha) {
                // Distance to the nearest border. Alpha rises in proportion to it and is full from
                // an eighth of the height inwards: with 3000 rows that is 375 pixels, and a
                // distance of 100 gives 17476. The height must be at least 8, or the divisor is
                // zero.
                const int edge = std::min({x, y, p.width - 1 - x, p.height - 1 - y});
                s[colours] =
                    static_cast<std::uint16_t>(std::min(65535, edge * 65535 / (p.height / 8)));
            }
            // Eight-bit samples keep the high byte. Sixteen-bit ones are copied in the machine's
            // own byte order, which is what libtiff expects of samples in memory.
            for (int k = 0; k < samples; ++k) {
                if (bytes == 1)
                    out[k] = static_cast<unsigned char>(s[k] >> 8);
                else
                    std::memcpy(out + 2 * k, &s[k], 2);
            }
        }
    };
    bool ok = true;
    if (layout.tile) {
        // One buffer serves all tiles. row_of rewrites it in full, padding included, so nothing of
        // the previous tile is left in it.
        std::vector<unsigned char> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
        for (int ty = 0; ok && ty < p.height; ty += layout.tile)
            for (int tx = 0; ok && tx < p.width; tx += layout.tile) {
                for (int r = 0; r < layout.tile; ++r)
                    row_of(tx, ty + r, layout.tile,
                           tile.data() + static_cast<std::size_t>(r) *
                                             static_cast<std::size_t>(layout.tile) * pixel_bytes);
                ok = TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(tx),
                                   static_cast<std::uint32_t>(ty), 0, 0) >= 0;
            }
    } else {
        std::vector<unsigned char> line(static_cast<std::size_t>(p.width) * pixel_bytes);
        // Rows go out from top to bottom, as a compressed strip has to be written in order. The
        // line is packed afresh for each row, so it does not matter if libtiff alters the buffer
        // while encoding.
        for (int y = 0; ok && y < p.height; ++y) {
            row_of(0, y, p.width, line.data());
            ok = TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0) >= 0;
        }
    }
    // Closing also flushes the last strip and writes the directory, and it frees the handle after
    // a failed write too.
    TIFFClose(tif);
    return ok;
}

// A HEIC of the picture through libheif's HEVC encoder, coded as 4:2:0 at
// `bits` bits (the YCbCr planes made here, limited range as phones code it).
bool write_heic(const QString& path, const Photo& p, int bits, int quality) {
    heif_context* ctx = heif_context_alloc();
    // This and the image start as null so that the clean-up at the end can tell what was really
    // made, whichever step failed.
    heif_encoder* encoder = nullptr;
    bool ok = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code ==
              heif_error_Ok;
    heif_image* image = nullptr;
    if (ok) {
        heif_encoder_set_lossy_quality(encoder, quality);
        heif_encoder_set_parameter_string(encoder, "preset", "fast");
        ok = heif_image_create(p.width, p.height, heif_colorspace_YCbCr, heif_chroma_420, &image)
                 .code == heif_error_Ok;
    }
    if (ok) {
        // Chroma planes have half the size, rounded up, so that an odd last column or row still
        // has a chroma sample: a width of 5 gives 3.
        const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
        ok = heif_image_add_plane(image, heif_channel_Y, p.width, p.height, bits).code ==
                 heif_error_Ok &&
             heif_image_add_plane(image, heif_channel_Cb, cw, ch, bits).code == heif_error_Ok &&
             heif_image_add_plane(image, heif_channel_Cr, cw, ch, bits).code == heif_error_Ok;
        // Brings 16-bit samples down to the coded depth: a shift of 8 for 8 bits, of 6 for 10
        // bits. The largest value is then 255 or 1023.
        const int shift = 16 - bits;
        const float top = static_cast<float>((1 << bits) - 1);
        struct Plane {
            std::uint8_t* samples = nullptr;
            int stride = 0;
        } planes[3];
        const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
        // The index into planes is the channel number that put takes: 0 for Y, 1 for Cb, 2 for Cr.
        for (int k = 0; ok && k < 3; ++k) {
            planes[k].samples = heif_image_get_plane(image, channels[k], &planes[k].stride);
            ok = planes[k].samples != nullptr;
        }
        // Clamps, rounds and stores one sample. The stride counts bytes, even where samples are 16
        // bits wide, so the row is found on the byte pointer and only then is x applied to the
        // wider type.
        auto put = [&](int channel, int x, int y, float value) {
            const Plane& plane = planes[channel];
            const int v = static_cast<int>(std::lround(std::clamp(value, 0.0f, top)));
            std::uint8_t* at = plane.samples + static_cast<std::ptrdiff_t>(y) * plane.stride;
            if (bits == 8)
                at[x] = static_cast<std::uint8_t>(v);
            else
                reinterpret_cast<std::uint16_t*>(at)[x] = static_cast<std::uint16_t>(v);
        };
        // The limited-range levels below are written for 8 bits, and this scales them to the
        // depth. At 10 bits it is 4, so black is 64 and white 235 * 4 = 940.
        const float range = static_cast<float>(1 << (bits - 8));
        for (int y = 0; ok && y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const std::uint16_t* px = p.pixel(x, y);
                const float r = static_cast<float>(px[0] >> shift) / top;
                const float g = static_cast<float>(px[1] >> shift) / top;
                const float b = static_cast<float>(px[2] >> shift) / top;
                const float luma = 0.299f * r + 0.587f * g + 0.114f * b;
                put(0, x, y, (16.0f + 219.0f * luma) * range);
                // Each 2 x 2 block takes its chroma from its top left pixel, without averaging.
                // The factors 0.564 and 0.713 are about 0.5 / (1 - 0.114) and 0.5 / (1 - 0.299),
                // which make the differences span -0.5 to 0.5: pure blue gives a Cb of 240 at 8
                // bits, and grey gives 128.
                if (x % 2 == 0 && y % 2 == 0) {
                    put(1, x / 2, y / 2, (128.0f + 224.0f * 0.564f * (b - luma)) * range);
                    put(2, x / 2, y / 2, (128.0f + 224.0f * 0.713f * (r - luma)) * range);
                }
            }
        // Records in the picture that its samples are limited range; a decoder told otherwise
        // would show black as dark grey. The profile remains ours after it is set, hence the free.
        heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
        nclx->full_range_flag = 0;
        heif_image_set_nclx_color_profile(image, nclx);
        heif_nclx_color_profile_free(nclx);
    }
    if (ok)
        ok = heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code ==
                 heif_error_Ok &&
             heif_context_write_to_file(ctx, QFile::encodeName(path).constData()).code ==
                 heif_error_Ok;
    // Reached from success and failure alike. The encoder and the image may be null here, the
    // context is released last.
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(ctx);
    return ok;
}

// ---------------------------------------------------------------------------
// The bare decodes

// Kept from file to file: the bare decodes write their pixels here.
std::vector<unsigned char>& output_buffer(std::size_t bytes) {
    static std::vector<unsigned char> buffer;
    // Only ever grows. Filling the new part writes to its pages, so their first-touch cost falls
    // here. That may be inside a timed run, but fastest() runs the decode again and keeps the
    // best. Growing can move the memory, so callers take data() after this call.
    if (buffer.size() < bytes) buffer.resize(bytes, 1);  // touched once
    return buffer;
}

bool bare_tiff(const QString& path) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) return false;
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // The Defaulted form supplies TIFF's standard value when the tag is absent, for instance 1 bit
    // per sample, which leads to the RGBA branch.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    bool ok = true;
    // Planes stored separately are left to the other branch, because a scanline of such a file
    // holds one colour only.
    if (!TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG && (bits == 8 || bits == 16)) {
        const auto line = static_cast<std::size_t>(TIFFScanlineSize(tif));
        unsigned char* out = output_buffer(line * height).data();
        // Lines are read in rising order, so libtiff can carry on within a compressed strip and
        // never has to start it again.
        for (std::uint32_t y = 0; ok && y < height; ++y)
            ok = TIFFReadScanline(tif, out + line * y, y, 0) >= 0;
    } else {
        // Four bytes a pixel, whatever the file's depth: 12 megapixels need 48,000,000 bytes.
        // libtiff reduces 16-bit samples to 8 on this route.
        auto* raster =
            reinterpret_cast<std::uint32_t*>(output_buffer(std::size_t{width} * height * 4).data());
        // The last argument makes libtiff stop at the first error, so a damaged file counts as a
        // failure and not as a partial picture.
        ok = TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 1) != 0;
    }
    TIFFClose(tif);
    return ok;
}

bool bare_heic(const QString& path) {
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    // Each call needs what the one before it made, and && stops at the first that fails. The
    // decoded pixels stay in libheif's own image.
    bool ok =
        heif_context_read_from_file(ctx, QFile::encodeName(path).constData(), nullptr).code ==
            heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_undefined, heif_chroma_undefined, nullptr)
                .code == heif_error_Ok;
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(ctx);
    return ok;
}

// ---------------------------------------------------------------------------
// Timing

struct Reading {
    std::uint64_t phash = 0;
    std::uint64_t dhash = 0;
    std::uint64_t checksum = 0;  // FNV-1a of the reduced picture's float bits
};

// The whole function is what gets timed, so the two hashes and the checksum count towards our
// figures. A DecodeError passes through to the caller, which reports it.
Reading our_read(const QString& path) {
    const imaging::ReadingTask task(imaging::reading_budget(),
                                    std::make_shared<const std::atomic<bool>>(false));
    const imaging::ReducedPicture picture = imaging::read_reduced_picture(path);
    Reading r{imaging::phash(picture.fitted), imaging::dhash(picture.fitted),
              14695981039346656037u};
    // Works on the bits, not the values, so a change in the last place of one float alters the
    // checksum. Bytes are taken by shifting, lowest first, which gives the same sum on machines of
    // either byte order. The 64-bit product is meant to wrap.
    for (const float v : picture.fitted.pixels) {
        std::uint32_t b = 0;
        std::memcpy(&b, &v, sizeof b);
        for (int k = 0; k < 4; ++k)
            r.checksum = (r.checksum ^ ((b >> (8 * k)) & 0xff)) * 1099511628211u;
    }
    return r;
}

struct Timing {
    double cpu_ms = 0;
    double wall_ms = 0;
};

// The fastest of `times` runs in a row.
Timing fastest(const std::function<void()>& run, int times) {
    // Runs are compared by CPU time, and the wall time reported is that of the same run, not the
    // smallest seen: of 50 ms CPU with 60 ms wall and 48 with 70, the second is kept whole.
    Timing best{};
    for (int i = 0; i < times; ++i) {
        QElapsedTimer timer;
        const double before = cpu_seconds();
        timer.start();
        run();
        const Timing t{(cpu_seconds() - before) * 1e3,
                       static_cast<double>(timer.nsecsElapsed()) / 1e6};
        // The first run is taken unconditionally, because best starts at zero and no run could
        // beat that.
        if (i == 0 || t.cpu_ms < best.cpu_ms) best = t;
    }
    return best;
}

// Takes a copy, since sorting the caller's vector would lose the order of the rounds. An even
// count averages the middle two: 3, 1, 2, 10 gives 2.5. The vector must not be empty; main makes
// sure of that by asking for at least one round.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One file with its results. The five vectors gain one entry each per round, so equal indexes
// belong to the same round. reading is overwritten by each successful read and ends up holding the
// last.
struct Picture {
    std::string format;  // "tiff" or "heic"
    std::string name;
    QString path;
    std::function<bool(const QString&)> bare;
    std::vector<double> ours_cpu, ours_wall, bare_cpu, bare_wall, ratio;
    Reading reading;
};

}  // namespace

// Exits with 2 when the arguments are wrong or a picture or folder can't be made, with 1 when a
// decode failed in some round, and otherwise with 0.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    int rounds = 5;
    QString only;
    QString corpus;
    QString match;
    for (int i = 1; i < args.size(); ++i) {
        // An option given last, without its value, falls through to the final else, which sets
        // rounds to 0 and so leads to the usage text. toInt also gives 0 for text that is no
        // number.
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = args[++i].toInt();
        else if (args[i] == QLatin1String("--only") && i + 1 < args.size())
            only = args[++i];
        else if (args[i] == QLatin1String("--match") && i + 1 < args.size())
            match = args[++i];
        else if (args[i] == QLatin1String("--corpus") && i + 1 < args.size())
            corpus = args[++i];
        else
            rounds = 0;
    }
    if (rounds < 1 ||
        (!only.isEmpty() && only != QLatin1String("tiff") && only != QLatin1String("heic"))) {
        std::fputs(
            "usage: bare-decode-bench [--rounds N] [--only tiff|heic] [--match TEXT] "
            "[--corpus DIR]\n",
            stderr);
        return 2;
    }
    TIFFSetWarningHandler(nullptr);
    heif_init(nullptr);
    // Filled only when no corpus is named. It is declared at this level so that the folder lasts
    // until main returns, and is removed then.
    std::optional<QTemporaryDir> temporary;
    if (corpus.isEmpty()) {
        temporary.emplace();
        corpus = temporary->path();
    } else if (!QDir().mkpath(corpus)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(corpus));
        return 2;
    }

    struct TiffCase {
        const char* name;
        int width, height;
        TiffLayout layout;
    };
    // The name makes both the table row and the file name, and an existing file is taken by name
    // alone. With a kept corpus, a changed size or layout therefore takes effect only under a new
    // name or after the old file is deleted.
    const TiffCase tiffs[] = {
        {"rgb8 strips lzw", 4000, 3000, {false, 8, false, COMPRESSION_LZW, 0, 0}},
        {"rgb8 strips deflate", 4000, 3000, {false, 8, false, COMPRESSION_ADOBE_DEFLATE, 0, 0}},
        {"rgb8 strips none", 4000, 3000, {false, 8, false, COMPRESSION_NONE, 0, 0}},
        {"rgb8 one strip none", 4000, 3000, {false, 8, false, COMPRESSION_NONE, 0, 3000}},
        {"rgb8 strips lzw 24 MP", 6000, 4000, {false, 8, false, COMPRESSION_LZW, 0, 0}},
        {"rgba8 strips lzw", 4000, 3000, {false, 8, true, COMPRESSION_LZW, 0, 0}},
        {"rgb16 strips lzw", 4000, 3000, {false, 16, false, COMPRESSION_LZW, 0, 0}},
        {"rgb16 strips none", 4000, 3000, {false, 16, false, COMPRESSION_NONE, 0, 0}},
        {"grey8 strips lzw", 4000, 3000, {true, 8, false, COMPRESSION_LZW, 0, 0}},
        {"grey16 strips none", 4000, 3000, {true, 16, false, COMPRESSION_NONE, 0, 0}},
        {"rgb8 tiles lzw", 4000, 3000, {false, 8, false, COMPRESSION_LZW, 256, 0}},
        {"rgb8 tiles none", 4000, 3000, {false, 8, false, COMPRESSION_NONE, 256, 0}},
        {"rgb16 tiles deflate", 4000, 3000, {false, 16, false, COMPRESSION_ADOBE_DEFLATE, 256, 0}},
        {"grey8 tiles lzw", 4000, 3000, {true, 8, false, COMPRESSION_LZW, 512, 0}},
        {"grey16 tiles none", 4000, 3000, {true, 16, false, COMPRESSION_NONE, 256, 0}},
    };
    struct HeicCase {
        const char* name;
        int width, height, bits, quality;
    };
    const HeicCase heics[] = {
        {"4032x3024 8-bit", 4032, 3024, 8, 60},
        {"3024x4032 8-bit", 3024, 4032, 8, 75},
        {"4000x3000 10-bit", 4000, 3000, 10, 60},
        {"4624x3472 8-bit", 4624, 3472, 8, 60},
    };

    std::vector<Picture> pictures;
    // Keeps the last photo made, so that neighbouring cases of one size share it. The reference
    // photo_of returns holds until it is called for another size or made is reset.
    std::optional<Photo> made;
    auto photo_of = [&](int width, int height) -> const Photo& {
        if (!made || made->width != width || made->height != height)
            made = photo(width, height, static_cast<std::uint32_t>(width + height));
        return *made;
    };
    auto file_name = [](const char* name, const char* ext) {
        QString n = QString::fromLatin1(name);
        n.replace(QLatin1Char(' '), QLatin1Char('_'));
        return n + QLatin1Char('.') + QLatin1String(ext);
    };
    if (only != QLatin1String("heic"))
        for (const TiffCase& c : tiffs) {
            const QString path = QDir(corpus).filePath(file_name(c.name, "tiff"));
            // The && keeps photo_of from running when the file is there already, so a complete
            // corpus costs no picture making.
            if (!QFileInfo::exists(path) &&
                !write_tiff(path, photo_of(c.width, c.height), c.layout)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 2;
            }
            pictures.push_back({"tiff", c.name, path, bare_tiff, {}, {}, {}, {}, {}, {}});
        }
    if (only != QLatin1String("tiff"))
        for (const HeicCase& c : heics) {
            const QString path = QDir(corpus).filePath(file_name(c.name, "heic"));
            if (!QFileInfo::exists(path) &&
                !write_heic(path, photo_of(c.width, c.height), c.bits, c.quality)) {
                std::fprintf(stderr, "cannot write %s (no HEVC encoder?)\n", qPrintable(path));
                return 2;
            }
            pictures.push_back({"heic", c.name, path, bare_heic, {}, {}, {}, {}, {}, {}});
        }
    // Frees the last photo before the timing starts; at 4624 x 3472 it takes about 96 MB.
    made.reset();
    // Applied after the files are written, so it narrows what is timed and not what is made. The
    // text is compared with case, against names with spaces such as "tiff rgb8 strips lzw", not
    // against the file names with their underscores.
    if (!match.isEmpty())
        std::erase_if(pictures, [&](const Picture& p) {
            return !QString::fromStdString(p.format + " " + p.name).contains(match);
        });

    constexpr int IN_A_ROW = 3;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        for (Picture& p : pictures) {
            bool bare_ok = true;
            bool ours_ok = true;
            // A decode error is noted and the run goes on, so one bad file does not end the
            // benchmark. Other exceptions are not caught.
            const auto ours = [&] {
                try {
                    p.reading = our_read(p.path);
                } catch (const imaging::DecodeError& e) {
                    std::fprintf(stderr, "%s: %s\n", p.name.c_str(), e.what());
                    ours_ok = false;
                }
            };
            // The decode stands on the left of && so that it still runs after an earlier failure;
            // the other way round, later runs would be skipped and timed as almost nothing.
            const auto bare = [&] { bare_ok = p.bare(p.path) && bare_ok; };
            Timing o{}, b{};
            // Whoever goes second finds the file already in the system's cache. Taking turns
            // spreads that advantage over both sides.
            if (round % 2 == 0) {
                o = fastest(ours, IN_A_ROW);
                b = fastest(bare, IN_A_ROW);
            } else {
                b = fastest(bare, IN_A_ROW);
                o = fastest(ours, IN_A_ROW);
            }
            // Counts a picture at most once per round, however many of its runs failed. Its times
            // are still recorded, so the vectors stay of equal length.
            if (!bare_ok || !ours_ok) ++failures;
            p.ours_cpu.push_back(o.cpu_ms);
            p.ours_wall.push_back(o.wall_ms);
            p.bare_cpu.push_back(b.cpu_ms);
            p.bare_wall.push_back(b.wall_ms);
            // A clock too coarse for a short decode can report zero CPU time; the ratio is then
            // entered as 0 instead of dividing by it.
            p.ratio.push_back(b.cpu_ms > 0 ? o.cpu_ms / b.cpu_ms : 0);
        }
    }

    std::printf(
        "%d rounds; in each, every file in turn, the fastest of %d in a row on each side; "
        "medians (ms)\n",
        rounds, IN_A_ROW);
    std::printf("%-24s %9s %9s %9s %9s %7s %7s  %-16s %-16s %-16s\n", "picture", "ours cpu",
                "bare cpu", "ours wall", "bare wall", "ratio", "r. wall", "pHash", "dHash",
                "checksum");
    for (const char* format : {"tiff", "heic"}) {
        double sums[4] = {};
        int n = 0;
        for (const Picture& p : pictures) {
            if (p.format != format) continue;
            // The order, ours then bare for CPU and ours then bare for wall, is shared by m, sums
            // and the printed columns.
            const double m[4] = {median(p.ours_cpu), median(p.bare_cpu), median(p.ours_wall),
                                 median(p.bare_wall)};
            for (int k = 0; k < 4; ++k) sums[k] += m[k];
            ++n;
            // The CPU ratio is the median of the rounds' own ratios and can differ from the
            // quotient of the two medians beside it: ours 10, 20, 30 against bare 10, 10, 30 gives
            // ratios 1, 2, 1 and so 1, while the medians give 2. The wall ratio does divide the
            // medians.
            std::printf("%-24s %9.1f %9.1f %9.1f %9.1f %7.3f %7.3f  %016llx %016llx %016llx\n",
                        (std::string(format) + " " + p.name).c_str(), m[0], m[1], m[2], m[3],
                        median(p.ratio), m[2] / m[3],
                        static_cast<unsigned long long>(p.reading.phash),
                        static_cast<unsigned long long>(p.reading.dhash),
                        static_cast<unsigned long long>(p.reading.checksum));
        }
        // A format left out by --only or --match has no rows, and so gets no total, which would
        // divide zero by zero.
        if (n > 0)
            std::printf("%-24s %9.1f %9.1f %9.1f %9.1f %7.3f %7.3f\n",
                        (std::string(format) + ", all").c_str(), sums[0], sums[1], sums[2], sums[3],
                        sums[0] / sums[1], sums[2] / sums[3]);
    }
    std::printf(
        "ratio: our CPU time over the bare decode's (median of the rounds' ratios; for "
        "all, of the summed medians); r. wall: the same of wall times\n");
    heif_deinit();
    return failures == 0 ? 0 : 1;
}
