#pragma once

// The HEVC decoder that libheif runs for the reading stage: libde265, as
// libheif's own plug-in runs it, but one that refuses what libde265 cannot
// decode whole instead of handing it over.
//
// libde265 goes on past damaged coded data and reports it, if at all, only
// through warnings that libheif's plug-in never reads, and it leaves the part
// of the picture that it did not decode as whatever its planes held before
// (its older revisions never clear them). This decoder gives libde265 planes
// of its own, filled beforehand, so that no sample is ever read from memory
// that nothing wrote, and refuses a picture:
//   - when libde265 reports an error or a warning while decoding it,
//   - when part of it was never decoded (a damaged slice that ends early
//     leaves the rest of its picture as the planes were filled: the picture
//     is decoded once more on planes filled otherwise, and a picture that
//     comes out otherwise is refused), or
//   - when the coded data hold no picture, or more than one.
// Its verdict rests on what was decoded, not on which warnings a revision of
// libde265 gives.

#include <string>

namespace sorvane::imaging::detail {

// Registers the decoder with libheif (once; libheif must have been
// initialised) and returns its name, for heif_decoding_options::decoder_id:
// libheif uses it only where that names it, for every HEVC image that one
// decode reads (the tiles of a grid and an alpha image included).
const char* checked_hevc_decoder();

// Why the decoder last refused a picture on this thread ("damaged HEVC data:
// ..."), and forgets it; empty when it refused none since the last call.
// libheif hands a refusal on with words of its own in front.
std::string take_hevc_refusal();

}  // namespace sorvane::imaging::detail
