#pragma once

// The engine's stages one at a time and the file actions behind the result
// actions: what run_cleaner and the result actions call, and what the tests,
// the benchmarks and the fuzz targets call to exercise one part alone. Not
// for the programs, which see photo_tool_v16.h only.

#include "photo_tool_v16.h"
#include "platform/file_system.h"
#include "status.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace sorvane {

// ---------------------------------------------------------------------------
// Kinds of file and paths

// Lower-case extensions without the dot, in table order.
extern const std::array<const char*, 9> IMAGE_FORMATS;
extern const std::array<const char*, 8> VIDEO_FORMATS;
extern const std::array<const char*, 7> AUDIO_FORMATS;
// Folder names that the walk never enters, at any depth (compared exactly).
extern const std::array<const char*, 3> EXCLUDED_FOLDERS;

enum class MediaKind { Image, Video, Audio, Other };

// The text after the last dot of `file_name`, lower-cased; empty without a dot.
QString extension_of(const QString& file_name);
// The kind of a file by the extension of its name alone.
MediaKind kind_of(const QString& file_name);

// `folder` joined with `name` by the platform's separator ('\' on Windows),
// with no separator added after a folder text that already ends with one.
// Neither part is normalised.
QString join_path(const QString& folder, const QString& name);

// ---------------------------------------------------------------------------
// Records' helpers

// Whether two paths with these identities name one and the same file; never
// when either identity is unknown.
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.volume == b.volume && a.index_lo == b.index_lo;
}

// `id` without what it says of the path (`symlink` cleared): equal for every
// path to one file, as a key of a set or a hash table.
inline FileIdentity file_of(FileIdentity id) {
    id.symlink = false;
    return id;
}

inline std::size_t qHash(const FileIdentity& id, std::size_t seed = 0) noexcept {
    return qHashMulti(seed, id.known, id.symlink, id.volume, id.index_lo);
}

// Number of differing bits of two image hashes (0 to 64).
int hash_distance(std::uint64_t a, std::uint64_t b);

// ---------------------------------------------------------------------------
// Diagnostics and texts

// Writes `line` as UTF-8 and a "\n" to standard output, and flushes it: the
// one writer of the engine's diagnostic lines to standard output.
void write_standard_output_line(const QString& line);

// The sink of the scan that `worker` follows: the worker itself, or standard
// output when there is none.
DiagnosticSink& diagnostics_of(ScanControl* worker);

// The size text: "1.5 GB", "2.0 MB", "1.0 KB", "512 Bytes" (one decimal,
// halves to even).
QString format_size(std::int64_t size_bytes);

// Move All's own size text, which differs from format_size: "0 B" for
// nothing, otherwise one decimal (an exact half to the even digit) and the
// first of B, KB, MB, GB, TB under which the value is below 1024; PB beyond,
// however large ("1.0 TB" where format_size says "1024.0 GB").
QString move_all_size_text(std::int64_t size_bytes);

// ---------------------------------------------------------------------------
// The stages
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

// Logical processors, at most 8; 4 when their number is unknown.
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

// The comparison buckets of `files`: the matcher compares files of one bucket
// only. A picture (`pixels` above 0 in `stats_cache`) goes to "img_{n}" with
// n = pixels / 500000 (whole half-megapixels); an audio or video file
// (`pixels` 0) to "media_{n}" with n = size / 512000 (bands of 512,000 bytes).
// Buckets stand in the order in which their first file occurs in `files`, and
// each lists its files in their order in `files`; no bucket is empty and no
// name occurs twice. A path without an entry in `stats_cache` counts as an
// empty audio or video file (media_0); a path listed twice is listed twice.
// Empty `files` give an empty table.
BucketTable group_files_by_resolution(const QStringList& files, const StatsTable& stats_cache);
// `groups` with every bucket of more than `max_size` files divided by file
// size: each of its files goes to "{name}_{n}" with n = size / 102400 (bands
// of 100 KiB), `name` being the divided bucket's. The sub-buckets replace
// the divided bucket in its place, in the order of their first file, each
// keeping the files' order; a bucket of at most `max_size` files stays as it
// is (its list shared, not copied). A sub-bucket is not divided again, so it
// may hold more than `max_size` files. The result lists every entry of
// `groups` once, and no name twice when `groups` came from
// group_files_by_resolution (a sub-bucket's name carries two numbers where
// those carry one). A path without an entry in `stats_cache` counts as 0 bytes.
BucketTable split_large_groups(const BucketTable& groups, const StatsTable& stats_cache,
                               int max_size = 800);

// Whether a file with `new_stats` should take the place of a keeper with
// `old_stats`: more pixels, then the larger file, then the older one.
bool is_better(const FileStats& new_stats, const FileStats& old_stats);

// What the buckets matched earlier in the same scan found, so that the counts
// in the matcher's progress events run on across the whole scan.
struct MatchCounts {
    int duplicates = 0;
    int review = 0;
};

