// HEIC / HEIF through libheif.
#include "decode_internal.h"

#include <libheif/heif.h>

#include <memory>
#include <mutex>

namespace sorvane::imaging::detail {

namespace {

// Decodes the primary image of an in-memory HEIF file to interleaved 8-bit RGB without applying
// its rotation or crop, then box-reduces it. read_heif drives the steps in order: parse the
// container, check the stored size, decode, reduce. Each libheif object passes to a unique_ptr
// with its own deleter, so a throw at a later step still frees it. Data that libheif cannot parse
// raises NotThisFormat; later failures raise DecodeError.
void init_libheif() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until heif_init has returned.
    std::call_once(once, [] { heif_init(nullptr); });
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

void check_heif(const heif_error& error) {
    // The std::string copies the message before unwinding frees the libheif objects.
    if (error.code != heif_error_Ok) throw DecodeError(std::string(error.message));
}

}  // namespace

ReducedPicture read_heif(const QByteArray& data) {
    init_libheif();
    const std::unique_ptr<heif_context, HeifContextFree> ctx(heif_context_alloc());
    if (!ctx) throw DecodeError(std::string("out of memory"));
    heif_context_set_maximum_image_size_limit(ctx.get(), 16384);
    // The context keeps pointing into `data`, which must therefore stay alive and unmodified until
    // `ctx` is gone.
    const heif_error read = heif_context_read_from_memory_without_copy(
        ctx.get(), data.constData(), static_cast<std::size_t>(data.size()), nullptr);
    if (read.code != heif_error_Ok) throw NotThisFormat{read.message};

    heif_image_handle* raw_handle = nullptr;
    check_heif(heif_context_get_primary_image_handle(ctx.get(), &raw_handle));
    const std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(raw_handle);
    // The stored size, before any rotation or crop that the file asks for.
    int width = heif_image_handle_get_ispe_width(handle.get());
    int height = heif_image_handle_get_ispe_height(handle.get());
    // Without a usable stored size, the size after transformations stands in.
    if (width <= 0 || height <= 0) {
        width = heif_image_handle_get_width(handle.get());
        height = heif_image_handle_get_height(handle.get());
    }
    // Checked before heif_decode_image, so a rejected size costs no pixel decoding.
    check_size(width, height);

    const std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(
        heif_decoding_options_alloc());
    // Keeps the pixels in the stored orientation: a 4000x3000 picture marked for a quarter turn
    // still decodes as 4000x3000, matching `width` and `height`.
    options->ignore_transformations = 1;
    heif_image* raw_image = nullptr;
    check_heif(heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                                 heif_chroma_interleaved_RGB, options.get()));
    const std::unique_ptr<heif_image, HeifImageRelease> image(raw_image);
    int stride = 0;
    // `plane` belongs to `image`; rows are `stride` bytes apart, which may exceed w * 3 through
    // padding.
    const uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || w <= 0 || h <= 0) throw DecodeError(std::string("no picture data"));
    if (heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        throw DecodeError(std::string("unsupported bit depth"));
    const int factor = reduction_factor(width, height, HASH_BOX);
    return finish({width, height},
                  box_reduce_8bit(plane, w, h, static_cast<std::size_t>(stride), 3, factor));
}

}  // namespace sorvane::imaging::detail
