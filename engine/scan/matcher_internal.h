#pragma once

// The matcher with a count of its work, for the benchmark. Not part of the
// engine's public surface.

#include "photo_tool_v16.h"

#include <cstdint>

namespace sorvane {

struct MatchWork {
    std::uint64_t slot_visits = 0;  // slots looked at on the similarity path
    std::uint64_t exact_hits = 0;   // files settled on the exact path
};

// `process` without a control that also adds its work to `work`. The same
// code as `process`, compiled a second time with the counting in: a scan's
// own matching counts nothing.
MatchResult process_counted(const QStringList& files, const HashTable& phash_cache,
                            const HashTable& dhash_cache, const StatsTable& stats_cache,
                            int threshold, MatchWork& work);

}  // namespace sorvane
