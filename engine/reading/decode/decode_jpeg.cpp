// JPEG through libjpeg-turbo's libjpeg interface, decoded at 1/2 to 1/8 scale
// in the DCT domain, straight to grey (the chroma is never decoded).
//
// libjpeg reports damage as warnings and goes on with grey filler, so every
// warning is looked at: those that mean missing or corrupt picture data make
// the file an error, the rest (stray bytes between markers, an unknown JFIF
// revision, a bad ICC marker) leave the picture whole. A file that starts
// like a JPEG is never handed to another decoder.
#include "reading/decode/decode_internal.h"

#include <QString>

#include <csetjmp>
#include <cstdio>
#include <new>
#include <vector>

#include <jpeglib.h>
// jpeglib.h must come first.
#include <jerror.h>

namespace sorvane::imaging::detail {

namespace {

// libjpeg's error manager, extended. Errors jump back to the setjmp of the
// step that was running; warnings are sorted into damage and harmless.
struct JpegErrors {
    jpeg_error_mgr pub;  // first: libjpeg sees only this
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char damage[JMSG_LENGTH_MAX];  // the first warning that means damage
    bool damaged;
    bool stopped;  // the scan was stopped: the progress monitor jumped out
};

// Progressive files with absurd numbers of scans take minutes; no camera or
// editor writes more than a few dozen.
constexpr int MAX_SCANS = 500;

bool is_damage(int code) {
    switch (code) {
        case JWRN_ARITH_BAD_CODE:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_JPEG_EOF:
        case JWRN_MUST_RESYNC:
            return true;
        default:  // JWRN_EXTRANEOUS_DATA, JWRN_JFIF_MAJOR, JWRN_BOGUS_ICC, JWRN_ADOBE_XFORM, ...
            return false;
    }
}

void on_error(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    ++cinfo->err->num_warnings;
    if (!errors->damaged && is_damage(cinfo->err->msg_code)) {
        (*cinfo->err->format_message)(cinfo, errors->damage);
        errors->damaged = true;
    }
}

// Called by libjpeg for every call that reads rows, and for every row of
// blocks that a progressive file's scans absorb: where a stopped scan's
// decode leaves libjpeg, as an error does.
void on_progress(j_common_ptr cinfo) {
    const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decode_stopped()) {
        auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
        errors->stopped = true;
        std::longjmp(errors->jump, 1);
    }
    if (dinfo->input_scan_number > MAX_SCANS) {
        auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
        std::snprintf(errors->message, sizeof errors->message,
                      "progressive JPEG with more than %d scans", MAX_SCANS);
        std::longjmp(errors->jump, 1);
    }
}

// jpeg_create_decompress fails only when its first allocation does.
bool create(jpeg_decompress_struct& info, JpegErrors& errors) {
    if (setjmp(errors.jump)) return false;
    jpeg_create_decompress(&info);
    return true;
}

// One decompressor, destroyed with everything libjpeg allocated for it.
struct Decompressor {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    jpeg_progress_mgr progress{};

    Decompressor() {
        info.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = on_error;
        errors.pub.emit_message = on_message;
        if (!create(info, errors)) throw std::bad_alloc();
        progress.progress_monitor = on_progress;
        info.progress = &progress;
        info.mem->max_memory_to_use = static_cast<long>(MAX_DECODE_MEMORY_MB) * 1024 * 1024;
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

// The steps that may jump back. Only plain data lives in their frames, so
// that the jump skips no destructor.
bool read_header(Decompressor& d, const unsigned char* bytes, unsigned long length) {
    if (setjmp(d.errors.jump)) return false;
    jpeg_mem_src(&d.info, bytes, length);
    jpeg_read_header(&d.info, TRUE);
    return true;
}

// Sets the scale and the output colour space; `working` is what a
// progressive file keeps of the whole picture until its last scan: every
// coefficient, two bytes a sample.
bool set_output(Decompressor& d, unsigned int denominator, J_COLOR_SPACE space,
                std::int64_t* working) {
    if (setjmp(d.errors.jump)) return false;
    d.info.scale_num = 1;
    d.info.scale_denom = denominator;
    d.info.out_color_space = space;
    d.info.dct_method = JDCT_ISLOW;
    jpeg_calc_output_dimensions(&d.info);
    *working = 0;
    if (jpeg_has_multiple_scans(&d.info))
        for (int c = 0; c < d.info.num_components; ++c)
            *working += std::int64_t{d.info.comp_info[c].width_in_blocks} *
                        d.info.comp_info[c].height_in_blocks * DCTSIZE2 * 2;
    return true;
}

bool read_rows(Decompressor& d, unsigned char* out, std::size_t stride) {
    if (setjmp(d.errors.jump)) return false;
    jpeg_start_decompress(&d.info);
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = out + static_cast<std::size_t>(d.info.output_scanline) * stride;
        jpeg_read_scanlines(&d.info, &row, 1);
    }
    // Whatever follows the last row (often nothing but the end marker) is not
    // needed: the picture is whole.
    jpeg_abort_decompress(&d.info);
    return true;
}

[[noreturn]] void fail(const Decompressor& d) {
    if (d.errors.stopped) throw DecodeStopped();
    throw DecodeError(std::string(d.errors.message));
}

bool is_jpeg(const QByteArray& head) { return starts_with(head, "\xff\xd8\xff", 3); }

bool recognise(PictureFile& file) { return is_jpeg(file.head()); }

QString refusal(PictureFile&) { return QStringLiteral("not a JPEG file"); }

ReducedPicture decode(PictureFile& file) {
    const FileBytes& data = file.read_whole();
    Decompressor d;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    if (!read_header(d, bytes, static_cast<unsigned long>(data.size()))) fail(d);
    const int width = static_cast<int>(d.info.image_width);
    const int height = static_cast<int>(d.info.image_height);
    check_size(d.info.image_width, d.info.image_height);

    const int factor = reduction_factor(width, height, HASH_BOX);
    const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
    std::int64_t working = 0;
    if (!set_output(d, static_cast<unsigned int>(factor), cmyk ? JCS_CMYK : JCS_GRAYSCALE,
                    &working))
        fail(d);
    const int out_w = static_cast<int>(d.info.output_width);
    const int out_h = static_cast<int>(d.info.output_height);
    const int channels = d.info.output_components;
    const std::size_t stride = static_cast<std::size_t>(out_w) * static_cast<std::size_t>(channels);
    const MemoryGrant room =
        reserve_decode_memory(working + static_cast<std::int64_t>(stride) * out_h);
    std::vector<unsigned char> pixels(stride * static_cast<std::size_t>(out_h));
    if (!read_rows(d, pixels.data(), stride)) fail(d);
    if (d.errors.damaged) throw DecodeError(std::string(d.errors.damage));

    GreyImage reduced{out_w, out_h, {}};
    reduced.pixels.resize(static_cast<std::size_t>(out_w) * static_cast<std::size_t>(out_h));
    for (std::size_t i = 0; i < reduced.pixels.size(); ++i) {
        if (!cmyk) {
            reduced.pixels[i] = pixels[i];
            continue;
        }
        // Adobe CMYK JPEGs store inverted inks: 255 is no ink.
        const unsigned char* p = &pixels[i * 4];
        const int k = p[3];
        reduced.pixels[i] = grey_of(p[0] * k / 255, p[1] * k / 255, p[2] * k / 255);
    }
    return finish({width, height}, std::move(reduced));
}

}  // namespace

const PictureFormat JPEG_FORMAT{is_jpeg, recognise, decode, refusal};

}  // namespace sorvane::imaging::detail
