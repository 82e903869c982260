// Comparison buckets: files grouped by pixel count or size.
#include "scan/scan.h"

#include <QHash>

namespace sorvane {

namespace {

// Appends `path` to the bucket numbered `number` in `index`, making the bucket
// at the end of `table` (named by `name_of(number)`) when the number first
// occurs. Names are formed once per bucket, not once per path.
template <typename NameOf>
void add_to_bucket(BucketTable& table, QHash<std::int64_t, std::size_t>& index, std::int64_t number,
                   const QString& path, NameOf name_of) {
    const auto it = index.constFind(number);
    if (it != index.constEnd()) {
        table[*it].files.append(path);
        return;
    }
    index.insert(number, table.size());
    table.push_back(Bucket{name_of(number), QStringList{path}});
}

}  // namespace

BucketTable group_files_by_resolution(const QStringList& files, const StatsTable& stats_cache) {
    BucketTable table;
    QHash<std::int64_t, std::size_t> pictures;  // whole half-megapixels -> bucket
    QHash<std::int64_t, std::size_t> media;     // 512,000-byte bands -> bucket
    for (const QString& path : files) {
        const FileStats stats = stats_cache.value(path);
        if (stats.pixels == 0) {
            add_to_bucket(table, media, stats.size / 512000, path,
                          [](std::int64_t n) { return QStringLiteral("media_%1").arg(n); });
        } else {
            add_to_bucket(table, pictures, stats.pixels / 500000, path,
                          [](std::int64_t n) { return QStringLiteral("img_%1").arg(n); });
        }
    }
    return table;
}

BucketTable split_large_groups(const BucketTable& groups, const StatsTable& stats_cache,
                               int max_size) {
    BucketTable result;
    result.reserve(groups.size());
    for (const Bucket& group : groups) {
        if (group.files.size() <= max_size) {
            result.push_back(group);  // the list is shared, not copied
            continue;
        }
        // Bands of 100 KiB; a divided bucket's names carry its own name, so
        // they never meet the names of another bucket.
        QHash<std::int64_t, std::size_t> bands;
        for (const QString& path : group.files) {
            add_to_bucket(result, bands, stats_cache.value(path).size / 1024 / 100, path,
                          [&group](std::int64_t band) {
                              return QStringLiteral("%1_%2").arg(group.name).arg(band);
                          });
        }
    }
    return result;
}

}  // namespace sorvane
