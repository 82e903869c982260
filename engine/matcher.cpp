// The duplicate matcher: one call per comparison bucket.
#include "photo_tool_v16.h"

namespace sorvane {

bool is_better(const FileStats& new_stats, const FileStats& old_stats) {
    if (new_stats.pixels != old_stats.pixels) return new_stats.pixels > old_stats.pixels;
    if (new_stats.size != old_stats.size) return new_stats.size > old_stats.size;
    return new_stats.mod_date < old_stats.mod_date;
}

MatchResult process(const QStringList& /*files*/, const HashTable& /*phash_cache*/,
                    const HashTable& /*dhash_cache*/, const StatsTable& /*stats_cache*/,
                    int /*threshold*/, ScanControl* /*worker*/, int /*offset*/,
                    int /*total_files*/) {
    return {};
}

}  // namespace sorvane
