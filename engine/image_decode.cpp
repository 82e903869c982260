#include "image_decode.h"

#include "decode_internal.h"
#include "memory_budget.h"
#include "native_path.h"
#include "photo_tool_v16.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace sorvane::imaging {

namespace detail {

// The file's bytes, or DecodeError with the file system's description.
QByteArray read_whole_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw DecodeError(file.errorString());
    if (file.size() > MAX_PICTURE_FILE_BYTES)
        throw DecodeError(
            QStringLiteral("file too large to be a picture (%1 bytes)").arg(file.size()));
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) throw DecodeError(file.errorString());
    if (data.isEmpty()) throw DecodeError(std::string("empty file"));
    return data;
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
    out.full = full;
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
        const unsigned char* p = data + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += channels)
            row[static_cast<std::size_t>(x)] =
                channels < 3 ? static_cast<float>(p[0]) : grey_of(p[0], p[1], p[2]);
        reducer.add_row(row);
    }
    return reducer.take();
}

}  // namespace detail

using detail::NotThisFormat;

namespace {

// Room for a file's bytes; larger files are refused by read_whole_file.
std::int64_t file_bytes(const QString& path) {
    return std::min<std::int64_t>(QFileInfo(path).size(), MAX_PICTURE_FILE_BYTES);
}

}  // namespace

ReducedPicture read_reduced_picture(const QString& path) {
    if (is_special_file(path)) throw DecodeError(std::string("not a regular file"));
    const QString ext = extension_of(QFileInfo(path).fileName());
    // A file whose own decoder does not recognise it may still be another
    // kind of picture under a wrong name; QImageReader tries by content, and
    // when it knows the file neither, the first decoder's reason is given.
    try {
        // These two decode from the file's bytes, held for the whole decode.
        if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) {
            const MemoryGrant file_room = reserve_decode_memory(file_bytes(path));
            return detail::read_jpeg(detail::read_whole_file(path));
        }
        if (ext == QLatin1String("heic") || ext == QLatin1String("heif")) {
            const MemoryGrant file_room = reserve_decode_memory(file_bytes(path));
            return detail::read_heif(detail::read_whole_file(path));
        }
        if (ext == QLatin1String("raw")) return detail::read_raw(path);
    } catch (const NotThisFormat& first) {
        try {
            return detail::read_with_qt(path);
        } catch (const NotThisFormat&) {
            throw DecodeError(first.message);
        }
    }
    try {
        return detail::read_with_qt(path);
    } catch (const NotThisFormat& unknown) {
        throw DecodeError(unknown.message);
    }
}

}  // namespace sorvane::imaging
