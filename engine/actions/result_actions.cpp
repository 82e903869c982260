// The result actions without a window: the moves, the action log and the
// recycle-bin hand-off run on a completed scan, and the texts they leave.
//
// A move that fails part-way still has its moved files logged: the log is the
// only record of where a moved file came from. The caller learns of every
// failure through the outcome's texts; nothing here throws for one.
#include "actions/move_record.h"
#include "platform/file_system.h"
#include "stages.h"

#include <QHash>

#include <charconv>
#include <cmath>
#include <exception>
#include <functional>

namespace sorvane {

namespace {

// Whether a path still holds the file the scan read: the same file (where the
// scan knew its identity), with the size and modification time it measured.
// The times are compared to the millisecond, the finest that every platform's
// reading of them keeps. A file replaced by another with the same size and
// time (a sync client, an editor saving in place) is not the same file.
bool unchanged(const FileStats& seen, const std::optional<FileStats>& now) {
    constexpr double ONE_MILLISECOND = 1e-3;
    if (!now || now->size != seen.size ||
        std::abs(now->mod_date - seen.mod_date) >= ONE_MILLISECOND)
        return false;
    return !seen.identity.known || same_file(seen.identity, now->identity);
}

// The check behind every result action: a file is acted on only while it,
// and the file it was matched against, are as the scan measured them.
class SinceScanCheck {
public:
    explicit SinceScanCheck(const ScanResult& scan) : stats_(scan.file_stats) {
        // The group tables name the keeper a file ended with; a pair's own
        // reference is only the fallback.
        for (const auto& entry : scan.dup_groups) {
            for (const QString& moved : entry.value.moved)
                add_match(moved, entry.value.master, LEFT_KEPT_CHANGED);
        }
        for (const auto& entry : scan.review_groups) {
            for (const QString& candidate : entry.value.candidates)
                add_match(candidate, entry.value.reference, LEFT_REFERENCE_CHANGED);
        }
        for (const ReviewPair& pair : scan.review)
            add_match(pair.file_to_move, pair.reference_file, LEFT_REFERENCE_CHANGED);
    }

    std::optional<LeftFile> operator()(const QString& path) const {
        const auto seen = stats_.constFind(path);
        if (seen == stats_.cend()) return left(path, LEFT_UNKNOWN);
        if (!unchanged(*seen, measure_file(path))) return left(path, LEFT_CHANGED);
        const auto match = matches_.constFind(path);
        if (match == matches_.cend()) return left(path, LEFT_UNKNOWN);
        const auto seen_match = stats_.constFind(match->path);
        if (seen_match == stats_.cend()) return left(path, LEFT_UNKNOWN, match->path);
        if (!unchanged(*seen_match, measure_file(match->path)))
            return left(path, match->reason, match->path);
        return std::nullopt;
    }

private:
    struct Match {
        Match() = default;
        Match(QString p, const char* r) : path(std::move(p)), reason(r) {}
        QString path;
        const char* reason = LEFT_UNKNOWN;
    };

    void add_match(const QString& file, const QString& match, const char* reason) {
        if (!matches_.contains(file)) matches_.insert(file, Match(match, reason));
    }

    static LeftFile left(const QString& path, const char* reason, const QString& match = {}) {
        return {path, QString::fromLatin1(reason), match};
    }

