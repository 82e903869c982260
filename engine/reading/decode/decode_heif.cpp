// HEIC / HEIF through libheif.
//
// The primary image's luma is the grey copy: libheif 1.15 hands a colour
// picture over as planar RGB (it converts the decoder's YCbCr itself), and
// the luma is taken from those planes as libheif's own conversion back to
// YCbCr would take it, without that conversion; a grey picture's luma is its
// plane. Thumbnails are
// not used: on photographs, the hashes of libheif's 320-pixel thumbnails were
// up to 5 bits from those of the full decode, and more than 2 bits for one
// file in eight (bench/preview_accuracy.cpp), too far for the cleaning levels.
//
// The pixel count is the primary image's size as the file states it (ispe),
// and only once the coded data agree: the size in the HEVC parameter sets,
// or the size that a grid's tiles cover, is read from the file's boxes before
// anything is decoded (heif_coded_size.h), and a decoded picture of another
// size is refused too.
#include "reading/decode/decode_internal.h"
#include "reading/decode/heif_coded_size.h"
#include "reading/decode/hevc_decoder.h"

#include <libheif/heif.h>

#include <QString>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::imaging::detail {

namespace {

void init_libheif() {
    static std::once_flag once;
    std::call_once(once, [] {
        heif_init(nullptr);
        (void)checked_hevc_decoder();
    });
}

struct HeifContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifOptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using HandlePtr = std::unique_ptr<heif_image_handle, HeifHandleRelease>;
using ImagePtr = std::unique_ptr<heif_image, HeifImageRelease>;

void check_heif(const heif_error& error) {
    if (error.code == heif_error_Ok) return;
    if (error.code == heif_error_Memory_allocation_error)
        throw DecodeError(std::string("out of memory"));
    // Some of libheif's messages end in a line break.
    throw DecodeError(QString::fromUtf8(error.message).trimmed());
}

[[noreturn]] void throw_size_mismatch(Size claimed, Size real) {
    throw DecodeError(QStringLiteral("header claims %1x%2 pixels, the picture has %3x%4")
                          .arg(claimed.width)
                          .arg(claimed.height)
                          .arg(real.width)
                          .arg(real.height));
}

// The size the file states for an image, before any rotation or crop that it
// asks for.
Size stated_size(const heif_image_handle* handle) {
    Size s{heif_image_handle_get_ispe_width(handle), heif_image_handle_get_ispe_height(handle)};
    if (s.width <= 0 || s.height <= 0)
        s = {heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)};
    return s;
}

// Whether luma as the file codes it is limited range (16..235); the grey copy
// of every other format is full range.
bool limited_range(const heif_image_handle* handle) {
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx)
        return false;
    const bool full = nclx->full_range_flag != 0;
    heif_nclx_color_profile_free(nclx);
    return !full;
}

// The grey copy as decoded taken to full range.
void to_full_range(bool limited, GreyImage& grey) {
    if (!limited) return;
    for (float& v : grey.pixels) v = std::clamp((v - 16.0f) * (255.0f / 219.0f), 0.0f, 255.0f);
}

// One row of a plane's samples on the 0..255 scale: 8-bit samples as they
// are, deeper ones (two bytes each) scaled from their `bits`.
void plane_row(const uint8_t* line, int width, int bits, float* out) {
    if (bits == 8) {
        for (int x = 0; x < width; ++x) out[x] = line[x];
        return;
    }
    const float scale = 255.0f / static_cast<float>((1 << bits) - 1);
    const auto* p = reinterpret_cast<const std::uint16_t*>(line);
    for (int x = 0; x < width; ++x) out[x] = p[x] * scale;
}

// A decoded image's plane and the depth of its samples.
struct Plane {
    const uint8_t* samples = nullptr;
    int stride = 0;
    int bits = 8;
};

// The alpha plane of a decoded image, if it has one; DecodeError when it is
// not of the picture's size.
std::optional<Plane> alpha_plane(const heif_image* image, Size size) {
    if (!heif_image_has_channel(image, heif_channel_Alpha)) return std::nullopt;
    Plane alpha;
    alpha.samples = heif_image_get_plane_readonly(image, heif_channel_Alpha, &alpha.stride);
    alpha.bits = heif_image_get_bits_per_pixel_range(image, heif_channel_Alpha);
    if (!alpha.samples || alpha.bits < 8 || alpha.bits > 16 ||
        heif_image_get_width(image, heif_channel_Alpha) != size.width ||
        heif_image_get_height(image, heif_channel_Alpha) != size.height)
        throw DecodeError(std::string("alpha plane unlike the picture"));
    return alpha;
}

