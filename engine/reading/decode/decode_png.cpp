// PNG through libpng's row interface: each row goes into the reducer as soon
// as it is decoded, so only a few rows are ever held. Interlaced files are
// the exception: their rows are complete only after the last pass, so their
// grey copy is held whole (one byte a pixel, two with alpha) and reserved as
// such. Alpha, from an alpha channel or a tRNS chunk (a palette's
// transparent entries, or a grey or RGB colour named transparent), lays the
// picture over the reading stage's background.
#include "reading/decode/decode_internal.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

namespace sorvane::imaging::detail {

namespace {

// The most libpng may allocate for one chunk other than the picture's data
// (a colour profile, say), or for one compressed chunk's contents.
constexpr png_alloc_size_t PNG_CHUNK_MALLOC_MAX = png_alloc_size_t{64} << 20;

// What the callbacks share with the reading code. Trivially destructible:
// libpng leaves its calls by longjmp, which must skip no destructor.
struct PngStream {
    QFile* file = nullptr;
    char io_error[256] = {};
    char message[256] = {};
    bool stopped = false;  // the scan was stopped: libpng was made to give up
};

void on_error(png_structp png, png_const_charp text) {
    auto* stream = static_cast<PngStream*>(png_get_error_ptr(png));
    std::snprintf(stream->message, sizeof stream->message, "%s", text);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Every read of the file first looks at the stop flag: libpng's way out of
// a decode (png_image_read or an interlaced picture's passes included) is
// an error from its callback.
void on_read(png_structp png, png_bytep out, png_size_t length) {
    auto* stream = static_cast<PngStream*>(png_get_io_ptr(png));
    if (decode_stopped()) {
        stream->stopped = true;
        png_error(png, "the scan was stopped");
    }
    const qint64 got =
        stream->file->read(reinterpret_cast<char*>(out), static_cast<qint64>(length));
    if (got == static_cast<qint64>(length)) return;
    if (got < 0) {
        const QByteArray reason = stream->file->errorString().toUtf8();
        std::snprintf(stream->io_error, sizeof stream->io_error, "%s", reason.constData());
    } else {
        std::snprintf(stream->io_error, sizeof stream->io_error, "%s", "file ends early");
    }
    // `reason` is gone before libpng jumps out of this frame.
    png_error(png, stream->io_error);
}

struct PngHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngHandles(const PngHandles&) = delete;
    PngHandles& operator=(const PngHandles&) = delete;
    explicit PngHandles(PngStream& stream) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &stream, on_error, on_warning);
        if (png) info = png_create_info_struct(png);
    }
    ~PngHandles() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    // After the transformations: 1 grey, 2 grey and alpha, 3 RGB or 4 RGBA.
    int channels = 0;
    bool interlaced = false;

    // The alpha sample, last in each pixel, when there is one.
    AlphaSamples alpha() const {
        if (channels % 2 != 0) return {};
        return {AlphaKind::Straight, channels - 1};
    }
};

// Each libpng call below runs in a function of its own whose frame holds
// nothing with a destructor, so that a longjmp out of libpng is harmless.
// They return false when libpng gave up (the reason in stream.message).

bool read_layout(png_structp png, png_infop info, PngLayout& layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, png_get_error_ptr(png), on_read);
    png_read_info(png, info);
    layout.width = png_get_image_width(png, info);
    layout.height = png_get_image_height(png, info);
    return true;
}

// Sets the transformations to 8-bit grey or RGB, the colour of every pixel as
// stored (no gamma applied), like the other decoders, followed by an 8-bit
// alpha sample when the file has alpha in any form.
bool set_transformations(png_structp png, png_infop info, PngLayout& layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    const int colour = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 16) png_set_scale_16(png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    // Transparency named by a tRNS chunk becomes an alpha channel of its own.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    layout.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (layout.interlaced) {
        // Grey inside libpng, so that the whole picture takes one byte a
        // pixel (and one for alpha).
        if (colour & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(png, 1, 29900, 58700);
        png_set_interlace_handling(png);
    }
    png_read_update_info(png, info);
    layout.channels = png_get_channels(png, info);
    return true;
}

