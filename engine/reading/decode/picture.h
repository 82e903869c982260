#pragma once

// The records that the reading stage's layers share: the reduced picture a
// decode hands back, the limits every decoder keeps, and what a decode may
// throw. The bottom of the reading stage's headers: it includes none of the
// engine's headers above it (image_hash.h is plain pixel arithmetic).
//
// What a decode may throw, and nothing else of its own:
//   - DecodeError: the file cannot be read as a picture (damaged, truncated,
//     too large, unreadable, or of no format that a decoder knows); what()
//     is the reason for the user.
//   - DecodeStopped (a DecodeError): the scan that the decode reads for was
//     stopped; its outcome is thrown away.
//   - RetryLater: not an error. The memory budget (memory_budget.h) asks the
//     youngest of several tasks that wait for room to let go of all it holds,
//     so that an older one gets on; the fingerprint task reads the file again
//     from the start. Not derived from std::exception, so that a handler of
//     errors never takes it for one.

#include "reading/image_hash.h"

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

// Thrown by a reservation, or by a decoder that looks at decode_stopped()
// (memory_budget.h), when the scan that the task reads for has been stopped.
class DecodeStopped : public DecodeError {
public:
    DecodeStopped() : DecodeError(std::string("the scan was stopped")) {}
};

// The one thrown non-error (see above): the task must let go of everything
// it holds and read its file again. A decoder that catches everything must
// let it pass.
struct RetryLater {};

struct ReducedPicture {
    std::int64_t pixels = 0;  // full stored width * height
    GreyImage fitted;         // grey copy of the full stored size fit_within HASH_BOX
};

}  // namespace sorvane::imaging
