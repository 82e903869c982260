// The pipeline that reads as the scan (run_cleaner), and the skipped-files log.
#include "actions/file_ops.h"
#include "stages.h"
#include "status.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>

#include <algorithm>

namespace sorvane {

namespace {

// Writes the skipped-files log into `src`: UTF-8 without a byte-order mark,
// every line ended by CR LF, named after the time of day. It never replaces,
// empties or writes through anything: when anything (an earlier log of the
// same second, a user's file, a link, a folder) has that name, the log takes
// the first free name after it, as the mover numbers a name that is taken
// ("skipped_files_log_{HHmmss}_1.txt", "_2" and so on). Returns the log's
// path, or fails with the error line for the scan's list; the scan goes on
// either way.
Outcome<QString> write_skipped_log(const QString& src, const QStringList& others) {
    const QDateTime now = QDateTime::currentDateTime();
    const QString timestamp = now.toString(QStringLiteral("HHmmss"));
    const QString date_str = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString name = QStringLiteral("skipped_files_log_%1.txt").arg(timestamp);

    QByteArray text;
    const auto line = [&text](const QString& s) { text += s.toUtf8() + "\r\n"; };
    line(QStringLiteral("===== SKIPPED FILES (%1) =====").arg(others.size()));
    line(QStringLiteral("Scan Date: ") + date_str);
    line(QString());
    for (const QString& path : others) line(path);

    QFile file;
    const Outcome<QString> made = file_ops::create_at_free_name(src, name, file);
    if (!made.ok())
        return Status::failure(
            QStringLiteral("[ERROR] %1: %2").arg(join_path(src, name), made.status().reason()));
    const QString& log_path = made.value();
    if (const Status written =
            platform::file_system().write_all(file, text.constData(), text.size());
        !written.ok())
        return Status::failure(QStringLiteral("[ERROR] %1: %2").arg(log_path, written.reason()));
    return log_path;
}

ScanResult empty_shape(const QString& src, Inventory inventory, QStringList errors) {
    ScanResult result;
    result.inventory = std::move(inventory);
    result.errors = std::move(errors);
    result.dup_folder = join_path(src, QStringLiteral("Duplicates"));
    result.review_folder = join_path(src, QStringLiteral("For Review"));
    result.folder = src;
    result.empty = true;
    return result;
}

// What the result actions check a file against before they act on it: the
// stats of every file the result names.
void keep_stats_of_named_files(ScanResult& result, const StatsTable& stats_cache) {
    const auto keep = [&](const QString& path) {
        const auto found = stats_cache.constFind(path);
        if (found != stats_cache.cend()) result.file_stats.insert(path, *found);
    };
    for (const QString& path : result.duplicates) keep(path);
    for (const ReviewPair& pair : result.review) {
        keep(pair.file_to_move);
        keep(pair.reference_file);
    }
    for (const auto& entry : result.dup_groups) keep(entry.value.master);
    for (const auto& entry : result.review_groups) keep(entry.value.reference);
}

ScanResult early_aborted_shape() {
    ScanResult result;
    result.aborted = true;
    return result;
}

}  // namespace

ScanResult run_cleaner(const QString& src, int threshold, ScanControl* worker) {
    const QString dup_folder = join_path(src, QStringLiteral("Duplicates"));
    const QString review_folder = join_path(src, QStringLiteral("For Review"));

    QStringList walk_errors;
    QList<NotRead> not_read;
    Inventory inventory = scan_files(src, &walk_errors, worker, &not_read);
    CacheResult cache = build_cache(media_to_read(inventory), worker);
    cache.errors = walk_errors + cache.errors;
    not_read += cache.not_read;

    DiagnosticSink& diagnostics = diagnostics_of(worker);
    const BucketTable buckets = split_large_groups(
        group_files_by_resolution(cache.valid_files, cache.stats_cache), cache.stats_cache);

    diagnostics.diagnostic(
        QStringLiteral("\n[DEBUG] Total groups created: %1").arg(buckets.size()));
    if (buckets.empty()) {
        diagnostics.diagnostic(QStringLiteral("[DEBUG] No groups created"));
        ScanResult empty = empty_shape(src, std::move(inventory), std::move(cache.errors));
        empty.not_read = std::move(not_read);
        return empty;
    }
    qsizetype largest = 0;
    for (const Bucket& bucket : buckets) largest = std::max(largest, bucket.files.size());
    diagnostics.diagnostic(QStringLiteral("[DEBUG] Largest group size: %1").arg(largest));

    // A stop noticed before matching: a scan that had fingerprinted something
    // ends as aborted (a scan that had fingerprinted nothing ended as empty above).
    if (worker && !worker->_is_running.load()) return early_aborted_shape();

    ScanResult result;
    const int total_files = static_cast<int>(cache.valid_files.size());
    int processed_so_far = 0;
    std::int64_t recoverable_bytes = 0;
    for (const Bucket& bucket : buckets) {
        diagnostics.diagnostic(QStringLiteral("[DEBUG] Processing group %1 with %2 files")
                                   .arg(bucket.name)
                                   .arg(bucket.files.size()));
        const MatchCounts earlier{static_cast<int>(result.duplicates.size()),
                                  static_cast<int>(result.review.size())};
        const MatchResult found =
            process(bucket.files, cache.phash_cache, cache.dhash_cache, cache.stats_cache,
                    threshold, worker, processed_so_far, total_files, earlier);
        processed_so_far += static_cast<int>(bucket.files.size());

        result.duplicates += found.strong_moves;
        result.review += found.review_moves;
        result.dup_groups.append(found.duplicate_groups);
        result.review_groups.append(found.review_groups);

        for (const QString& path : found.strong_moves)
            recoverable_bytes += cache.stats_cache.value(path).size;
        for (const ReviewPair& pair : found.review_moves)
            recoverable_bytes += cache.stats_cache.value(pair.file_to_move).size;
    }
    keep_stats_of_named_files(result, cache.stats_cache);

    result.inventory = std::move(inventory);
    result.errors = std::move(cache.errors);
    result.not_read = std::move(not_read);
    if (!result.inventory.others.isEmpty()) {
        const Outcome<QString> log = write_skipped_log(src, result.inventory.others);
        if (log.ok())
            result.skipped_log = log.value();
        else
            result.errors.append(log.status().reason());
    }

    result.recoverable_size = format_size(recoverable_bytes);
    diagnostics.diagnostic(
        QStringLiteral("[DEBUG] Recoverable Size: %1").arg(*result.recoverable_size));

    result.dup_folder = dup_folder;
    result.review_folder = review_folder;
    result.folder = src;
    result.aborted = worker && worker->_was_stopped.load();
    return result;
}

}  // namespace sorvane