bool read_row(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool read_image(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

// Reads what follows the pixels up to the end marker: checks the compressed
// stream's own checksum and that the file is whole.
bool read_end(png_structp png) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_end(png, nullptr);
    return true;
}

[[noreturn]] void fail(const PngStream& stream) {
    if (stream.stopped) throw DecodeStopped();
    throw DecodeError(std::string(stream.message));
}

bool is_png(const QByteArray& head) { return starts_with(head, "\x89PNG\r\n\x1a\n", 8); }

bool recognise(PictureFile& file) { return is_png(file.head()); }

QString refusal(PictureFile&) { return QStringLiteral("not a PNG file"); }

ReducedPicture decode(PictureFile& file) {
    PngStream stream;
    stream.file = &file.from_start();
    const PngHandles handles(stream);
    if (!handles.png || !handles.info) throw DecodeError(std::string("out of memory"));
    png_structp png = handles.png;
    // The pixel limit is ours (check_size); libpng's own would refuse less.
    png_set_user_limits(png, PNG_USER_WIDTH_MAX, PNG_USER_HEIGHT_MAX);
    // libpng allocates an ancillary chunk's stated length before reading it,
    // and a compressed one's text as far as it inflates: a chunk header of a
    // few bytes may claim a gigabyte. The text and metadata chunks, which the
    // picture's pixels never depend on, are passed over unread; any other
    // chunk longer than the limit makes the file damaged, and a compressed
    // one that inflates past it is passed over as libpng passes over a
    // damaged ancillary chunk.
    static constexpr png_byte UNREAD_CHUNKS[] = "tEXt\0zTXt\0iTXt\0eXIf\0sPLT\0pCAL\0sCAL";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, UNREAD_CHUNKS,
                                static_cast<int>(sizeof UNREAD_CHUNKS / 5));
    png_set_chunk_malloc_max(png, PNG_CHUNK_MALLOC_MAX);

    PngLayout layout;
    if (!read_layout(png, handles.info, layout)) {
        // Not a PNG at all, or damaged in its first chunk.
        fail(stream);
    }
    check_size(layout.width, layout.height);
    if (!set_transformations(png, handles.info, layout)) fail(stream);

    const int width = static_cast<int>(layout.width);
    const int height = static_cast<int>(layout.height);
    const int factor = reduction_factor(width, height, HASH_BOX);
    const auto row_bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(layout.channels);
    const auto reduced =
        static_cast<std::int64_t>(reduced_side(width, factor)) * reduced_side(height, factor);
    // libpng's two rows at up to 8 bytes a pixel, ours, the grey row, the
    // reducer's output and sums, the inflater's window.
    std::int64_t need = std::int64_t{width} * (2 * 8 + layout.channels + 4 + 8) + reduced * 4 +
                        (std::int64_t{1} << 16);
    if (layout.interlaced) need += std::int64_t{width} * height * layout.channels;
    const MemoryGrant grant = reserve_decode_memory(need);

    BoxReducer reducer(width, height, factor);
    std::vector<float> grey(static_cast<std::size_t>(width));
    if (layout.interlaced) {
        std::vector<unsigned char> pixels(row_bytes * static_cast<std::size_t>(height));
        std::vector<png_bytep> rows(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            rows[static_cast<std::size_t>(y)] =
                pixels.data() + row_bytes * static_cast<std::size_t>(y);
        if (!read_image(png, rows.data())) fail(stream);
        for (int y = 0; y < height; ++y) {
            grey_row_8bit(rows[static_cast<std::size_t>(y)], width, layout.channels, grey.data(),
                          layout.alpha());
            reducer.add_row(grey);
        }
    } else {
        std::vector<unsigned char> row(row_bytes);
        for (int y = 0; y < height; ++y) {
            if (decode_stopped()) throw DecodeStopped();
            if (!read_row(png, row.data())) fail(stream);
            grey_row_8bit(row.data(), width, layout.channels, grey.data(), layout.alpha());
            reducer.add_row(grey);
        }
    }
    if (!read_end(png)) fail(stream);
    return finish({width, height}, reducer.take());
}

}  // namespace

const PictureFormat PNG_FORMAT{is_png, recognise, decode, refusal};

}  // namespace sorvane::imaging::detail
