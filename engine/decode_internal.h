#pragma once

// Shared by the reading stage's per-format decoders (decode_*.cpp); not part
// of the engine's interface.

#include "image_decode.h"
#include "memory_budget.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvane::imaging::detail {

// Thrown (not an exception type) when the bytes are not of a decoder's format
// at all, so that another decoder may try them.
struct NotThisFormat {
    std::string message;
};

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

// The file's bytes, reserved in the reading budget before they are read, or
// DecodeError with the file system's description.
FileBytes read_whole_file(const QString& path);

// Throws DecodeError unless width x height is a size that may be decoded.
void check_size(std::int64_t width, std::int64_t height);

// The reduced copy taken to the box fit of the full size: the one resize that
// every format shares.
ReducedPicture finish(Size full, GreyImage reduced);

// An interleaved 8-bit picture (grey, RGB or RGBA-like), reduced by `factor`.
GreyImage box_reduce_8bit(const unsigned char* data, int width, int height, std::size_t stride,
                          int channels, int factor);

// The per-format decoders. Each throws NotThisFormat when the file is not of
// its format, DecodeError when it is but cannot be read.
ReducedPicture read_jpeg(const QByteArray& data);  // decode_jpeg.cpp
ReducedPicture read_heif(const QByteArray& data);  // decode_heif.cpp
ReducedPicture read_raw(const QString& path);      // decode_raw.cpp
ReducedPicture read_with_qt(const QString& path);  // decode_qt.cpp: by content

}  // namespace sorvane::imaging::detail