    const StatsTable& stats_;
    QHash<QString, Match> matches_;
};

// The result-text paragraph on files left in place: how many, then each
// reason with its count, in the order first met.
QString left_in_place_text(const QList<LeftFile>& left) {
    QStringList reasons;
    QHash<QString, int> counts;
    for (const LeftFile& file : left) {
        if (!counts.contains(file.reason)) reasons.append(file.reason);
        ++counts[file.reason];
    }
    QString text = QStringLiteral(
                       "%1 files were left in place because they no longer match the "
                       "scan:")
                       .arg(left.size());
    for (const QString& reason : reasons)
        text += QStringLiteral("\n%1: %2").arg(reason).arg(counts.value(reason));
    return text;
}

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

// One move call: what it moved (also when it failed part-way), and its
// failure.
struct MoveCall {
    MoveResult moved;
    std::optional<MoveFailure> failure;
};

// Runs one move call; a failure counts in `moved_earlier` files an earlier
// call of the same action moved.
MoveCall run_move(const std::function<MoveResult()>& call, int moved_earlier) {
    try {
        return {call(), std::nullopt};
    } catch (const MoveError& e) {
        return {e.moved_before,
                MoveFailure{e.file, e.reason, moved_earlier + e.moved_before.moved_count}};
    } catch (const std::exception& e) {
        // Not a failure the mover describes; nothing is known to have moved.
        return {MoveResult{}, MoveFailure{QString(), QString::fromUtf8(e.what()), moved_earlier}};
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

namespace {

// The steps of run_move_action, in the order it takes them.

// The mover's guard for a result action: each file checked against what the
// scan read, and recorded in `record` as it moves.
MoveGuard action_guard(const ScanResult& scan, const SinceScanCheck& check,
                       const std::atomic<bool>* stop, MoveRecordWriter& record) {
    MoveGuard guard;
    guard.check = std::cref(check);
    guard.stop = stop;
    guard.seen = &scan.file_stats;
    guard.scanned_folder = scan.folder;
    guard.on_moved = [&record](const QString& from, const QString& to,
                               const Outcome<platform::FileState>& state) {
        record.add(from, to, state);
    };
    return guard;
}

// The move calls of `action`: the duplicates, then the review files, which
// start only after the duplicates move has gone through its whole list.
void run_moves(MoveAction action, const ScanResult& scan, const MoveGuard& guard,
               MoveActionOutcome& out) {
    if (action != MoveAction::Review) {
        MoveCall dup =
            run_move([&] { return move_files(scan.duplicates, scan.dup_folder, guard); }, 0);
        out.dup_result = std::move(dup.moved);
        out.failure = std::move(dup.failure);
    }
    const bool dup_stopped = out.dup_result && out.dup_result->stopped;
    if (action != MoveAction::Duplicates && !out.failure && !dup_stopped) {
        const int earlier = out.dup_result ? out.dup_result->moved_count : 0;
        MoveCall review = run_move(
            [&] { return move_review_files(scan.review, scan.review_folder, guard); }, earlier);
        out.review_result = std::move(review.moved);
        out.failure = std::move(review.failure);
    }
}

// The totals of the move calls that ran, and the size they recovered as text.
void add_up_moves(MoveAction action, MoveActionOutcome& out) {
    for (const auto* result : {&out.dup_result, &out.review_result}) {
        if (!*result) continue;
        out.total_moved += (*result)->moved_count;
        out.total_recovered_bytes += (*result)->recovered_bytes;
        out.left_in_place += (*result)->left_in_place;
        out.stopped = out.stopped || (*result)->stopped;
    }
    out.size_text = action == MoveAction::All ? move_all_size_text(out.total_recovered_bytes)
                                              : format_size(out.total_recovered_bytes);
}

// The end of a status line on the files left in place: "." when none was.
QString left_status(qsizetype left) {
    return left == 0 ? QStringLiteral(".") : QStringLiteral("; %1 left in place.").arg(left);
}

// The texts when no file left its place: those of the last action stay,
// unless files were left for having changed, which the user must learn of.
void set_texts_none_moved(MoveActionOutcome& out) {
    const auto left = out.left_in_place.size();
    if (out.failure) out.critical_text = move_failure_text(*out.failure);
    if (out.stopped)
        out.status =
            QStringLiteral("No files were moved: the move was stopped") + left_status(left);
    else if (left > 0)
        out.status = QStringLiteral("No files were moved") + left_status(left);
    else if (!out.failure)
        out.status = QStringLiteral("No files were moved.");
    out.result_text = left == 0 ? QString() : left_in_place_text(out.left_in_place);
}

// The action log at `log_path`: what was kept and what moved in its favour,
// written for every action that moved something, also one that failed or was
// stopped. Sets the outcome's log path, or its log error.
void write_action_log(const ScanResult& scan, const QString& log_path, MoveActionOutcome& out) {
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
}

// The texts when files moved: the status line, the result text, and the box
// for a failed move or a log that could not be written.
void set_texts_moved(MoveAction action, const ScanResult& scan, const QString& log_path,
                     MoveActionOutcome& out) {
    const int n = out.total_moved;
    const auto left = out.left_in_place.size();
    if (out.failure)
        out.status =
            QStringLiteral("%1 files moved before the move failed").arg(n) + left_status(left);
    else if (out.stopped)
        out.status =
            QStringLiteral("%1 files moved before the move was stopped").arg(n) + left_status(left);
    else
        out.status = QStringLiteral("%1 files moved successfully").arg(n) +
                     (left == 0 ? QString() : left_status(left));
    out.result_text = result_body(action, out.size_text, scan);
    if (!out.log_path.isEmpty())
        out.result_text += QStringLiteral("\n\n") + log_intro(action) + '\n' + out.log_path;
    if (left > 0) out.result_text += QStringLiteral("\n\n") + left_in_place_text(out.left_in_place);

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
}

// Says in the box that the record of moves could not be written. The moves
// went on without it, as without a log; only what the record holds can be
// put back.
void add_record_failure(const QString& reason, MoveActionOutcome& out) {
    out.record_error = reason;
    const QString text = QStringLiteral(
                             "The record of moves could not be written, so not every moved "
                             "file can be put back with sorvane-scan --restore.\n\n%1")
                             .arg(out.record_error);
    QString& box = out.critical_text.isEmpty() ? out.warning_text : out.critical_text;
    if (box.isEmpty()) box = QStringLiteral("%1 files were moved.").arg(out.total_moved);
    box += QStringLiteral("\n\n") + text;
}

}  // namespace

MoveActionOutcome run_move_action(MoveAction action, const ScanResult& scan,
                                  const QString& log_folder, std::optional<QDateTime> now,
                                  const std::atomic<bool>* stop) {
    MoveActionOutcome out;
    // The log's name is taken before the first file moves: the record of
    // moves beside it grows as each file moves.
    const QString log_path =
        action_log_path(log_folder, now.value_or(QDateTime::currentDateTime()));
    MoveRecordWriter record(move_record_path(log_path), scan.folder);
    const SinceScanCheck check(scan);
    run_moves(action, scan, action_guard(scan, check, stop, record), out);
    add_up_moves(action, out);
    if (out.total_moved == 0) {
        set_texts_none_moved(out);
        return out;
    }
    out.record_path = record.written_path();
    write_action_log(scan, log_path, out);
    set_texts_moved(action, scan, log_path, out);
    if (!record.failure().ok()) add_record_failure(record.failure().reason(), out);
    return out;
}

SecureDeleteOutcome run_secure_delete(const ScanResult& scan, const QString& src_folder,
                                      DiagnosticSink& diagnostics) {
    SecureDeleteOutcome out;
    QStringList all_files = scan.duplicates;
    for (const ReviewPair& pair : scan.review) all_files.append(pair.file_to_move);
    // A file that is gone is handed over all the same: the hand-off reports it.
    const SinceScanCheck check(scan);
    for (const QString& path : all_files) {
        std::optional<LeftFile> left;
        if (platform::file_system().something_at(path)) left = check(path);
        if (left)
            out.left_in_place.append(std::move(*left));
        else
            out.files.append(path);
    }
    try {
        out.failures = stage_for_deletion(out.files, src_folder, diagnostics);
    } catch (const std::exception& e) {
        out.error_text =
            QStringLiteral("Secure Delete failed: %1").arg(QString::fromUtf8(e.what()));
        out.left_in_place.clear();
        return out;
    }

    const auto failed = static_cast<qsizetype>(out.failures.size());
    const auto left = out.left_in_place.size();
    out.sent_count = out.files.size() - failed;
    if (failed == 0 && left == 0) {
        out.status = QStringLiteral("Files sent to Recycle Bin.");
        return out;
    }
    out.status = QStringLiteral("%1 files sent to Recycle Bin").arg(out.sent_count);
    if (failed > 0) out.status += QStringLiteral("; %1 could not be sent").arg(failed);
    if (left > 0) out.status += QStringLiteral("; %1 left in place").arg(left);
    out.status += '.';
    if (left > 0) out.result_text = left_in_place_text(out.left_in_place);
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
