// The scanner's file actions: the window's result actions without the window.
#include "actions.h"

#include <QJsonArray>
#include <QJsonValue>

#include <charconv>
#include <exception>
#include <functional>

namespace sorvane::cli {

namespace {

QString one_decimal(double value) {
    // std::to_chars rounds the exact value, halves to even, and ignores the
    // locale.
    char buffer[64];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return QString::fromLatin1(buffer, r.ptr - buffer);
}

QJsonArray json_list(const QStringList& list) { return QJsonArray::fromStringList(list); }

QJsonValue text_or_null(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonObject json_move(const MoveResult& r) {
    return {{"moved_files", json_list(r.actual_moved_files)},
            {"moved_count", r.moved_count},
            {"recovered_bytes", static_cast<qint64>(r.recovered_bytes)},
            {"recovered_size", r.recovered_size}};
}

struct MoveFailure {
    QString file;
    QString reason;
};

// One move call: its result, or what it had moved before it failed.
struct MoveRun {
    bool ran = false;
    MoveResult result;
    std::optional<MoveFailure> failure;
};

MoveRun run_move(const std::function<MoveResult()>& call) {
    try {
        return {true, call(), std::nullopt};
    } catch (const MoveError& e) {
        return {true, e.moved_before, MoveFailure{e.file, e.reason}};
    }
}

const char* action_name(ScanAction action) {
    switch (action) {
        case ScanAction::MoveDuplicates:
            return "move_duplicates";
        case ScanAction::MoveReview:
            return "move_review";
        case ScanAction::MoveAll:
            return "move_all";
        case ScanAction::Recycle:
            break;
    }
    return "recycle";
}

QString result_text(ScanAction action, const QString& size_text, const ScanResult& scan,
                    const QString& log_path) {
    const QString arrow = QStringLiteral(" \u2192 ");
    QString text;
    if (action == ScanAction::MoveAll) {
        text =
            size_text +
            QStringLiteral(" of files are ready for review and deletion in the below paths.\n\n") +
            QStringLiteral("Duplicates") + arrow + scan.dup_folder + QStringLiteral("\n") +
            QStringLiteral("Review") + arrow + scan.review_folder;
        if (!log_path.isEmpty())
            text += QStringLiteral("\n\nTo compare or verify files, view the log at:\n") + log_path;
        return text;
    }
    text = size_text +
           QStringLiteral(" of files are ready for review and deletion in the below path.\n\n") +
           (action == ScanAction::MoveDuplicates
                ? QStringLiteral("Duplicates") + arrow + scan.dup_folder
                : QStringLiteral("Review") + arrow + scan.review_folder);
    if (!log_path.isEmpty())
        text += QStringLiteral("\n\nTo verify or compare files, view the log here:\n") + log_path;
    return text;
}

ActionReport run_move_action(ScanAction action, const ScanResult& scan, const QString& log_folder,
                             const std::optional<QDateTime>& now) {
    MoveRun dup;
    MoveRun review;
    if (action != ScanAction::MoveReview)
        dup = run_move([&] { return move_files(scan.duplicates, scan.dup_folder); });
    // A failed duplicates move does not start the review move.
    if (action != ScanAction::MoveDuplicates && !dup.failure)
        review = run_move([&] { return move_review_files(scan.review, scan.review_folder); });

    const std::optional<MoveFailure> failure = dup.failure ? dup.failure : review.failure;
    const int total_moved = dup.result.moved_count + review.result.moved_count;
    const std::int64_t total_bytes = dup.result.recovered_bytes + review.result.recovered_bytes;
    QString size_text;
    if (action == ScanAction::MoveAll)
        size_text = move_all_size_text(total_bytes);
    else
        size_text = (dup.ran ? dup.result : review.result).recovered_size;

    ActionReport report;
    if (failure) {
        report.ok = false;
        report.status = QStringLiteral("%1 files moved before the move failed.").arg(total_moved);
        report.error_text =
            QStringLiteral("Move failed: %1\n\nFile: %2\n\n%3 files were moved before it.")
                .arg(failure->reason, failure->file)
                .arg(total_moved);
    } else if (total_moved > 0) {
        report.status = QStringLiteral("%1 files moved successfully").arg(total_moved);
    } else {
        report.status = QStringLiteral("No files were moved.");
    }

    // The log, by the usual rule, also for the files moved before a failure.
    QString log_path;
    QString log_error;
    if (total_moved > 0) {
        const DuplicateGroupTable dup_table =
            dup.ran ? moved_duplicate_groups(scan.dup_groups, dup.result.actual_moved_files)
                    : DuplicateGroupTable{};
        const ReviewGroupTable review_table =
            review.ran ? moved_review_groups(scan.review_groups, review.result.actual_moved_files)
                       : ReviewGroupTable{};
        const QString path =
            action_log_path(log_folder, now.value_or(QDateTime::currentDateTime()));
        try {
            write_logs(dup_table, review_table, scan.errors, path);
            log_path = path;
        } catch (const LogWriteError& e) {
            log_error = QString::fromStdString(e.what());
            report.ok = false;
            if (!report.error_text.isEmpty()) report.error_text += QStringLiteral("\n\n");
            report.error_text +=
                QStringLiteral("The action log could not be written: %1").arg(log_error);
        }
        report.result_text = result_text(action, size_text, scan, log_path);
    }

    QStringList moved_files = dup.result.actual_moved_files + review.result.actual_moved_files;
    report.action = {
        {"name", action_name(action)},
        {"ok", report.ok},
        {"status", report.status},
        {"result_text", report.result_text},
        {"error_text", report.error_text},
        {"moved_files", json_list(moved_files)},
        {"moved_count", total_moved},
        {"recovered_bytes", static_cast<qint64>(total_bytes)},
        {"recovered_size", size_text},
        {"duplicates", dup.ran ? QJsonValue(json_move(dup.result)) : QJsonValue()},
        {"review", review.ran ? QJsonValue(json_move(review.result)) : QJsonValue()},
        {"log_path", text_or_null(log_path)},
        {"log_error", text_or_null(log_error)},
        {"failure", failure ? QJsonValue(QJsonObject{{"file", failure->file},
                                                     {"reason", failure->reason},
                                                     {"moved_before", total_moved}})
                            : QJsonValue()},
    };
    return report;
}

ActionReport run_recycle(const ScanResult& scan, const QString& folder) {
    QStringList all_files = scan.duplicates;
    for (const ReviewPair& pair : scan.review) all_files.append(pair.file_to_move);

    ActionReport report;
    std::vector<DeletionFailure> failures;
    try {
        failures = stage_for_deletion(all_files, folder);
    } catch (const std::exception& e) {
        report.ok = false;
        report.status = report.error_text =
            QStringLiteral("Secure Delete failed: %1").arg(QString::fromStdString(e.what()));
        report.action = {{"name", "recycle"},
                         {"ok", false},
                         {"status", report.status},
                         {"result_text", QString()},
                         {"error_text", report.error_text},
                         {"files", json_list(all_files)},
                         {"sent_count", 0},
                         {"failed_count", 0},
                         {"failures", QJsonArray()}};
        return report;
    }

    const auto sent = all_files.size() - static_cast<qsizetype>(failures.size());
    QJsonArray failure_list;
    for (const DeletionFailure& f : failures)
        failure_list.append(QJsonObject{{"path", f.path}, {"reason", f.reason}});
    if (failures.empty()) {
        report.status = QStringLiteral("Files sent to Recycle Bin.");
    } else {
        report.ok = false;
        report.status = QStringLiteral("%1 files sent to Recycle Bin; %2 could not be sent.")
                            .arg(sent)
                            .arg(failures.size());
    }
    report.action = {{"name", "recycle"},
                     {"ok", report.ok},
                     {"status", report.status},
                     {"result_text", QString()},
                     {"error_text", QString()},
                     {"files", json_list(all_files)},
                     {"sent_count", static_cast<qint64>(sent)},
                     {"failed_count", static_cast<qint64>(failures.size())},
                     {"failures", failure_list}};
    return report;
}

}  // namespace

std::optional<ScanAction> move_action_named(const QString& name) {
    if (name == QLatin1String("duplicates")) return ScanAction::MoveDuplicates;
    if (name == QLatin1String("review")) return ScanAction::MoveReview;
    if (name == QLatin1String("all")) return ScanAction::MoveAll;
    return std::nullopt;
}

QString move_all_size_text(std::int64_t bytes) {
    if (bytes == 0) return QStringLiteral("0 B");
    double value = static_cast<double>(bytes);
    for (const char* unit : {"B", "KB", "MB", "GB", "TB"}) {
        if (value < 1024) return one_decimal(value) + QLatin1Char(' ') + QLatin1String(unit);
        value /= 1024;
    }
    return one_decimal(value) + QStringLiteral(" PB");
}

ActionReport run_scan_action(ScanAction action, const ScanResult& scan, const QString& log_folder,
                             std::optional<QDateTime> now) {
    if (action == ScanAction::Recycle) return run_recycle(scan, log_folder);
    return run_move_action(action, scan, log_folder, now);
}

}  // namespace sorvane::cli
