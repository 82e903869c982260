#pragma once

// Picture decoders of the reading stage: open a picture file, read its full
// stored size from its header, and hand back a grey copy reduced to fit the
// hash box, made the same way for every format (see image_hash.h).
//
// Decoders by extension: jpg/jpeg through libjpeg-turbo, decoded at 1/2 to
// 1/8 scale in the DCT domain; heic/heif through libheif; raw through LibRaw.
// Every other file, and any file whose first decoder does not recognise it,
// is told by its content: PNG row by row through libpng, TIFF line by line or
// in bands of strips or tiles through libtiff, WebP through libwebp (lossy
// ones scaled while decoding), BMP (checked to hold all its pixels) and
// anything else through QImageReader. Damaged or truncated pixel data is an
// error, never a partly filled picture.
// No orientation tag is applied; of several frames or pages only the first
// is read. Every call uses decoder objects of its own: safe to call from
// several threads at once.

#include "image_hash.h"

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sorvane::imaging {

// Pictures are hashed from a copy that fits within HASH_BOX x HASH_BOX.
inline constexpr int HASH_BOX = 256;
// Pictures whose header claims more pixels than this are refused before any
// pixel is decoded (decompression bombs). 16384 x 16384.
inline constexpr std::int64_t MAX_PICTURE_PIXELS = std::int64_t{16384} * 16384;
// The most that any decoder may allocate for one picture, in MiB.
inline constexpr int MAX_DECODE_MEMORY_MB = 1024;
// Picture files larger than this are refused rather than read into memory.
inline constexpr std::int64_t MAX_PICTURE_FILE_BYTES = std::int64_t{1} << 30;

// Why a picture could not be read; what() is the decoder's or the file
// system's description (UTF-8).
class DecodeError : public std::runtime_error {
public:
    explicit DecodeError(const std::string& message) : std::runtime_error(message) {}
    explicit DecodeError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

struct ReducedPicture {
    std::int64_t pixels = 0;  // full stored width * height
    GreyImage fitted;         // grey copy of the full stored size fit_within HASH_BOX
};

// Decodes the picture at `path`. Throws DecodeError when the file cannot be
// read, is a pipe, socket or device (never opened), is not a picture a
// decoder knows, is damaged or truncated, or claims more than
// MAX_PICTURE_PIXELS.
ReducedPicture read_reduced_picture(const QString& path);

}  // namespace sorvane::imaging
