#pragma once

// Shared by the reading stage's per-format decoders (decode_*.cpp) and the
// dispatcher that picks one (image_decode.cpp); not part of the engine's
// interface.
//
// Every format is one PictureFormat over one input, the PictureFile: its
// `recognise` says whether a file is of the format (the one way to say "not
// mine"), and its `decode` reads a file that it recognised, throwing
// DecodeError when it cannot (the one way to say "damaged"; picture.h lists
// the rest that a decode may throw). The dispatcher tries the format that the
// file's name asks for, then the one whose signature the file's first bytes
// bear.
//
// Layers: picture.h (records) < memory_budget.h < this header.

#include "platform/file_system.h"
#include "reading/decode/picture.h"
#include "reading/memory_budget.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace sorvane::imaging::detail {

// A whole file's bytes and the room they hold in the reading budget; the
// room is given back when the FileBytes goes (a copy into a plain QByteArray
// keeps the bytes but not the room).
class FileBytes : public QByteArray {
public:
    FileBytes(QByteArray bytes, MemoryGrant grant)
        : QByteArray(std::move(bytes)), grant_(std::move(grant)) {}

private:
    MemoryGrant grant_;
};

// One picture file as every format sees it: opened once, its first bytes
// read for recognising. Streaming decoders read the open file; the others
// take its bytes whole, reserved in the reading budget. Not copyable.
class PictureFile {
public:
    // How many of the file's first bytes every recogniser may look at.
    static constexpr qint64 HEAD_BYTES = 64;

    // Opens `path` for reading through the platform layer, which reads the
    // file's state on the handle. Throws DecodeError with the file system's
    // own reason ("Permission denied", "No such file or directory", "not a
    // regular file"), or "empty file".
    explicit PictureFile(const QString& path);
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;

    const QString& path() const { return path_; }
    qint64 size() const { return size_; }
    // The file's identity, size and modification time, read on the handle
    // when it was opened.
    const platform::FileState& state() const { return state_; }
    // Throws DecodeError unless the handle still shows the state it was
    // opened with: a file written to while it was decoded may have given
    // pixels of neither version.
    void check_unchanged() const;
    // The first HEAD_BYTES bytes (all of a shorter file).
    const QByteArray& head() const { return head_; }

    // The open file, at its start: a streaming decoder reads it from there.
    // DecodeError when the file cannot go back to its start.
    QFile& from_start();

    // Throws DecodeError when the file is larger than MAX_PICTURE_FILE_BYTES.
    void check_not_too_large() const;

    // Every byte of the file, reserved in the reading budget before it is
    // read (the FileBytes carries the grant), read once and kept for as long
    // as the PictureFile lives. DecodeError when the file is too large to be
    // a picture, cannot be read, or changed while it was.
    const FileBytes& read_whole();

private:
    QString path_;
    QFile file_;
    platform::FileState state_;
    qint64 size_ = 0;
    QByteArray head_;
    std::optional<FileBytes> bytes_;
};

// One picture format.
struct PictureFormat {
    // The first bytes that name the format when the file's name does not
    // (the dispatcher's table by content); null for a format told by its
    // name alone.
    bool (*signature)(const QByteArray& head);
    // Whether `file` is of this format: its first bytes and, where the
    // library has its own test, that test.
    bool (*recognise)(PictureFile& file);
    // Reads a file that `recognise` took. Throws DecodeError when it cannot.
    ReducedPicture (*decode)(PictureFile& file);
    // What a file that its name or its signature takes for this format, and
    // that nothing recognises, is told.
    QString (*refusal)(PictureFile& file);
};

// By name: jpg/jpeg, heic/heif, raw. JPEG and HEIF are told by content too.
extern const PictureFormat JPEG_FORMAT;  // decode_jpeg.cpp
extern const PictureFormat HEIF_FORMAT;  // decode_heif.cpp
extern const PictureFormat RAW_FORMAT;   // decode_raw.cpp
// By content alone.
extern const PictureFormat PNG_FORMAT;   // decode_png.cpp
extern const PictureFormat WEBP_FORMAT;  // decode_webp.cpp (some animations through Qt)
extern const PictureFormat TIFF_FORMAT;  // decode_tiff.cpp
extern const PictureFormat BMP_FORMAT;   // decode_qt.cpp (checked whole, then read by Qt)
// Anything else that a QImageReader plugin knows; its signature is any.
extern const PictureFormat QT_FORMAT;  // decode_qt.cpp

// Whether `head` starts with `magic` (`length` bytes) at `offset`.
bool starts_with(const QByteArray& head, const char* magic, std::size_t length, int offset = 0);

// The first frame of `file` (at its start) through QImageReader with the
// plugin for `format`, the picture held whole. DecodeError when the plugin
// does not take the file, with Qt's reason.
ReducedPicture decode_with_qt(QFile& file, const QByteArray& format);  // decode_qt.cpp

// A picture with an alpha channel is seen as laid over one fixed mid grey
// before its grey copy is made, so that what its transparency draws counts
// and the colour that its transparent pixels happen to hold does not. The
// same background for every format, so that one picture with alpha in two
// formats reduces alike. Grey values are composed rather than each colour
// channel: the grey is linear in the channels, so the two agree.
inline constexpr float ALPHA_BACKGROUND = 128.0f;

// How a picture's colour samples stand to its alpha.
enum class AlphaKind {
    None,           // no alpha: every pixel opaque
    Straight,       // colour as seen where the pixel is opaque
    Premultiplied,  // colour already multiplied by the alpha (TIFF's associated alpha)
};

// The alpha sample of each pixel in a row of interleaved samples: `offset`
// samples into each pixel.
struct AlphaSamples {
    AlphaKind kind = AlphaKind::None;
    int offset = 0;
};

