// libheif's HEVC decoder plug-in, over libde265 run as libheif's own plug-in
// runs it (one thread, the same pictures, the same colour description), that
// refuses what libde265 does not decode whole (see hevc_decoder.h).
#include "reading/decode/hevc_decoder.h"

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::imaging::detail {

namespace {

constexpr char DECODER_NAME[] = "checked_libde265";

// What the planes are filled with before libde265 decodes into them: a
// picture is decoded on planes of the first fill and, when some of its
// samples still hold it, once more on planes of the second. As 16-bit
// samples both lie above what 8 to 14 bits can code.
constexpr unsigned char FIRST_FILL = 0xa5;
constexpr unsigned char SECOND_FILL = 0x5a;

// The reason of the latest refusal on this thread. libheif copies a plug-in's
// message as soon as the plug-in returns (after freeing the decoder), so the
// text lives here rather than in the decoder.
thread_local std::string refusal_text;

heif_error refusal(const std::string& reason) {
    refusal_text = reason;
    return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, refusal_text.c_str()};
}

heif_error damaged(const char* what) { return refusal(std::string("damaged HEVC data: ") + what); }

constexpr heif_error OK{heif_error_Ok, heif_suberror_Unspecified, "Success"};

// One plane that libde265 decodes into, allocated here with this header in
// front of its samples. libde265 keeps the header's address as the plane's
// user data.
struct Plane {
    int width = 0;  // coded samples, before the conformance window
    int height = 0;
    std::size_t stride = 0;  // bytes a row
    std::size_t bytes = 1;   // a sample's
    unsigned char* samples = nullptr;
};

// libde265 may read and write a little past a plane's last row in its
// vector code.
constexpr std::size_t PLANE_PADDING = 64;

Plane* allocate_plane(int width, int height, int bits, int alignment, unsigned char fill) {
    if (width <= 0 || height <= 0 || bits < 1 || bits > 16 || alignment <= 0) return nullptr;
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t bytes = bits > 8 ? 2 : 1;
    const std::size_t stride =
        (static_cast<std::size_t>(width) + align - 1) / align * align * bytes;
    const std::size_t size = stride * static_cast<std::size_t>(height) + PLANE_PADDING;
    void* block = ::operator new(sizeof(Plane) + align + size, std::nothrow);
    if (!block) return nullptr;
    auto* plane = new (block) Plane;
    auto start = reinterpret_cast<std::uintptr_t>(plane + 1);
    start = (start + align - 1) / align * align;
    plane->width = width;
    plane->height = height;
    plane->stride = stride;
    plane->bytes = bytes;
    plane->samples = reinterpret_cast<unsigned char*>(start);
    std::memset(plane->samples, fill, size);
    return plane;
}

void release_plane(Plane* plane) {
    if (!plane) return;
    plane->~Plane();
    ::operator delete(plane);
}

int get_buffer(de265_decoder_context*, de265_image_spec* wanted, de265_image* image,
               void* fill_data) {
    const unsigned char fill = fill_data ? *static_cast<const unsigned char*>(fill_data) : 0;
    const de265_chroma chroma = de265_get_chroma_format(image);
    const int planes = chroma == de265_chroma_mono ? 1 : 3;
    Plane* made[3] = {nullptr, nullptr, nullptr};
    for (int c = 0; c < planes; ++c) {
        int width = wanted->width;
        int height = wanted->height;
        if (c > 0 && chroma != de265_chroma_444) width = (width + 1) / 2;
        if (c > 0 && chroma == de265_chroma_420) height = (height + 1) / 2;
        made[c] = allocate_plane(width, height, de265_get_bits_per_pixel(image, c),
                                 wanted->alignment, fill);
        if (!made[c]) {
            for (Plane* plane : made) release_plane(plane);
            return 0;
        }
    }
    for (int c = 0; c < 3; ++c) {
        Plane* plane = made[c];
        // The stride in bytes: libde265 counts it in samples of the depth it
        // has just told.
        de265_set_image_plane(image, c, plane ? plane->samples : nullptr,
                              plane ? static_cast<int>(plane->stride) : 0, plane);
    }
    return 1;
}

void release_buffer(de265_decoder_context*, de265_image* image, void*) {
    for (int c = 0; c < 3; ++c)
        release_plane(static_cast<Plane*>(de265_get_image_plane_user_data(image, c)));
}

// Whether some of `picture`'s luma may never have been decoded. A part that
// libde265 did not decode is whole coding tree blocks (16 x 16 or more, on a
// grid of their size), which keep the fill, but for what a deblocking filter
// on their edges changes: no sample more than three from the edge. So such a
// part holds an aligned 16 x 16 block whose middle 10 x 10 samples hold the
// fill; only at the right and bottom edges, where the coded picture may end
// 8 samples into its last block, it may hold no more than an 8 x 8 block
// whose middle 2 x 2 samples do. A decoded picture may hold those values too
// (a flat area of exactly the fill): the caller decodes it once more to tell.
// The larger test inside keeps that second decode rare for photographs, in
// which two by two equal samples of the fill's value are common.
bool may_hold_fill(const de265_image* picture, unsigned char fill) {
    const auto* plane = static_cast<const Plane*>(de265_get_image_plane_user_data(picture, 0));
    if (!plane) return true;
    const std::size_t bytes = plane->bytes;
    const auto at = [&](int x, int y) -> unsigned {
        const unsigned char* sample = plane->samples + static_cast<std::size_t>(y) * plane->stride +
                                      static_cast<std::size_t>(x) * bytes;
        if (bytes == 1) return *sample;
        std::uint16_t value = 0;
        std::memcpy(&value, sample, 2);
        return value;
    };
    const unsigned filled = bytes == 1 ? fill : (unsigned{fill} << 8 | fill);
    const auto holds_fill = [&](int x0, int y0, int size) {
        for (int y = y0; y < y0 + size; ++y)
            for (int x = x0; x < x0 + size; ++x)
                if (at(x, y) != filled) return false;
        return true;
    };
    for (int by = 0; by < plane->height; by += 16) {
        for (int bx = 0; bx < plane->width; bx += 16) {
            if (bx + 16 <= plane->width && by + 16 <= plane->height) {
                if (holds_fill(bx + 3, by + 3, 10)) return true;
                continue;
            }
            for (int y = by; y + 8 <= plane->height && y < by + 16; y += 8)
                for (int x = bx; x + 8 <= plane->width && x < bx + 16; x += 8)
                    if (holds_fill(x + 3, y + 3, 2)) return true;
        }
    }
    return false;
}

struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
using ImagePtr = std::unique_ptr<heif_image, ImageRelease>;

struct NclxFree {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

// The decoded picture, as the visible part of its planes, with the colour
// description of its coded data: what libheif's own plug-in hands over.
heif_error to_heif_image(const de265_image* picture, ImagePtr& out) {
    const de265_chroma chroma = de265_get_chroma_format(picture);
    const bool mono = chroma == de265_chroma_mono;
    heif_image* made = nullptr;
    heif_error error =
        heif_image_create(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0),
                          mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                          static_cast<heif_chroma>(chroma), &made);
    if (error.code != heif_error_Ok) return error;
    out.reset(made);
    static constexpr heif_channel CHANNELS[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    const int bits = de265_get_bits_per_pixel(picture, 0);
    for (int c = 0; c < (mono ? 1 : 3); ++c) {
        if (de265_get_bits_per_pixel(picture, c) != bits)
            return {heif_error_Unsupported_feature, heif_suberror_Unsupported_color_conversion,
                    "Channels with different number of bits per pixel are not supported"};
        int stride = 0;
        const std::uint8_t* samples = de265_get_image_plane(picture, c, &stride);
        const int width = de265_get_image_width(picture, c);
        const int height = de265_get_image_height(picture, c);
        if (!samples || width <= 0 || height <= 0)
            return {heif_error_Decoder_plugin_error, heif_suberror_Invalid_image_size, ""};
        error = heif_image_add_plane(out.get(), CHANNELS[c], width, height, bits);
        if (error.code != heif_error_Ok) return error;
        int out_stride = 0;
        std::uint8_t* to = heif_image_get_plane(out.get(), CHANNELS[c], &out_stride);
        const auto row = static_cast<std::size_t>(width) * static_cast<std::size_t>((bits + 7) / 8);
        for (int y = 0; y < height; ++y)
            std::memcpy(to + static_cast<std::size_t>(y) * static_cast<std::size_t>(out_stride),
                        samples + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                        row);
    }
    const std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(heif_nclx_color_profile_alloc());
    if (!nclx) return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, ""};
    // An invalid colour description is an error, as libheif's own plug-in
    // makes it when decoding strictly (the reading stage always does).
    for (const heif_error set :
         {heif_nclx_color_profile_set_color_primaries(
              nclx.get(), static_cast<std::uint16_t>(de265_get_image_colour_primaries(picture))),
          heif_nclx_color_profile_set_transfer_characteristics(
              nclx.get(),
              static_cast<std::uint16_t>(de265_get_image_transfer_characteristics(picture))),
          heif_nclx_color_profile_set_matrix_coefficients(
              nclx.get(),
              static_cast<std::uint16_t>(de265_get_image_matrix_coefficients(picture)))})
        if (set.code != heif_error_Ok) return set;
    nclx->full_range_flag = de265_get_image_full_range_flag(picture) != 0;
    return heif_image_set_nclx_color_profile(out.get(), nclx.get());
}

// Warnings that say nothing of the picture.
bool harmless(de265_error warning) {
    return warning == DE265_WARNING_NO_WPP_CANNOT_USE_MULTITHREADING ||
           warning == DE265_WARNING_NUMBER_OF_THREADS_LIMITED_TO_MAXIMUM ||
           warning == DE265_WARNING_SPS_MISSING_CANNOT_DECODE_SEI;
}

struct ContextFree {
    void operator()(de265_decoder_context* context) const { (void)de265_free_decoder(context); }
};

// One decode of the coded data on planes filled with `fill`.
struct Decoded {
    ImagePtr image;
    bool may_hold_fill = false;
};

// The data are NAL units, each after its length in four bytes, as libheif
// hands them over (checked by push_data).
heif_error decode_once(const std::vector<std::uint8_t>& units, unsigned char fill, Decoded& out) {
    const std::unique_ptr<de265_decoder_context, ContextFree> context(de265_new_decoder());
    if (!context) return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, ""};
    de265_image_allocation allocation{get_buffer, release_buffer};
    de265_set_image_allocation_functions(context.get(), &allocation, &fill);
    for (std::size_t at = 0; at < units.size();) {
        const std::uint32_t length = std::uint32_t{units[at]} << 24 |
                                     std::uint32_t{units[at + 1]} << 16 |
                                     std::uint32_t{units[at + 2]} << 8 | units[at + 3];
        at += 4;
        const de265_error pushed =
            de265_push_NAL(context.get(), units.data() + at, static_cast<int>(length), 0, nullptr);
        if (pushed != DE265_OK) return damaged(de265_get_error_text(pushed));
        at += length;
    }
    const de265_error flushed = de265_flush_data(context.get());
    if (flushed != DE265_OK) return damaged(de265_get_error_text(flushed));
    int pictures = 0;
    int more = 0;
    do {
        more = 0;
        const de265_error error = de265_decode(context.get(), &more);
        if (error == DE265_ERROR_OUT_OF_MEMORY)
            return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, ""};
        if (error == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
        if (error != DE265_OK) return damaged(de265_get_error_text(error));
        if (const de265_image* picture = de265_get_next_picture(context.get())) {
            if (++pictures > 1) return damaged("more than one picture");
            out.may_hold_fill = may_hold_fill(picture, fill);
            const heif_error made = to_heif_image(picture, out.image);
            de265_release_next_picture(context.get());
            if (made.code != heif_error_Ok) return made;
        }
    } while (more);
    for (de265_error warning = de265_get_warning(context.get()); warning != DE265_OK;
         warning = de265_get_warning(context.get()))
        if (!harmless(warning)) return damaged(de265_get_error_text(warning));
    if (pictures == 0) return damaged("no picture");
    return OK;
}

