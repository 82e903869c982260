// Comparison buckets: files grouped by pixel count or size.
#include "photo_tool_v16.h"

namespace sorvane {

BucketTable group_files_by_resolution(const QStringList& /*files*/,
                                      const StatsTable& /*stats_cache*/) {
    return {};
}

BucketTable split_large_groups(const BucketTable& groups, const StatsTable& /*stats_cache*/,
                               int /*max_size*/) {
    return groups;
}

}  // namespace sorvane
