#include "reading/decode/image_decode.h"

#include "reading/decode/decode_internal.h"
#include "reading/memory_budget.h"
#include "reading/reading.h"
#include "scan/scan.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>

namespace sorvane::imaging {

namespace detail {

PictureFile::PictureFile(const QString& path) : path_(path) {
    const Outcome<platform::FileState> opened =
        platform::file_system().open_for_reading(path, file_);
    if (!opened.ok()) throw DecodeError(opened.status().reason());
    state_ = opened.value();
    size_ = state_.size;
    if (size_ == 0) throw DecodeError(std::string("empty file"));
    head_ = file_.peek(HEAD_BYTES);
}

void PictureFile::check_unchanged() const {
    const Outcome<platform::FileState> now = platform::file_system().state_of_open(file_);
    if (!now.ok()) throw DecodeError(now.status().reason());
    if (now.value().size != state_.size || now.value().mod_date != state_.mod_date)
        throw DecodeError(std::string("the file changed while it was read"));
}

QFile& PictureFile::from_start() {
    if (!file_.seek(0)) throw DecodeError(file_.errorString());
    return file_;
}

void PictureFile::check_not_too_large() const {
    if (size_ > MAX_PICTURE_FILE_BYTES)
        throw DecodeError(QStringLiteral("file too large to be a picture (%1 bytes)").arg(size_));
}

const FileBytes& PictureFile::read_whole() {
    if (bytes_) return *bytes_;
    check_not_too_large();
    MemoryGrant grant = reserve_decode_memory(size_);
    QFile& file = from_start();
    QByteArray data = file.read(size_);  // no more than was reserved
    if (file.error() != QFileDevice::NoError) throw DecodeError(file.errorString());
    if (data.size() != size_) throw DecodeError(std::string("the file changed while it was read"));
    bytes_.emplace(std::move(data), std::move(grant));
    return *bytes_;
}

bool starts_with(const QByteArray& head, const char* magic, std::size_t length, int offset) {
    return head.size() >= offset + static_cast<qsizetype>(length) &&
           std::memcmp(head.constData() + offset, magic, length) == 0;
}

namespace {

// The opacity of each 8-bit alpha value. A table rather than a division per
// pixel; 255 gives exactly 1.
const std::array<float, 256>& opacity_8bit() {
    static const auto table = [] {
        std::array<float, 256> t{};
        for (std::size_t a = 0; a < t.size(); ++a) t[a] = static_cast<float>(a) / 255.0f;
        return t;
    }();
    return table;
}

// One row of greys, `grey_at` of each pixel's samples, laid over the
// background pixel by pixel.
template <typename GreyAt>
void grey_row_over_background(const unsigned char* samples, int width, int channels, float* out,
                              AlphaSamples alpha, GreyAt grey_at) {
    const std::array<float, 256>& opacity = opacity_8bit();
    for (int x = 0; x < width; ++x, samples += channels) {
        const float grey = grey_at(samples);
        const unsigned char a = samples[alpha.offset];
        out[x] = a == 255 ? grey : over_background(grey, opacity[a], alpha.kind);
    }
}

}  // namespace

void compose_over_background(std::span<float> grey, const unsigned char* alpha, std::size_t step,
                             AlphaKind kind, float background) {
    if (kind == AlphaKind::None) return;
    const std::array<float, 256>& opacity = opacity_8bit();
    // Opaque pixels, most of most pictures, keep their grey as it is: the
    // same as composing them, at the cost of a comparison.
    for (std::size_t x = 0; x < grey.size(); ++x, alpha += step)
        if (*alpha != 255) grey[x] = over_background(grey[x], opacity[*alpha], kind, background);
}

void compose_over_background(std::span<float> grey, const std::uint16_t* alpha, std::size_t step,
                             AlphaKind kind, int opaque, float background) {
    if (kind == AlphaKind::None) return;
    // A division, not a product with the reciprocal, so that nearly opaque
    // stays below 1. Samples past `opaque` (damage) count as opaque.
    const auto full = static_cast<float>(opaque);
    for (std::size_t x = 0; x < grey.size(); ++x, alpha += step)
        if (*alpha < opaque)
            grey[x] = over_background(grey[x], static_cast<float>(*alpha) / full, kind, background);
}

void grey_row_8bit(const unsigned char* samples, int width, int channels, float* out,
                   AlphaSamples alpha) {
    if (alpha.kind == AlphaKind::None) {
        if (channels < 3) {
            for (int x = 0; x < width; ++x, samples += channels) out[x] = samples[0];
            return;
        }
        const Rgb8Greys greys;
        for (int x = 0; x < width; ++x, samples += channels)
            out[x] = greys(samples[0], samples[1], samples[2]);
        return;
    }
    // Composed as each grey is made, in the same pass over the samples: the
    // greys that compose_over_background would give, for little more than
    // the cost of a row without alpha when the picture is opaque.
    if (channels < 3)
        grey_row_over_background(
            samples, width, channels, out, alpha,
            [](const unsigned char* pixel) { return static_cast<float>(pixel[0]); });
    else
        grey_row_over_background(samples, width, channels, out, alpha,
                                 [greys = Rgb8Greys()](const unsigned char* pixel) {
                                     return greys(pixel[0], pixel[1], pixel[2]);
                                 });
}

ExactBoxReducer::ExactBoxReducer(int width, int height, int factor)
    : width_(width), height_(height), factor_(factor) {
    out_.width = reduced_side(width, factor);
    out_.height = reduced_side(height, factor);
    out_.pixels.assign(static_cast<std::size_t>(out_.width) * static_cast<std::size_t>(out_.height),
                       0.0f);
    sums_.assign(static_cast<std::size_t>(out_.width), 0.0);
}

void ExactBoxReducer::end_row() {
    ++rows_in_block_;
    ++next_row_;
    if (rows_in_block_ < factor_ && next_row_ < height_) return;
    // Each mean as BoxReducer takes it, from the same sum.
    float* out = out_.pixels.data() + static_cast<std::size_t>((next_row_ - 1) / factor_) *
                                          static_cast<std::size_t>(out_.width);
    for (int c = 0; c < out_.width; ++c) {
        const int columns = std::min(factor_, width_ - c * factor_);
        double& sum = sums_[static_cast<std::size_t>(c)];
        out[c] = static_cast<float>(sum / (columns * rows_in_block_));
        sum = 0;
    }
    rows_in_block_ = 0;
}

GreyImage ExactBoxReducer::take() { return std::move(out_); }

namespace {

struct Rgb8Tables {
    std::vector<float> red_green = std::vector<float>(std::size_t{1} << 16);
    std::array<float, 256> blue{};
    Rgb8Tables() {
        // The terms as grey_of computes them, and the sum of the first two.
        for (unsigned g = 0; g < 256; ++g)
            for (unsigned r = 0; r < 256; ++r)
                red_green[r | g << 8] =
                    0.299f * static_cast<float>(r) + 0.587f * static_cast<float>(g);
        for (unsigned b = 0; b < 256; ++b) blue[b] = 0.114f * static_cast<float>(b);
    }
};

const Rgb8Tables& rgb8_tables() {
    static const Rgb8Tables tables;
    return tables;
}

}  // namespace

Rgb8Greys::Rgb8Greys()
    : red_green_(rgb8_tables().red_green.data()), blue_(rgb8_tables().blue.data()) {}

void check_size(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0)
        throw DecodeError(QStringLiteral("invalid picture size %1x%2").arg(width).arg(height));
    if (width * height > MAX_PICTURE_PIXELS)
        throw DecodeError(QStringLiteral("picture too large: %1x%2 pixels (limit %3)")
                              .arg(width)
                              .arg(height)
                              .arg(MAX_PICTURE_PIXELS));
}

// The reduced copy taken to the box fit of the full size: the one resize that
// every format shares.
ReducedPicture finish(Size full, GreyImage reduced) {
    ReducedPicture out;
    out.pixels = std::int64_t{full.width} * full.height;
    const Size fit = fit_within(full.width, full.height, HASH_BOX);
    out.fitted = resize_area(reduced, fit.width, fit.height);
    return out;
}

// An interleaved 8-bit picture (grey, RGB or RGBA-like), reduced by `factor`,
// over the background where it has alpha.
GreyImage box_reduce_8bit(const unsigned char* data, int width, int height, std::size_t stride,
                          int channels, int factor, AlphaSamples alpha) {
    if (alpha.kind == AlphaKind::None) {
        // Whole greys or grey_of's: summed exactly, straight from the samples.
        ExactBoxReducer reducer(width, height, factor);
        const auto step = static_cast<std::size_t>(channels);
        if (channels < 3) {
            for (int y = 0; y < height; ++y) {
                const unsigned char* row = data + static_cast<std::size_t>(y) * stride;
                reducer.add_row(
                    [&](int x) -> int { return row[static_cast<std::size_t>(x) * step]; });
            }
        } else {
            const Rgb8Greys greys;
            for (int y = 0; y < height; ++y) {
                const unsigned char* row = data + static_cast<std::size_t>(y) * stride;
                reducer.add_row([&](int x) {
                    const unsigned char* p = row + static_cast<std::size_t>(x) * step;
                    return greys(p[0], p[1], p[2]);
                });
            }
        }
        return reducer.take();
    }
    BoxReducer reducer(width, height, factor);
    std::vector<float> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        grey_row_8bit(data + static_cast<std::size_t>(y) * stride, width, channels, row.data(),
                      alpha);
        reducer.add_row(row);
    }
    return reducer.take();
}

}  // namespace detail

