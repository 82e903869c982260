#pragma once

// For tests that build a scan's result by hand: what a scan would have
// measured of the files it names, taken now.

#include "stages.h"

namespace sorvane::test {

// Fills `scan.file_stats` with the present size and modification time of
// every existing file that `scan` names (duplicates, review pairs, kept
// files, references), as run_cleaner records them.
inline void record_scan_stats(ScanResult& scan) {
    const auto record = [&scan](const QString& path) {
        if (const std::optional<FileStats> stats = measure_file(path))
            scan.file_stats.insert(path, *stats);
    };
    for (const QString& path : scan.duplicates) record(path);
    for (const ReviewPair& pair : scan.review) {
        record(pair.file_to_move);
        record(pair.reference_file);
    }
    for (const auto& entry : scan.dup_groups) {
        record(entry.value.master);
        for (const QString& moved : entry.value.moved) record(moved);
    }
    for (const auto& entry : scan.review_groups) {
        record(entry.value.reference);
        for (const QString& candidate : entry.value.candidates) record(candidate);
    }
}

}  // namespace sorvane::test
