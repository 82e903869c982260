#pragma once

// The scan's stages around the reading stage: the kinds of file by name (the
// walk's tables), the comparison buckets and the matcher. run_cleaner runs
// them with the walk and the reading stage in scan_pipeline.cpp.

#include "common.h"

#include <QString>
#include <QStringList>

#include <array>

namespace sorvane {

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

}  // namespace sorvane