// Matches one comparison bucket. Progress events carry `offset` plus the
// file's place, `total_files` (or the bucket's size when 0), and
// `earlier` plus what this call has found so far. When the control's
// `_is_running` is found cleared before a file, returns four empty results.
// A keeper displaced by a better file hands its group records to the new
// keeper, so no `master` or `reference` is ever among the files to move.
// Paths that name one file (a symbolic link and its target, hard links:
// `same_file` identities) are one file here: only the first of them in
// `files` that is not a symbolic link (else the first) takes part; the
// others are passed over like a file settled on the exact path but are never
// paired, kept or moved, so no file is moved or recycled because another
// path to it was kept.
MatchResult process(const QStringList& files, const HashTable& phash_cache,
                    const HashTable& dhash_cache, const StatsTable& stats_cache, int threshold,
                    ScanControl* worker, int offset = 0, int total_files = 0,
                    MatchCounts earlier = {});

// The size and modification time of the file at `path` now, measured as the
// reading stage measures them (following a link; `pixels` 0); nothing when
// they cannot be read.
std::optional<FileStats> measure_file(const QString& path);

// ---------------------------------------------------------------------------
// File actions

// What a move call respects besides its list. Every member is optional.
struct MoveGuard {
    // What the scan read of each file: a file whose identity is known here
    // is moved only while its name still holds that very file; one that holds
    // another is left in place (LEFT_CHANGED).
    const StatsTable* seen = nullptr;
    // The folder the files were found under: each file, and the review
    // folder, are reached from it without following a link, a junction or a
    // mount point (empty: each from its own folder, and the review folder
    // from the folder that holds it).
    QString scanned_folder;
    // Asked just before each file that exists: a LeftFile leaves that file
    // where it is (recorded in `left_in_place`), and the call goes on.
    std::function<std::optional<LeftFile>(const QString& file)> check;
    // Read before each file; once true, the call returns what it has moved
    // with `stopped` set. May be set from any thread or a signal handler.
    const std::atomic<bool>* stop = nullptr;
    // Called after each file that moved, with its old path, its new one and
    // what it is there (or why that could not be read).
    std::function<void(const QString& from, const QString& to,
                       const Outcome<platform::FileState>& now)>
        on_moved;
};

// A move that failed part-way: the file it failed on, why, and what had been
// moved before it.
class MoveError : public std::runtime_error {
public:
    MoveError(QString file, QString reason, MoveResult moved_before);
    QString file;
    QString reason;
    MoveResult moved_before;
};

// Moves every file of `files`, in order, into the kind sub-folders of
// `base_folder`, never replacing anything (not even a name taken while the
// move runs). A name that is taken gets "_{counter}" before its extension,
// the base name shortened (by whole characters) when the name would grow
// past the file system's limit. Across volumes a file is copied, flushed,
// given its modification time, permission bits (and, for root, its owner and
// group) and checked before its source is removed; a partial copy that an
// earlier move killed outright left in a kind folder is removed by the next
// move into it. Throws MoveError on the first failure: the files before it
// stay moved, the failing file and those after it stay where they were, and
// no partial copy is left behind. `guard` may leave files in place or stop
// the call between two files.
MoveResult move_files(const QStringList& files, const QString& base_folder,
                      const MoveGuard& guard = {});
MoveResult move_review_files(const QList<ReviewPair>& pairs, const QString& base_folder,
                             const MoveGuard& guard = {});

class LogWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The scan's group tables cut down to what one action moved: each record keeps
// only the members found in `actual_moved_files` (exact texts), in order;
// records left with none are dropped. Shared by every caller of write_logs.
DuplicateGroupTable moved_duplicate_groups(const DuplicateGroupTable& dup_groups,
                                           const QStringList& actual_moved_files);
ReviewGroupTable moved_review_groups(const ReviewGroupTable& review_groups,
                                     const QStringList& actual_moved_files);

// `folder` joined with "log_{yyyyMMdd_HHmmss}.txt" for the local time `now`;
// when that name, or its record of moves' name, is taken, "log_{stamp}_1.txt",
// "_2" and so on.
QString action_log_path(const QString& folder, const QDateTime& now);

// Writes the action log to `log_path`, which must not exist yet, in the
// platform's default encoding (UTF-8 for the whole log when that encoding
// cannot represent every character). Throws LogWriteError on failure, and
// then leaves no file at `log_path`, unless the part written cannot be
// removed, which the message then says.
void write_logs(const DuplicateGroupTable& dup_groups, const ReviewGroupTable& review_groups,
                const QStringList& errors, const QString& log_path);

class RecycleBinUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends each file to the platform's recycle bin; returns the files that could
// not be sent, after writing the diagnostic line "Error deleting {path}:
// {reason}" for each to `diagnostics`. Throws RecycleBinUnavailable before
// touching any file when there is no usable recycle bin.
std::vector<DeletionFailure> stage_for_deletion(
    const QStringList& files, const QString& src_folder,
    DiagnosticSink& diagnostics = standard_output_sink());

}  // namespace sorvane