// Whether two decodes gave the same samples.
bool same_samples(const heif_image* first, const heif_image* second) {
    for (const heif_channel channel : {heif_channel_Y, heif_channel_Cb, heif_channel_Cr}) {
        const bool has = heif_image_has_channel(first, channel) != 0;
        if (has != (heif_image_has_channel(second, channel) != 0)) return false;
        if (!has) continue;
        const int width = heif_image_get_width(first, channel);
        const int height = heif_image_get_height(first, channel);
        const int bits = heif_image_get_bits_per_pixel_range(first, channel);
        if (width != heif_image_get_width(second, channel) ||
            height != heif_image_get_height(second, channel) ||
            bits != heif_image_get_bits_per_pixel_range(second, channel))
            return false;
        int a_stride = 0, b_stride = 0;
        const std::uint8_t* a = heif_image_get_plane_readonly(first, channel, &a_stride);
        const std::uint8_t* b = heif_image_get_plane_readonly(second, channel, &b_stride);
        const auto row = static_cast<std::size_t>(width) * static_cast<std::size_t>((bits + 7) / 8);
        for (int y = 0; y < height; ++y)
            if (std::memcmp(a + static_cast<std::size_t>(y) * static_cast<std::size_t>(a_stride),
                            b + static_cast<std::size_t>(y) * static_cast<std::size_t>(b_stride),
                            row) != 0)
                return false;
    }
    return true;
}

