#include "image_decode.h"

#include "decode_internal.h"
#include "memory_budget.h"
#include "native_path.h"
#include "photo_tool_v16.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <vector>

namespace sorvane::imaging {

namespace detail {

FileBytes read_whole_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw DecodeError(file.errorString());
    if (file.size() > MAX_PICTURE_FILE_BYTES)
        throw DecodeError(
            QStringLiteral("file too large to be a picture (%1 bytes)").arg(file.size()));
    MemoryGrant grant = reserve_decode_memory(file.size());
    QByteArray data = file.read(file.size());  // no more than was reserved
    if (file.error() != QFileDevice::NoError) throw DecodeError(file.errorString());
    if (data.isEmpty()) throw DecodeError(std::string("empty file"));
    return FileBytes(std::move(data), std::move(grant));
}

void open_picture_file(QFile& file) {
    if (!file.open(QIODevice::ReadOnly)) throw DecodeError(file.errorString());
    const qint64 size = file.size();
    if (size == 0) throw DecodeError(std::string("empty file"));
    if (size > MAX_PICTURE_FILE_BYTES)
        throw DecodeError(QStringLiteral("file too large to be a picture (%1 bytes)").arg(size));
}

QByteArray read_rest_of_file(QFile& file) {
    const qint64 expected = file.size() - file.pos();
    QByteArray data = file.read(expected);
    if (file.error() != QFileDevice::NoError) throw DecodeError(file.errorString());
    if (data.size() != expected)
        throw DecodeError(std::string("the file changed while it was read"));
    return data;
}

void grey_row_8bit(const unsigned char* samples, int width, int channels, float* out) {
    if (channels < 3) {
        for (int x = 0; x < width; ++x, samples += channels) out[x] = samples[0];
        return;
    }
    for (int x = 0; x < width; ++x, samples += channels)
        out[x] = grey_of(samples[0], samples[1], samples[2]);
}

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

// An interleaved 8-bit picture (grey, RGB or RGBA-like), reduced by `factor`.
GreyImage box_reduce_8bit(const unsigned char* data, int width, int height, std::size_t stride,
                          int channels, int factor) {
    BoxReducer reducer(width, height, factor);
    std::vector<float> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        grey_row_8bit(data + static_cast<std::size_t>(y) * stride, width, channels, row.data());
        reducer.add_row(row);
    }
    return reducer.take();
}

}  // namespace detail

namespace {

// The decoder that the extension names, if any: these decode from the file's
// bytes, held (and reserved by read_whole_file) for the whole decode, or
// from the path.
std::optional<detail::Decoded> read_by_extension(const QString& path) {
    const QString ext = extension_of(QFileInfo(path).fileName());
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return detail::read_jpeg(detail::read_whole_file(path));
    if (ext == QLatin1String("heic") || ext == QLatin1String("heif"))
        return detail::read_heif(detail::read_whole_file(path));
    if (ext == QLatin1String("raw")) return detail::read_raw(path);
    return std::nullopt;  // png, bmp, webp, tiff: told by their content
}

}  // namespace

ReducedPicture read_reduced_picture(const QString& path) {
    if (is_special_file(path)) throw DecodeError(std::string("not a regular file"));
    std::optional<detail::Decoded> first = read_by_extension(path);
    if (first && first->ok()) return std::move(first->value());
    // A file whose own decoder does not recognise it may still be another
    // kind of picture under a wrong name; the content decides, and when
    // nothing knows the file, the first decoder's reason is given.
    detail::Decoded by_content = detail::read_by_content(path);
    if (by_content.ok()) return std::move(by_content.value());
    throw DecodeError((first ? first->status() : by_content.status()).reason());
}

}  // namespace sorvane::imaging
