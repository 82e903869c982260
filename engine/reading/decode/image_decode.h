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
// error, never a partly filled picture. A picture with alpha is laid over one
// fixed mid grey (128) before its grey copy is made, so that what transparency
// draws counts; an opaque picture, with or without an alpha channel, reduces
// exactly as it always did.
// No orientation tag is applied; of several frames or pages only the first
// is read. Every call uses decoder objects of its own: safe to call from
// several threads at once.

#include "reading/decode/picture.h"

namespace sorvane::platform {
struct FileState;
}  // namespace sorvane::platform

#include <QString>

namespace sorvane::imaging {

// Decodes the picture at `path`, opened once; `state`, when given, receives
// the file's identity, size and modification time as read on that handle.
// Throws DecodeError when the file cannot be read, is a pipe, socket or
// device (never opened), is an online-only file (never opened), is not a
// picture a decoder knows, is damaged or truncated, claims more than
// MAX_PICTURE_PIXELS, or changed while it was read.
ReducedPicture read_reduced_picture(const QString& path, platform::FileState* state = nullptr);

}  // namespace sorvane::imaging
