// Comparison buckets: files grouped by pixel count or size.
#include "photo_tool_v16.h"

#include <QHash>

namespace sorvane {

namespace {

// Appends `path` to the bucket named `name`, making the bucket at the end of
// `table` when the name first occurs.
void add_to_bucket(BucketTable& table, QHash<QString, std::size_t>& index, const QString& name,
                   const QString& path) {
    const auto it = index.constFind(name);
    if (it != index.constEnd()) {
        table[*it].files.append(path);
        return;
    }
    index.insert(name, table.size());
    table.push_back(Bucket{name, QStringList{path}});
}

}  // namespace

BucketTable group_files_by_resolution(const QStringList& files, const StatsTable& stats_cache) {
    BucketTable table;
    QHash<QString, std::size_t> index;
    for (const QString& path : files) {
        const FileStats stats = stats_cache.value(path);
        // Pictures by whole half-megapixels, audio and video by 512,000-byte bands.
        const QString name = stats.pixels == 0
                                 ? QStringLiteral("media_%1").arg(stats.size / 512000)
                                 : QStringLiteral("img_%1").arg(stats.pixels / 500000);
        add_to_bucket(table, index, name, path);
    }
    return table;
}

BucketTable split_large_groups(const BucketTable& groups, const StatsTable& stats_cache,
                               int max_size) {
    BucketTable result;
    result.reserve(groups.size());
    // Names of one divided bucket carry its own name, so they never meet those
    // of another bucket: one index serves the whole result.
    QHash<QString, std::size_t> index;
    for (const Bucket& group : groups) {
        if (group.files.size() <= max_size) {
            result.push_back(group);  // the list is shared, not copied
            continue;
        }
        for (const QString& path : group.files) {
            const std::int64_t size_bucket = stats_cache.value(path).size / 1024 / 100;
            add_to_bucket(result, index, QStringLiteral("%1_%2").arg(group.name).arg(size_bucket),
                          path);
        }
    }
    return result;
}

}  // namespace sorvane