namespace {

using detail::PictureFormat;

// The format that the file's name asks for, tried first; null for names
// that ask for none (png, bmp, webp, tiff ...: told by their content).
const PictureFormat* format_named_by(const QString& path) {
    struct ByName {
        const char* extension;
        const PictureFormat* format;
    };
    static constexpr ByName BY_NAME[] = {
        {"jpg", &detail::JPEG_FORMAT},  {"jpeg", &detail::JPEG_FORMAT},
        {"heic", &detail::HEIF_FORMAT}, {"heif", &detail::HEIF_FORMAT},
        {"raw", &detail::RAW_FORMAT},
    };
    const QString ext = extension_of(QFileInfo(path).fileName());
    for (const ByName& row : BY_NAME)
        if (ext == QLatin1String(row.extension)) return row.format;
    return nullptr;
}

// The formats told by their content, in the order their signatures are
// looked for; the last one's signature is any.
constexpr const PictureFormat* BY_CONTENT[] = {
    &detail::PNG_FORMAT,  &detail::WEBP_FORMAT, &detail::TIFF_FORMAT, &detail::BMP_FORMAT,
    &detail::JPEG_FORMAT, &detail::HEIF_FORMAT, &detail::QT_FORMAT,
};

}  // namespace

namespace {

ReducedPicture decode_picture(detail::PictureFile& file) {
    const PictureFormat* named = format_named_by(file.path());
    if (named && named->recognise(file)) return named->decode(file);
    // A file that its name's format does not recognise may still be another
    // kind of picture under a wrong name: the first format whose signature
    // its content bears takes it. When that format does not recognise it
    // either, the reason is the named format's, else that format's.
    file.check_not_too_large();
    const PictureFormat* bearer =
        *std::find_if(std::begin(BY_CONTENT), std::end(BY_CONTENT),
                      [&](const PictureFormat* format) { return format->signature(file.head()); });
    if (bearer->recognise(file)) return bearer->decode(file);
    throw DecodeError((named ? named : bearer)->refusal(file));
}

}  // namespace

ReducedPicture read_reduced_picture(const QString& path, platform::FileState* state) {
    detail::PictureFile file(path);
    ReducedPicture picture = decode_picture(file);
    file.check_unchanged();
    if (state) *state = file.state();
    return picture;
}

}  // namespace sorvane::imaging
