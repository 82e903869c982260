#pragma once

// The size of a HEIF image as its coded data has it, read from the file's
// boxes without decoding a pixel: for an HEVC image the picture size in its
// sequence parameter sets (less the conformance window), for a grid the size
// that it states and its tiles cover. The image size box (ispe) that libheif
// reports is only a claim; this is what a decoder would produce, and so what
// it allocates.

#include "reading/image_hash.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace sorvane::imaging::detail {

// The coded size of item `item_id` of the HEIF file `file`: for an HEVC image,
// the size that its sequence parameter sets give (those of its configuration
// and any in its data, which must all agree); for a grid of HEVC tiles, the
// size it states once its tiles cover it. None when the item is coded some
// other way (AV1), which its decoder sizes.
//
// Throws DecodeError when the boxes that tell the size are damaged, when the
// parameter sets disagree, when a grid's tiles leave part of it uncovered
// or state another size than they are coded at (libheif places them by it),
// when the item's alpha image, which libheif decodes with it, has another
// size, or when the item is an overlay or identity image or a grid with a
// derived image for a tile, whose memory no size read here bounds.
std::optional<Size> heif_coded_size(const QByteArray& file, std::uint32_t item_id);

}  // namespace sorvane::imaging::detail