// --- the plug-in's entry points

struct Decoder {
    std::vector<std::uint8_t> units;
};

const char* plugin_name() { return "libde265 HEVC decoder, checked"; }

void init_plugin() { (void)de265_init(); }

void deinit_plugin() { (void)de265_free(); }

int supports(heif_compression_format format) {
    // The lowest priority that libheif still takes: this decoder runs where
    // it is asked for by name, and nowhere else.
    return format == heif_compression_HEVC ? 1 : 0;
}

heif_error new_decoder(void** decoder) {
    *decoder = new (std::nothrow) Decoder;
    if (!*decoder) return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, ""};
    return OK;
}

void free_decoder(void* decoder) { delete static_cast<Decoder*>(decoder); }

heif_error push_data(void* decoder, const void* data, size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t at = 0; at < size;) {
        if (size - at < 4) return damaged("a NAL unit's length is cut short");
        const std::uint32_t length = std::uint32_t{bytes[at]} << 24 |
                                     std::uint32_t{bytes[at + 1]} << 16 |
                                     std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (length > size - at - 4) return damaged("a NAL unit runs past its data");
        at += 4 + length;
    }
    auto& units = static_cast<Decoder*>(decoder)->units;
    units.insert(units.end(), bytes, bytes + size);
    return OK;
}