// The grey seen where a pixel of grey `grey` and opacity `alpha` (0 to 1)
// lies over `background`. Fully opaque, it is `grey` itself, to the bit: an
// opaque picture with an alpha channel reduces exactly as without one.
// `background` is ALPHA_BACKGROUND but for a decoder whose greys are not yet
// on the 0..255 scale (HEIF's limited range), which gives it on its own.
inline float over_background(float grey, float alpha, AlphaKind kind,
                             float background = ALPHA_BACKGROUND) {
    if (kind == AlphaKind::Premultiplied) return grey + (1.0f - alpha) * background;
    return alpha * grey + (1.0f - alpha) * background;
}

// Lays a row of `grey.size()` greys over the background in place, the
// alpha sample of pixel x at alpha[x * step]: 8-bit samples, or 16-bit ones
// whose fully opaque value is `opaque` (65535, or less for samples of fewer
// bits). Nothing to do for AlphaKind::None.
void compose_over_background(std::span<float> grey, const unsigned char* alpha, std::size_t step,
                             AlphaKind kind, float background = ALPHA_BACKGROUND);
void compose_over_background(std::span<float> grey, const std::uint16_t* alpha, std::size_t step,
                             AlphaKind kind, int opaque = 65535,
                             float background = ALPHA_BACKGROUND);

// Grey values of one row of 8-bit samples, `channels` per pixel: grey first
// for 1 or 2 channels, red, green and blue first for 3 or more; laid over
// the background by the alpha sample that `alpha` names, if any.
void grey_row_8bit(const unsigned char* samples, int width, int channels, float* out,
                   AlphaSamples alpha = {});

// BoxReducer's reduction, to the bit, of greys whose sums a double holds
// exactly in any order: whole values, and the greys that grey_of and the
// scaling of 16-bit samples to 0..255 make of 8- and 16-bit samples (each 0
// or at least 2^-12, and below 256: at most 64 of them to a block, factor 8,
// need no more than 49 of a double's 53 bits). Each block of a row is summed
// as the row comes, with no row of floats in between. Not for greys composed
// over the background, whose sums depend on their order: BoxReducer takes
// those.
class ExactBoxReducer {
public:
    // REQUIRES: width, height >= 1; factor 1, 2, 4 or 8.
    ExactBoxReducer(int width, int height, int factor);

    // The next row: `grey_of(x)` is pixel x's grey, as a float or a whole
    // number. Rows come in order, 0 to height - 1.
    template <typename GreyOf>
    void add_row(const GreyOf& grey_of) {
        add_part(0, width_, grey_of);
        end_row();
    }
    // Part of the next row, `count` pixels from column `left` on (a tile's
    // share of it): `grey_of(i)` is the grey of pixel left + i. Parts may come
    // in any order; end_row() ends the row. REQUIRES: left a multiple of the
    // factor, and count one too unless the part ends the row.
    template <typename GreyOf>
    void add_part(int left, int count, const GreyOf& grey_of) {
        switch (factor_) {
            case 8:
                add_blocks<8>(left, count, grey_of);
                break;
            case 4:
                add_blocks<4>(left, count, grey_of);
                break;
            case 2:
                add_blocks<2>(left, count, grey_of);
                break;
            default:
                add_blocks<1>(left, count, grey_of);
                break;
        }
    }
    void end_row();
    // REQUIRES: all rows added.
    GreyImage take();

private:
    template <int Factor, typename GreyOf>
    void add_blocks(int left, int count, const GreyOf& grey_of) {
        using Sum = std::conditional_t<std::is_integral_v<decltype(grey_of(0))>, int, double>;
        double* sums = sums_.data() + left / Factor;
        int x = 0;
        for (; x + Factor <= count; x += Factor) *sums++ += block_sum<Factor, Sum>(grey_of, x);
        if (x == count) return;
        Sum rest = 0;  // the block at the right edge, narrower
        for (; x < count; ++x) rest += static_cast<Sum>(grey_of(x));
        *sums += rest;
    }
    // Pairwise, so that the additions of one block need not wait for each
    // other: the sums are exact, so their order does not matter.
    template <int Count, typename Sum, typename GreyOf>
    static Sum block_sum(const GreyOf& grey_of, int x) {
        if constexpr (Count == 1)
            return static_cast<Sum>(grey_of(x));
        else
            return block_sum<Count / 2, Sum>(grey_of, x) +
                   block_sum<Count / 2, Sum>(grey_of, x + Count / 2);
    }

    int width_;
    int height_;
    int factor_;
    int rows_in_block_ = 0;
    int next_row_ = 0;
    GreyImage out_;
    std::vector<double> sums_;  // one a block of the current block row
};

// grey_of(r, g, b) of 8-bit samples through tables, to the bit: the sum of
// the red and green terms looked up by both samples, then the blue term
// added, as grey_of adds them. Thread-safe; the tables are made once.
class Rgb8Greys {
public:
    Rgb8Greys();
    float operator()(unsigned r, unsigned g, unsigned b) const {
        return red_green_[r | g << 8] + blue_[b];
    }

private:
    const float* red_green_;  // [r | g << 8]
    const float* blue_;
};

// Throws DecodeError unless width x height is a size that may be decoded.
void check_size(std::int64_t width, std::int64_t height);

// The reduced copy taken to the box fit of the full size: the one resize that
// every format shares.
ReducedPicture finish(Size full, GreyImage reduced);

// An interleaved 8-bit picture (grey, RGB or RGBA-like), reduced by `factor`,
// laid over the background by the alpha sample that `alpha` names, if any.
GreyImage box_reduce_8bit(const unsigned char* data, int width, int height, std::size_t stride,
                          int channels, int factor, AlphaSamples alpha = {});

}  // namespace sorvane::imaging::detail
