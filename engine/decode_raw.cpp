// Camera raw through LibRaw (the thread-safe libraw_r), rendered at half size.
//
// Raw files that end early or whose data LibRaw cannot read are errors: LibRaw
// goes on with what it has and only reports such data errors through its
// callback, which is caught here. The pixel count is LibRaw's visible size,
// and only once the rendered picture has that size (halved).
//
// The file is opened as a PictureFile first, so that an unreadable file gives
// the system's reason ("Permission denied") rather than LibRaw's generic input
// error.
#include "decode_internal.h"

#include <libraw/libraw.h>

#include <QFile>

#include <algorithm>
#include <memory>
#include <string>

namespace sorvane::imaging::detail {

namespace {

struct RawImageFree {
    void operator()(libraw_processed_image_t* i) const { LibRaw::dcraw_clear_mem(i); }
};

void check_raw(int rc) {
    if (rc == LIBRAW_SUCCESS) return;
    if (rc == LIBRAW_CANCELLED_BY_CALLBACK) throw DecodeStopped();
    if (rc == LIBRAW_UNSUFFICIENT_MEMORY || rc == LIBRAW_MEMPOOL_OVERFLOW)
        throw DecodeError(std::string("out of memory"));
    throw DecodeError(std::string(libraw_strerror(rc)));
}

// LibRaw's data error callback: offset -1 is the end of the file.
struct DataErrors {
    int count = 0;
    bool end_of_file = false;
};

void on_data_error(void* data, const char* /*file*/, const int offset) {
    auto* errors = static_cast<DataErrors*>(data);
    ++errors->count;
    if (offset < 0) errors->end_of_file = true;
}

// LibRaw's progress callback, called between the steps of its decode and
// processing: a non-zero answer cancels it (LIBRAW_CANCELLED_BY_CALLBACK).
int on_progress(void*, LibRaw_progress, int, int) { return decode_stopped() ? 1 : 0; }

void check_data(const DataErrors& errors) {
    if (errors.end_of_file) throw DecodeError(std::string("raw data ends early (truncated file)"));
    if (errors.count > 0) throw DecodeError(std::string("corrupt raw data"));
}

// A half-size render is (side + 1) / 2; a full-size one the side itself.
bool rendered_side_fits(int rendered, int side, bool half) {
    return half ? rendered == (side + 1) / 2 || rendered == side / 2 : rendered == side;
}

// LibRaw's own reading of the file's header; large: kept off the pool
// thread's stack.
int open_raw(LibRaw& raw, const QString& path) {
    raw.imgdata.params.max_raw_memory_mb = MAX_DECODE_MEMORY_MB;
#ifdef Q_OS_WIN
    return raw.open_file(reinterpret_cast<const wchar_t*>(path.utf16()));
#else
    return raw.open_file(QFile::encodeName(path).constData());
#endif
}

// LibRaw's identification is its test: any file it does not call
// unsupported is a camera's, and its failures are its own. (The decode
// identifies the file again: LibRaw keeps nothing between two files.)
bool recognise(PictureFile& file) {
    const auto raw = std::make_unique<LibRaw>();
    return open_raw(*raw, file.path()) != LIBRAW_FILE_UNSUPPORTED;
}

QString refusal(PictureFile&) {
    return QString::fromUtf8(libraw_strerror(LIBRAW_FILE_UNSUPPORTED));
}

ReducedPicture decode(PictureFile& file) {
    const auto raw = std::make_unique<LibRaw>();
    DataErrors errors;
    raw->set_dataerror_handler(on_data_error, &errors);
    raw->set_progress_handler(on_progress, nullptr);
    check_raw(open_raw(*raw, file.path()));
    const int width = raw->imgdata.sizes.width;
    const int height = raw->imgdata.sizes.height;
    check_size(width, height);

    const int factor = reduction_factor(width, height, HASH_BOX);
    const bool half = factor >= 2;
    raw->imgdata.params.user_flip = 0;  // stored orientation
    raw->imgdata.params.half_size = half ? 1 : 0;
    raw->imgdata.params.output_bps = 8;
    raw->imgdata.params.use_camera_wb = 1;

    // The raw data (16 bits a photosite), the working image (four 16-bit
    // channels a pixel, a quarter of them at half size) and the 8-bit RGB
    // render.
    const std::int64_t sites = std::int64_t{raw->imgdata.sizes.raw_width} *
                               std::max<int>(raw->imgdata.sizes.raw_height, 1);
    const std::int64_t pixels = std::int64_t{width} * height / (half ? 4 : 1);
    const MemoryGrant room = reserve_decode_memory(sites * 2 + pixels * (8 + 3));
    check_raw(raw->unpack());
    check_data(errors);
    check_raw(raw->dcraw_process());
    check_data(errors);
    int rc = LIBRAW_SUCCESS;
    const std::unique_ptr<libraw_processed_image_t, RawImageFree> image(
        raw->dcraw_make_mem_image(&rc));
    check_raw(rc);
    if (!image || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || image->width == 0 ||
        image->height == 0 || (image->colors != 1 && image->colors != 3))
        throw DecodeError(std::string("no picture data"));
    const int w = image->width;
    const int h = image->height;
    if (!rendered_side_fits(w, width, half) || !rendered_side_fits(h, height, half))
        throw DecodeError(QStringLiteral("header claims %1x%2 pixels, the picture has %3x%4")
                              .arg(width)
                              .arg(height)
                              .arg(half ? w * 2 : w)
                              .arg(half ? h * 2 : h));
    const int channels = image->colors;
    return finish({width, height},
                  box_reduce_8bit(image->data, w, h,
                                  static_cast<std::size_t>(w) * static_cast<std::size_t>(channels),
                                  channels, half ? factor / 2 : 1));
}

}  // namespace

const PictureFormat RAW_FORMAT{nullptr, recognise, decode, refusal};

}  // namespace sorvane::imaging::detail