// The luma of a decoded picture, a row at a time: a grey picture's plane as
// it is; for planar RGB, each sample as libheif's conversion to YCbCr makes
// it (Op_RGB_to_YCbCr, and for deeper samples the conversion through
// interleaved RGB that libheif picks instead, take the same luma: the
// default coefficients, since the RGB planes carry no colour profile, full
// range, rounded and clipped alike).
class LumaRows {
public:
    // A grey picture's luma plane.
    explicit LumaRows(const Plane& luma) : luma_(luma), bits_(luma.bits) {}
    // The luma of planar RGB of `width` pixels a row.
    LumaRows(const Plane& red, const Plane& green, const Plane& blue, int width)
        : red_(red), green_(green), blue_(blue), bits_(red.bits), made_(row_bytes(width, bits_)) {}

    // Row y's `width` samples: bytes of 8 bits, or 16-bit values.
    const uint8_t* row(int y, int width) {
        if (luma_.samples) return line(luma_, y);
        const uint8_t* r = line(red_, y);
        const uint8_t* g = line(green_, y);
        const uint8_t* b = line(blue_, y);
        if (bits_ == 8) {
            for (int x = 0; x < width; ++x)
                made_[static_cast<std::size_t>(x)] =
                    static_cast<uint8_t>(luma_of(greys_(r[x], g[x], b[x]), 255));
            return made_.data();
        }
        const auto* r16 = reinterpret_cast<const std::uint16_t*>(r);
        const auto* g16 = reinterpret_cast<const std::uint16_t*>(g);
        const auto* b16 = reinterpret_cast<const std::uint16_t*>(b);
        auto* out = reinterpret_cast<std::uint16_t*>(made_.data());
        const int top = (1 << bits_) - 1;
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<std::uint16_t>(luma_of(static_cast<float>(r16[x]) * 0.299f +
                                                            static_cast<float>(g16[x]) * 0.587f +
                                                            static_cast<float>(b16[x]) * 0.114f,
                                                        top));
        return made_.data();
    }

    // The depth of the samples that row() gives.
    int bits() const { return bits_; }

private:
    static std::size_t row_bytes(int width, int bits) {
        return static_cast<std::size_t>(width) * (bits > 8 ? 2 : 1);
    }
    static const uint8_t* line(const Plane& plane, int y) {
        return plane.samples + static_cast<std::size_t>(y) * static_cast<std::size_t>(plane.stride);
    }
    // libheif's rounding of a luma value to a sample of at most `top`.
    static int luma_of(float value, int top) {
        const long rounded = static_cast<long>(value + 0.5f);
        return rounded < 0 ? 0 : rounded > top ? top : static_cast<int>(rounded);
    }

    Plane luma_;
    Plane red_, green_, blue_;
    int bits_;
    std::vector<uint8_t> made_;
    const Rgb8Greys greys_;  // r * 0.299 + g * 0.587 + b * 0.114, as libheif adds them
};

// The luma plane reduced by `factor`, laid over the background by `alpha`
// when there is one. The luma is composed as coded and taken to full range
// only once reduced, as an opaque picture's, so that a fully opaque alpha
// plane changes nothing: the background goes into the coded range instead
// (for premultiplied colour only scaled, since its luma keeps the range's
// offset whatever the alpha).
GreyImage reduce_luma(const heif_image_handle* handle, LumaRows& luma,
                      const std::optional<Plane>& alpha, Size size, int factor) {
    const bool limited = limited_range(handle);
    const AlphaKind kind = !alpha ? AlphaKind::None
                           : heif_image_handle_is_premultiplied_alpha(handle)
                               ? AlphaKind::Premultiplied
                               : AlphaKind::Straight;
    float background = ALPHA_BACKGROUND;
    if (limited)
        background = (kind == AlphaKind::Premultiplied ? 0.0f : 16.0f) +
                     ALPHA_BACKGROUND * (219.0f / 255.0f);
    GreyImage grey;
    if (!alpha) {
        // Whole samples, or deeper ones scaled: their sums are exact.
        ExactBoxReducer reducer(size.width, size.height, factor);
        const float scale = 255.0f / static_cast<float>((1 << luma.bits()) - 1);  // as plane_row
        for (int y = 0; y < size.height; ++y) {
            const uint8_t* row = luma.row(y, size.width);
            if (luma.bits() == 8) {
                reducer.add_row([row](int x) -> int { return row[x]; });
            } else {
                const auto* deep = reinterpret_cast<const std::uint16_t*>(row);
                reducer.add_row([&](int x) { return deep[x] * scale; });
            }
        }
        grey = reducer.take();
    } else {
        BoxReducer reducer(size.width, size.height, factor);
        std::vector<float> row(static_cast<std::size_t>(size.width));
        for (int y = 0; y < size.height; ++y) {
            plane_row(luma.row(y, size.width), size.width, luma.bits(), row.data());
            if (alpha) {
                const uint8_t* line = alpha->samples + static_cast<std::size_t>(y) *
                                                           static_cast<std::size_t>(alpha->stride);
                if (alpha->bits == 8)
                    compose_over_background(row, line, 1, kind, background);
                else
                    compose_over_background(row, reinterpret_cast<const std::uint16_t*>(line), 1,
                                            kind, (1 << alpha->bits) - 1, background);
            }
            reducer.add_row(row);
        }
        grey = reducer.take();
    }
    to_full_range(limited, grey);
    return grey;
}

