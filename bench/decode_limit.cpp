// The bare decode limit of each picture library: decodes files with the
// library alone, on as many threads as the reading stage uses, and keeps
// nothing. What `sorvane-scan --fingerprints` does per file can be no faster
// than this.
//
//   decode-limit MODE THREADS FILE...
//
// Modes:
//   jpeg        libjpeg-turbo to grey at the DCT scale the reading stage uses
//   png         libpng, the whole picture to 8-bit grey
//   webp        libwebp, the whole picture to RGB
//   webp-scaled libwebp, scaled while decoding to the reading stage's size
//   tiff        libtiff, the whole picture to RGBA
//   heic        libheif, the whole picture to interleaved RGB
//   heic-luma   libheif, the luma plane only
//   raw         LibRaw, unpacked and developed at half size
// Prints the number of files decoded; exits 1 when any file fails.
#include "reading/decode/image_decode.h"
#include "reading/image_hash.h"

#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using sorvane::imaging::HASH_BOX;
using sorvane::imaging::reduced_side;
using sorvane::imaging::reduction_factor;

std::vector<unsigned char> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool decode_jpeg(const char* path) {
    const std::vector<unsigned char> data = read_file(path);
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    bool ok = tjDecompressHeader3(tj, data.data(), data.size(), &w, &h, &sub, &cs) == 0;
    if (ok) {
        const tjscalingfactor scale{1, reduction_factor(w, h, HASH_BOX)};
        const int ow = TJSCALED(w, scale), oh = TJSCALED(h, scale);
        std::vector<unsigned char> out(static_cast<std::size_t>(ow) * oh);
        ok = tjDecompress2(tj, data.data(), data.size(), out.data(), ow, 0, oh, TJPF_GRAY, 0) == 0;
    }
    tjDestroy(tj);
    return ok;
}

bool decode_png(const char* path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return false;
    image.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> out(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool decode_webp(const char* path, bool scaled) {
    const std::vector<unsigned char> data = read_file(path);
    WebPDecoderConfig config;
    WebPInitDecoderConfig(&config);
    if (WebPGetFeatures(data.data(), data.size(), &config.input) != VP8_STATUS_OK) return false;
    const int w = config.input.width, h = config.input.height;
    if (scaled) {
        const int factor = reduction_factor(w, h, HASH_BOX);
        config.options.use_scaling = factor > 1;
        config.options.scaled_width = reduced_side(w, factor);
        config.options.scaled_height = reduced_side(h, factor);
    }
    config.output.colorspace = MODE_RGB;
    const bool ok = WebPDecode(data.data(), data.size(), &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    return ok;
}

bool decode_tiff(const char* path) {
    TIFF* tif = TIFFOpen(path, "r");
    if (!tif) return false;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(static_cast<std::size_t>(w) * h);
    const bool ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1);
    TIFFClose(tif);
    return ok;
}

bool decode_heic(const char* path, bool luma_only) {
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    bool ok = heif_context_read_from_file(ctx, path, nullptr).code == heif_error_Ok &&
              heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok;
    if (ok) {
        // libheif has no monochrome output for colour pictures: the luma
        // limit is the decode to 4:2:0, of which the grey hash needs only the
        // Y plane. (libheif 1.15 converts the decoder's YCbCr to RGB within
        // its decode, and this asks for a conversion back; the reading stage
        // takes the luma from the RGB instead: bare-decode-bench.)
        ok = heif_decode_image(handle, &image,
                               luma_only ? heif_colorspace_YCbCr : heif_colorspace_RGB,
                               luma_only ? heif_chroma_420 : heif_chroma_interleaved_RGB, nullptr)
                 .code == heif_error_Ok;
    }
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(ctx);
    return ok;
}

bool decode_raw(const char* path) {
    const auto raw = std::make_unique<LibRaw>();
    if (raw->open_file(path) != LIBRAW_SUCCESS) return false;
    raw->imgdata.params.half_size = 1;
    raw->imgdata.params.output_bps = 8;
    raw->imgdata.params.use_camera_wb = 1;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) return false;
    int rc = 0;
    libraw_processed_image_t* image = raw->dcraw_make_mem_image(&rc);
    LibRaw::dcraw_clear_mem(image);
    return rc == LIBRAW_SUCCESS;
}

bool decode_with_library(const std::string& mode, const char* path) {
    if (mode == "jpeg") return decode_jpeg(path);
    if (mode == "png") return decode_png(path);
    if (mode == "webp") return decode_webp(path, false);
    if (mode == "webp-scaled") return decode_webp(path, true);
    if (mode == "tiff") return decode_tiff(path);
    if (mode == "heic") return decode_heic(path, false);
    if (mode == "heic-luma") return decode_heic(path, true);
    if (mode == "raw") return decode_raw(path);
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fputs("usage: decode-limit MODE THREADS FILE...\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    const int threads = std::max(1, std::atoi(argv[2]));
    TIFFSetWarningHandler(nullptr);
    heif_init(nullptr);
    std::atomic<int> next{3};
    std::atomic<int> failed{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i; (i = next++) < argc;)
                if (!decode_with_library(mode, argv[i])) {
                    std::fprintf(stderr, "cannot decode %s\n", argv[i]);
                    ++failed;
                }
        });
    for (std::thread& t : pool) t.join();
    heif_deinit();
    std::printf("%d files decoded\n", argc - 3 - failed.load());
    return failed ? 1 : 0;
}
