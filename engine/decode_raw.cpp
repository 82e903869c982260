// Camera raw through LibRaw (the thread-safe libraw_r).
#include "decode_internal.h"

#include <libraw/libraw.h>

#include <QFile>

#include <memory>

namespace sorvane::imaging::detail {

namespace {

struct RawImageFree {
    void operator()(libraw_processed_image_t* i) const { LibRaw::dcraw_clear_mem(i); }
};

void check_raw(int rc) {
    if (rc != LIBRAW_SUCCESS) throw DecodeError(std::string(libraw_strerror(rc)));
}

}  // namespace

ReducedPicture read_raw(const QString& path) {
    const auto raw = std::make_unique<LibRaw>();  // large: kept off the pool thread's stack
    raw->imgdata.params.max_raw_memory_mb = MAX_DECODE_MEMORY_MB;
#ifdef Q_OS_WIN
    const int opened = raw->open_file(reinterpret_cast<const wchar_t*>(path.utf16()));
#else
    const int opened = raw->open_file(QFile::encodeName(path).constData());
#endif
    if (opened == LIBRAW_FILE_UNSUPPORTED) throw NotThisFormat{libraw_strerror(opened)};
    check_raw(opened);
    const int width = raw->imgdata.sizes.width;
    const int height = raw->imgdata.sizes.height;
    check_size(width, height);

    const int factor = reduction_factor(width, height, HASH_BOX);
    raw->imgdata.params.user_flip = 0;  // stored orientation
    raw->imgdata.params.half_size = factor >= 2 ? 1 : 0;
    raw->imgdata.params.output_bps = 8;
    raw->imgdata.params.use_camera_wb = 1;
    check_raw(raw->unpack());
    check_raw(raw->dcraw_process());
    int rc = LIBRAW_SUCCESS;
    const std::unique_ptr<libraw_processed_image_t, RawImageFree> image(
        raw->dcraw_make_mem_image(&rc));
    check_raw(rc);
    if (!image || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || image->width == 0 ||
        image->height == 0)
        throw DecodeError(std::string("no picture data"));
    const int w = image->width;
    const int h = image->height;
    const int channels = image->colors;
    return finish({width, height},
                  box_reduce_8bit(image->data, w, h,
                                  static_cast<std::size_t>(w) * static_cast<std::size_t>(channels),
                                  channels, factor >= 2 ? factor / 2 : 1));
}

}  // namespace sorvane::imaging::detail