ImagePtr decode(const heif_image_handle* handle, heif_colorspace space, heif_chroma chroma) {
    const std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(
        heif_decoding_options_alloc());
    options->ignore_transformations = 1;
    options->strict_decoding = 1;
    // HEVC through the decoder that refuses what libde265 does not decode
    // whole, never libheif's own, which hands over what it leaves unset.
    options->decoder_id = checked_hevc_decoder();
    heif_image* raw_image = nullptr;
    (void)take_hevc_refusal();
    const heif_error decoded = heif_decode_image(handle, &raw_image, space, chroma, options.get());
    if (decoded.code != heif_error_Ok)
        if (std::string reason = take_hevc_refusal(); !reason.empty()) throw DecodeError(reason);
    check_heif(decoded);
    ImagePtr image(raw_image);
    heif_error warning{};
    if (heif_image_get_decoding_warnings(image.get(), 0, &warning, 1) > 0)
        throw DecodeError(QString::fromUtf8(warning.message).trimmed());
    return image;
}

// The plane of `channel` in a decoded image, checked to be of `size` and of
// 8 to 16 bits a sample.
Plane plane_of(const heif_image* image, heif_channel channel, Size size) {
    Plane plane;
    plane.samples = heif_image_get_plane_readonly(image, channel, &plane.stride);
    const int w = heif_image_get_width(image, channel);
    const int h = heif_image_get_height(image, channel);
    if (!plane.samples || w <= 0 || h <= 0) throw DecodeError(std::string("no picture data"));
    if (w != size.width || h != size.height) throw_size_mismatch(size, {w, h});
    plane.bits = heif_image_get_bits_per_pixel_range(image, channel);
    if (plane.bits < 8 || plane.bits > 16)
        throw DecodeError(QStringLiteral("unsupported bit depth %1").arg(plane.bits));
    return plane;
}

