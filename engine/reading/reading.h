#pragma once

// The reading stage: each file read once on a pool thread, to its picture's
// hashes or its digest, with the size, time and identity read on the same
// handle.

#include "common.h"

#include <QString>

#include <chrono>
#include <optional>

namespace sorvane {

// How long a stopped reading stage waits for its running decodes.
inline constexpr std::chrono::milliseconds READING_STOP_WAIT{200};
// Fingerprint tasks that ran on past their stopped scan's wait, in the whole
// process.
int background_tasks();
// Waits up to `grace` for those tasks to end. True when none is left.
bool end_background_tasks(std::chrono::milliseconds grace);
// Sets up what every process that runs scans needs (ScanningProcess does).
// MinGW's runtime may free a thread's thread_local storage before it runs
// the destructors of that thread's thread_local objects; Qt keeps the JIT
// stack of its regular expressions in one, made on any pool thread on which
// Qt matches one (its image reading does), so the end of such a thread would
// read freed memory. Qt's regular expressions are therefore run without their
// JIT there.
void prepare_scanning_process();

// The processors this process may run on (its affinity, and a control
// group's CPU quota on Linux), at most 8; 4 when their number is unknown.
int max_workers();
// One file's outcome (runs on a pool thread, touches only its own file):
// Image with (pHash, dHash) for a picture, Media with the digest twice for
// audio and video, Error with the decoder's or file system's message, or
// NotRead with the file system's message for audio or video that cannot be
// read; nothing for a file of no media kind.
std::optional<FileOutcome> process_single_file_threaded(const QString& path);
// MD5 of the first 10485760 bytes, or nothing when the file cannot be read
// (a pipe, socket or device is never opened).
std::optional<HashValue> get_file_hash(const QString& path);

// The size and modification time of the file at `path` now, measured as the
// reading stage measures them (following a link; `pixels` 0); nothing when
// they cannot be read.
std::optional<FileStats> measure_file(const QString& path);

}  // namespace sorvane
