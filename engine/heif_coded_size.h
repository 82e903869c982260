#pragma once

// The size of a HEIF image as its coded data has it, read from the file's
// boxes without decoding a pixel: for an HEVC image the picture size in its
// sequence parameter set (less the conformance window), for a grid the size
// that its tiles cover. The image size box (ispe) that libheif reports is only
// a claim; this is what a decoder would produce.

#include "image_hash.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace sorvane::imaging::detail {

// The coded size of item `item_id` of the HEIF file `file`; none when the
// item is of another kind (AV1, a derived image other than a grid) or its
// boxes cannot be read. For a grid whose tiles do not cover its output size
// exactly (the last row and column may overhang), the size the tiles cover.
std::optional<Size> heif_coded_size(const QByteArray& file, std::uint32_t item_id);

}  // namespace sorvane::imaging::detail