// Decodes an image as it is stored (no rotation, no crop) and reduces its
// luma by `factor`; the chroma is never looked at. `expected` is the size the
// file states for it: a decoded picture of any other size is damage or a
// false header.
GreyImage decode_grey(const heif_image_handle* handle, Size expected, int factor) {
    // Decoder working set: the decoder's 4:2:0 planes, libheif's copy of them
    // and its planar RGB at once, at up to 16 bits a sample, and an alpha
    // plane (decoded and copied) if any.
    const std::int64_t samples = std::int64_t{expected.width} * expected.height;
    const std::int64_t bytes = heif_image_handle_get_luma_bits_per_pixel(handle) > 8 ? 2 : 1;
    const bool has_alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    const MemoryGrant room = reserve_decode_memory(samples * bytes * (has_alpha ? 8 : 6));

    // As libheif's decode hands it over: a colour picture as planar RGB, a
    // grey one as its luma. libheif would convert either to YCbCr only with
    // an alpha plane of the picture's size, and planar RGB only with every
    // plane of one depth: anything else takes the conversion below, and its
    // refusal.
    ImagePtr image = decode(handle, heif_colorspace_undefined, heif_chroma_undefined);
    const heif_colorspace space = heif_image_get_colorspace(image.get());
    const heif_chroma chroma = heif_image_get_chroma_format(image.get());
    const auto depth = [&](heif_channel channel) {
        return heif_image_has_channel(image.get(), channel)
                   ? heif_image_get_bits_per_pixel_range(image.get(), channel)
                   : -1;
    };
    // No alpha plane, or one of the colour's size (and of its depth, where
    // `same_depth`).
    const auto alpha_fits = [&](heif_channel colour, bool same_depth) {
        const heif_image* i = image.get();
        if (!heif_image_has_channel(i, heif_channel_Alpha)) return true;
        return heif_image_get_width(i, heif_channel_Alpha) == heif_image_get_width(i, colour) &&
               heif_image_get_height(i, heif_channel_Alpha) == heif_image_get_height(i, colour) &&
               (!same_depth || depth(heif_channel_Alpha) == depth(colour));
    };
    if (space == heif_colorspace_monochrome && chroma == heif_chroma_monochrome &&
        depth(heif_channel_Y) > 0 && alpha_fits(heif_channel_Y, false)) {
        LumaRows luma(plane_of(image.get(), heif_channel_Y, expected));
        return reduce_luma(handle, luma, alpha_plane(image.get(), expected), expected, factor);
    }
    if (space == heif_colorspace_RGB && chroma == heif_chroma_444 && depth(heif_channel_R) >= 8 &&
        depth(heif_channel_G) == depth(heif_channel_R) &&
        depth(heif_channel_B) == depth(heif_channel_R) && alpha_fits(heif_channel_R, true)) {
        const Plane r = plane_of(image.get(), heif_channel_R, expected);
        const Plane g = plane_of(image.get(), heif_channel_G, expected);
        const Plane b = plane_of(image.get(), heif_channel_B, expected);
        LumaRows luma(r, g, b, expected.width);
        return reduce_luma(handle, luma, alpha_plane(image.get(), expected), expected, factor);
    }
    // Anything else, through libheif's own conversion to 4:2:0, whose luma
    // plane is the grey.
    image.reset();
    image = decode(handle, heif_colorspace_YCbCr, heif_chroma_420);
    LumaRows luma(plane_of(image.get(), heif_channel_Y, expected));
    return reduce_luma(handle, luma, alpha_plane(image.get(), expected), expected, factor);
}

// An ISO media file (its first box 'ftyp'): HEIF, or a video of the same
// family that libheif's own test then refuses.
bool is_iso_media(const QByteArray& head) { return starts_with(head, "ftyp", 4, 4); }

// libheif's own test of the brands; from here on the file is HEIF and its
// failures are its own.
bool recognise(PictureFile& file) {
    init_libheif();
    const QByteArray& head = file.head();
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()),
                               static_cast<int>(head.size())) != heif_filetype_no;
}

QString refusal(PictureFile&) { return QStringLiteral("not a HEIF file"); }

ReducedPicture decode(PictureFile& file) {
    init_libheif();
    const FileBytes& data = file.read_whole();
    const auto length = static_cast<std::size_t>(data.size());
    const std::unique_ptr<heif_context, HeifContextFree> ctx(heif_context_alloc());
    if (!ctx) throw DecodeError(std::string("out of memory"));
    // libheif's own limit is on each side; the pixel count limit below is the
    // one that every format shares (a 17000 x 200 panorama is fine).
    heif_context_set_maximum_image_size_limit(
        ctx.get(), static_cast<int>(std::min<std::int64_t>(MAX_PICTURE_PIXELS,
                                                           std::numeric_limits<int>::max())));
    // The pool already keeps every core busy with whole files.
    heif_context_set_max_decoding_threads(ctx.get(), 0);
    check_heif(
        heif_context_read_from_memory_without_copy(ctx.get(), data.constData(), length, nullptr));

    heif_image_handle* raw_handle = nullptr;
    check_heif(heif_context_get_primary_image_handle(ctx.get(), &raw_handle));
    const HandlePtr handle(raw_handle);
    const Size full = stated_size(handle.get());
    check_size(full.width, full.height);

    // A header that claims another size than the coded picture has is refused
    // before anything is decoded, and so are boxes that do not tell the coded
    // size: libheif's allocations follow the coded data. For a kind of image
    // other than HEVC or a grid of it, the decode tells.
    heif_item_id primary_id = 0;
    check_heif(heif_context_get_primary_image_ID(ctx.get(), &primary_id));
    const std::optional<Size> coded = heif_coded_size(data, primary_id);
    if (coded && *coded != full) throw_size_mismatch(full, *coded);

    const int factor = reduction_factor(full.width, full.height, HASH_BOX);
    return finish(full, decode_grey(handle.get(), full, factor));
}

}  // namespace

const PictureFormat HEIF_FORMAT{is_iso_media, recognise, decode, refusal};

}  // namespace sorvane::imaging::detail
