// The result actions without a window: the moves, the action log and the
// recycle-bin hand-off run on a completed scan, and the texts they leave.
//
// A move that fails part-way still has its moved files logged: the log is the
// only record of where a moved file came from. The caller learns of every
// failure through the outcome's texts; nothing here throws for one.
#include "photo_tool_v16.h"

#include <charconv>
#include <exception>
#include <functional>

namespace sorvane {

namespace {

const QString ARROW = QStringLiteral("\u2192");

// `value` with exactly one decimal, an exact half rounded to the even digit.
// std::to_chars rounds the exact binary value correctly, so sizes that are
// halves in binary (1.25 KiB) round to even, and it ignores the locale.
QString one_decimal(double value) {
    char buffer[400];
    const auto res =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return QString::fromLatin1(buffer, static_cast<int>(res.ptr - buffer));
}

// Runs one move call into `slot` (what it moved, also when it failed
// part-way). Returns the failure, counting in `moved_earlier` files an
// earlier call of the same action moved.
std::optional<MoveFailure> run_move(const std::function<MoveResult()>& call,
                                    std::optional<MoveResult>& slot, int moved_earlier) {
    try {
        slot = call();
        return std::nullopt;
    } catch (const MoveError& e) {
        slot = e.moved_before;
        return MoveFailure{e.file, e.reason, moved_earlier + e.moved_before.moved_count};
    } catch (const std::exception& e) {
        // Not a failure the mover describes; nothing is known to have moved.
        slot = MoveResult{};
        return MoveFailure{QString(), QString::fromUtf8(e.what()), moved_earlier};
    }
}

// The box text for a move call that failed: why, on which file, and how many
// files the action had moved before it.
QString move_failure_text(const MoveFailure& failure) {
    QString text = QStringLiteral("Move failed: %1").arg(failure.reason);
    if (!failure.file.isEmpty()) text += QStringLiteral("\n\nFile: %1").arg(failure.file);
    text += failure.moved_before == 0
                ? QStringLiteral("\n\nNo files were moved.")
                : QStringLiteral("\n\n%1 files were moved before it.").arg(failure.moved_before);
    return text;
}

QString log_failure_text(const QString& log_path, const QString& why) {
    QString text = QStringLiteral("The action log could not be written.\n\n%1").arg(why);
    if (!why.contains(log_path)) text += QStringLiteral("\n\nLog: %1").arg(log_path);
    return text;
}

// The result text up to the log lines: the size, then the folder lines.
QString result_body(MoveAction action, const QString& size_text, const ScanResult& scan) {
    switch (action) {
        case MoveAction::Duplicates:
            return size_text + QStringLiteral(
                                   " of files are ready for review and deletion in the below "
                                   "path.\n\nDuplicates %1 %2")
                                   .arg(ARROW, scan.dup_folder);
        case MoveAction::Review:
            return size_text + QStringLiteral(
                                   " of files are ready for review and deletion in the below "
                                   "path.\n\nReview %1 %2")
                                   .arg(ARROW, scan.review_folder);
        case MoveAction::All:
            break;
    }
    return size_text + QStringLiteral(
                           " of files are ready for review and deletion in the below paths.\n\n"
                           "Duplicates %1 %2\nReview %1 %3")
                           .arg(ARROW, scan.dup_folder, scan.review_folder);
}

QString log_intro(MoveAction action) {
    return action == MoveAction::All
               ? QStringLiteral("To compare or verify files, view the log at:")
               : QStringLiteral("To verify or compare files, view the log here:");
}

}  // namespace

QString move_all_size_text(std::int64_t size_bytes) {
    if (size_bytes == 0) return QStringLiteral("0 B");
    static const char* const UNITS[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(size_bytes);
    for (const char* unit : UNITS) {
        if (value < 1024) return one_decimal(value) + ' ' + QLatin1String(unit);
        value /= 1024.0;
    }
    return one_decimal(value) + QStringLiteral(" PB");
}

MoveActionOutcome run_move_action(MoveAction action, const ScanResult& scan,
                                  const QString& log_folder, std::optional<QDateTime> now) {
    MoveActionOutcome out;
    if (action != MoveAction::Review) {
        out.failure = run_move([&] { return move_files(scan.duplicates, scan.dup_folder); },
                               out.dup_result, 0);
    }
    // The review move starts only after the duplicates move has moved every file.
    if (action != MoveAction::Duplicates && !out.failure) {
        const int earlier = out.dup_result ? out.dup_result->moved_count : 0;
        out.failure = run_move([&] { return move_review_files(scan.review, scan.review_folder); },
                               out.review_result, earlier);
    }
    for (const auto* result : {&out.dup_result, &out.review_result}) {
        if (!*result) continue;
        out.total_moved += (*result)->moved_count;
        out.total_recovered_bytes += (*result)->recovered_bytes;
    }
    out.size_text = action == MoveAction::All ? move_all_size_text(out.total_recovered_bytes)
                                              : format_size(out.total_recovered_bytes);

    const int n = out.total_moved;
    if (n == 0) {
        // Nothing left its place: the texts of the last action stay.
        if (out.failure)
            out.critical_text = move_failure_text(*out.failure);
        else
            out.status = QStringLiteral("No files were moved.");
        return out;
    }

    // The log is the only record of where a moved file came from, so it is
    // written for every action that moved something, also one that failed.
    const QString log_path =
        action_log_path(log_folder, now.value_or(QDateTime::currentDateTime()));
    try {
        const QStringList no_files;
        write_logs(
            moved_duplicate_groups(scan.dup_groups,
                                   out.dup_result ? out.dup_result->actual_moved_files : no_files),
            moved_review_groups(scan.review_groups, out.review_result
                                                        ? out.review_result->actual_moved_files
                                                        : no_files),
            scan.errors, log_path);
        out.log_path = log_path;
    } catch (const std::exception& e) {
        out.log_error = QString::fromUtf8(e.what());
    }

    out.status = out.failure ? QStringLiteral("%1 files moved before the move failed.").arg(n)
                             : QStringLiteral("%1 files moved successfully").arg(n);
    out.result_text = result_body(action, out.size_text, scan);
    if (!out.log_path.isEmpty())
        out.result_text += QStringLiteral("\n\n") + log_intro(action) + '\n' + out.log_path;

    if (out.failure) {
        out.critical_text = move_failure_text(*out.failure);
        out.critical_text +=
            out.log_path.isEmpty()
                ? QStringLiteral("\n\n") + log_failure_text(log_path, out.log_error)
                : QStringLiteral("\nThey are listed in the log:\n%1").arg(out.log_path);
    } else if (!out.log_error.isEmpty()) {
        out.warning_text = QStringLiteral("%1 files were moved.\n\n").arg(n) +
                           log_failure_text(log_path, out.log_error);
    }
    return out;
}

SecureDeleteOutcome run_secure_delete(const ScanResult& scan, const QString& src_folder) {
    SecureDeleteOutcome out;
    out.files = scan.duplicates;
    for (const ReviewPair& pair : scan.review) out.files.append(pair.file_to_move);
    try {
        out.failures = stage_for_deletion(out.files, src_folder);
    } catch (const std::exception& e) {
        out.error_text =
            QStringLiteral("Secure Delete failed: %1").arg(QString::fromUtf8(e.what()));
        return out;
    }

    const auto failed = static_cast<qsizetype>(out.failures.size());
    out.sent_count = out.files.size() - failed;
    out.status = failed == 0 ? QStringLiteral("Files sent to Recycle Bin.")
                             : QStringLiteral("%1 files sent to Recycle Bin; %2 could not be sent.")
                                   .arg(out.sent_count)
                                   .arg(failed);
    return out;
}

QString summary_text(const ScanResult& result) {
    const Inventory& inv = result.inventory;
    QString text = QStringLiteral("Found: %1 Images").arg(inv.images.size());
    if (!inv.videos.isEmpty()) text += QStringLiteral(", %1 Videos").arg(inv.videos.size());
    if (!inv.audio.isEmpty()) text += QStringLiteral(", %1 Audio Files").arg(inv.audio.size());
    if (!inv.others.isEmpty()) text += QStringLiteral(" (%1 files skipped)").arg(inv.others.size());
    if (result.skipped_log && !result.skipped_log->isEmpty())
        text += QStringLiteral("\n\nSkipped Files Log at: ") + *result.skipped_log;
    text += QStringLiteral("\n\nPotential Storage Recovery: ") +
            result.recoverable_size.value_or(QStringLiteral("0 MB"));
    return text;
}

}  // namespace sorvane