heif_error decode_image(void* decoder, heif_image** out) {
    *out = nullptr;
    const std::vector<std::uint8_t>& units = static_cast<Decoder*>(decoder)->units;
    Decoded first;
    if (const heif_error error = decode_once(units, FIRST_FILL, first); error.code != heif_error_Ok)
        return error;
    if (first.may_hold_fill) {
        Decoded second;
        if (const heif_error error = decode_once(units, SECOND_FILL, second);
            error.code != heif_error_Ok)
            return error;
        if (!same_samples(first.image.get(), second.image.get()))
            return damaged("part of the picture is not coded");
    }
    *out = first.image.release();
    return OK;
}

// Decoding is always strict here.
void set_strict_decoding(void*, int) {}

const heif_decoder_plugin PLUGIN{
    3,
    plugin_name,
    init_plugin,
    deinit_plugin,
    supports,
    new_decoder,
    free_decoder,
    push_data,
    decode_image,
    set_strict_decoding,
    DECODER_NAME,
};

// libde265 takes the planes of a picture that it filters with sample
// adaptive offset (most pictures: encoders turn it on), and those of its own
// copies, from its default allocation functions, whatever allocation a
// decoder context is given; in 1.0.11 those leave the planes as malloc hands
// them over. The default functions are a table of libde265's that it hands
// out: they become this decoder's, once, before anything is decoded, so
// that every plane of every picture is filled before libde265 decodes into
// it.
void allocate_every_plane_here() {
    auto* defaults =
        const_cast<de265_image_allocation*>(de265_get_default_image_allocation_functions());
    defaults->get_buffer = get_buffer;
    defaults->release_buffer = release_buffer;
}

}  // namespace

std::string take_hevc_refusal() { return std::exchange(refusal_text, {}); }

const char* checked_hevc_decoder() {
    static std::once_flag once;
    std::call_once(once, [] {
        allocate_every_plane_here();
        (void)heif_register_decoder_plugin(&PLUGIN);
    });
    return DECODER_NAME;
}

}  // namespace sorvane::imaging::detail
