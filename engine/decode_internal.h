#pragma once

// Shared by the reading stage's per-format decoders (decode_*.cpp); not part
// of the engine's interface.

#include "image_decode.h"
#include "memory_budget.h"
#include "status.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvane::imaging::detail {

// A decoder's picture, or the failure that says the bytes are not of its
// format at all (the reason says which format it looked for), so that
// another decoder may try them. A file of its format that cannot be read is
// a thrown DecodeError instead.
using Decoded = Outcome<ReducedPicture>;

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

// Opens `file` for reading. Throws DecodeError with the file system's own
// reason ("Permission denied", "No such file or directory"), or when the
// file is empty or too large to be a picture.
void open_picture_file(QFile& file);

// The rest of an open file (the caller holds room for it in the memory
// budget). DecodeError when it cannot be read in full.
QByteArray read_rest_of_file(QFile& file);

// Grey values of one row of 8-bit samples, `channels` per pixel: grey first
// for 1 or 2 channels, red, green and blue first for 3 or more.
void grey_row_8bit(const unsigned char* samples, int width, int channels, float* out);

// Throws DecodeError unless width x height is a size that may be decoded.
void check_size(std::int64_t width, std::int64_t height);

// The reduced copy taken to the box fit of the full size: the one resize that
// every format shares.
ReducedPicture finish(Size full, GreyImage reduced);

// An interleaved 8-bit picture (grey, RGB or RGBA-like), reduced by `factor`.
GreyImage box_reduce_8bit(const unsigned char* data, int width, int height, std::size_t stride,
                          int channels, int factor);

// The per-format decoders. Each fails (Decoded) when the file is not of its
// format, and throws DecodeError when it is but cannot be read.
Decoded read_jpeg(const QByteArray& data);  // decode_jpeg.cpp
Decoded read_heif(const QByteArray& data);  // decode_heif.cpp
Decoded read_raw(const QString& path);      // decode_raw.cpp

// The formats below are told by their content: `file` is open and at its
// start; each decoder reads it from there. PNG and TIFF, once their
// signature is seen, are theirs: they only throw.
ReducedPicture read_png(QFile& file);   // decode_png.cpp
Decoded read_webp(QFile& file);         // decode_webp.cpp (animations through read_with_qt)
ReducedPicture read_tiff(QFile& file);  // decode_tiff.cpp

// The first frame through QImageReader (`format` empty: told by content), the
// picture held whole. Fails when no Qt plugin knows it.
Decoded read_with_qt(QFile& file, const QByteArray& format);  // decode_qt.cpp

// Opens the file and picks the decoder by the file's first bytes: PNG, WebP,
// TIFF, BMP and JPEG by their signatures, anything else through
// QImageReader. Fails when nothing recognises the content.
Decoded read_by_content(const QString& path);  // decode_qt.cpp

}  // namespace sorvane::imaging::detail
