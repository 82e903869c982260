// The scanner's file actions: the engine's result actions, reported as the
// window shows them and as a JSON record.
#include "actions.h"

#include <QJsonArray>
#include <QJsonValue>

namespace sorvane::cli {

namespace {

QJsonArray json_list(const QStringList& list) { return QJsonArray::fromStringList(list); }

// Turns an empty text into JSON null, so a reader of the record tests for null and never has to
// treat "" as a special case.
QJsonValue text_or_null(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// An empty optional gives null, since a default QJsonValue is null. A move that ran but moved
// nothing still gives an object, with whatever count the engine set, so the record tells "not run"
// from "ran and found nothing to move".
QJsonValue json_move(const std::optional<MoveResult>& r) {
    if (!r) return QJsonValue();
    return QJsonObject{{"moved_files", json_list(r->actual_moved_files)},
                       {"moved_count", r->moved_count},
                       {"recovered_bytes", static_cast<qint64>(r->recovered_bytes)},
                       {"recovered_size", r->recovered_size}};
}

// The list keeps the engine's order. The match goes through text_or_null, so a file that was left
// without a matched file gets null there.
QJsonArray json_left(const QList<LeftFile>& left) {
    QJsonArray list;
    for (const LeftFile& file : left)
        list.append(QJsonObject{
            {"path", file.path}, {"reason", file.reason}, {"match", text_or_null(file.match)}});
    return list;
}

// The switch has no default label, so a compiler can warn when a new ScanAction has no case.
// Without one, the new action would fall through to the last return and be recorded as "recycle".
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

// The engine's move that `action` runs; nothing for the recycle bin, which
// moves no file into the review folders.
std::optional<MoveAction> engine_move(ScanAction action) {
    // This choice decides which engine call run_scan_action makes. A new move needs its own case
    // here: without one it would yield nothing and be run as a hand-off to the recycle bin.
    switch (action) {
        case ScanAction::MoveDuplicates:
            return MoveAction::Duplicates;
        case ScanAction::MoveReview:
            return MoveAction::Review;
        case ScanAction::MoveAll:
            return MoveAction::All;
        case ScanAction::Recycle:
            break;
    }
    return std::nullopt;
}

// Takes from the scan only the two review folders, for the list of paths; everything else comes
// from the outcome of the finished move.
ActionReport report_move(ScanAction action, const ScanResult& scan, const MoveActionOutcome& out) {
    ActionReport report;
    // Being stopped or leaving files in place does not clear ok. A move stopped after 3 of 10
    // files, with its log written, reports ok true together with "stopped" true.
    report.ok = !out.failure && out.log_error.isEmpty();
    report.status = out.status;
    report.result_text = out.result_text;
    // The critical text takes precedence; the warning text is used only when there is no critical
    // one.
    report.error_text = out.critical_text.isEmpty() ? out.warning_text : out.critical_text;
    report.left_in_place = out.left_in_place;
    // These are added without a check, so an entry can be an empty string, for example when there
    // is no log path.
    report.paths_in_texts = {scan.dup_folder, scan.review_folder, out.log_path};
    if (out.failure) report.paths_in_texts.append(out.failure->file);

    // Joins both parts into one list, duplicates before review; a part that did not run adds
    // nothing.
    QStringList moved_files;
    if (out.dup_result) moved_files += out.dup_result->actual_moved_files;
    if (out.review_result) moved_files += out.review_result->actual_moved_files;
    const auto& failure = out.failure;
    // QJsonObject keeps its keys sorted, so the order written here is not the order in the printed
    // record. The casts to qint64 select one exact integer constructor of QJsonValue.
    report.action = {
        {"name", action_name(action)},
        {"ok", report.ok},
        {"status", report.status},
        {"result_text", report.result_text},
        {"error_text", report.error_text},
        {"left_in_place", json_left(out.left_in_place)},
        {"left_count", static_cast<qint64>(out.left_in_place.size())},
        {"stopped", out.stopped},
        {"moved_files", json_list(moved_files)},
        {"moved_count", out.total_moved},
        {"recovered_bytes", static_cast<qint64>(out.total_recovered_bytes)},
        {"recovered_size", out.size_text},
        {"duplicates", json_move(out.dup_result)},
        {"review", json_move(out.review_result)},
        {"log_path", text_or_null(out.log_path)},
        {"log_error", text_or_null(out.log_error)},
        {"failure", failure ? QJsonValue(QJsonObject{{"file", failure->file},
                                                     {"reason", failure->reason},
                                                     {"moved_before", failure->moved_before}})
                            : QJsonValue()},
    };
    return report;
}

ActionReport report_recycle(const SecureDeleteOutcome& out) {
    ActionReport report;
    // Either sign of trouble is enough: an error text for the whole hand-off, or one file that
    // failed. With 5 files and 1 failure, ok is false and "failed_count" is 1. Files left in place
    // do not count as failures.
    report.ok = out.error_text.isEmpty() && out.failures.empty();
    report.status = out.status;
    report.result_text = out.result_text;
    report.error_text = out.error_text;
    report.left_in_place = out.left_in_place;

    QJsonArray failure_list;
    for (const DeletionFailure& f : out.failures)
        failure_list.append(QJsonObject{{"path", f.path}, {"reason", f.reason}});
    // "files" and "sent_count" are taken from the outcome as they stand; only "failed_count" and
    // "left_count" are counted here, from the lists they describe.
    report.action = {{"name", "recycle"},
                     {"ok", report.ok},
                     {"status", report.status},
                     {"result_text", report.result_text},
                     {"error_text", report.error_text},
                     {"left_in_place", json_left(out.left_in_place)},
                     {"left_count", static_cast<qint64>(out.left_in_place.size())},
                     {"files", json_list(out.files)},
                     {"sent_count", static_cast<qint64>(out.sent_count)},
                     {"failed_count", static_cast<qint64>(out.failures.size())},
                     {"failures", failure_list}};
    return report;
}

}  // namespace

// The comparison is exact and case-sensitive, so "Duplicates" or an empty name gives nothing,
// which parse_options turns into its "Unknown move" error. Recycle has no name here because it is
// chosen by its own switch.
std::optional<ScanAction> move_action_named(const QString& name) {
    if (name == QLatin1String("duplicates")) return ScanAction::MoveDuplicates;
    if (name == QLatin1String("review")) return ScanAction::MoveReview;
    if (name == QLatin1String("all")) return ScanAction::MoveAll;
    return std::nullopt;
}

ActionReport run_scan_action(ScanAction action, const ScanResult& scan, const QString& log_folder,
                             std::optional<QDateTime> now, const std::atomic<bool>* stop,
                             DiagnosticSink& diagnostics) {
    // The engine's move runs to its end before report_move is entered, so the report describes a
    // finished outcome. Only this branch uses `now` and `stop`.
    if (const std::optional<MoveAction> move = engine_move(action))
        return report_move(action, scan, run_move_action(*move, scan, log_folder, now, stop));
    // Reached only for the recycle bin, the one action without an engine move. It is also the only
    // user of `diagnostics`.
    return report_recycle(run_secure_delete(scan, log_folder, diagnostics));
}

}  // namespace sorvane::cli
