#pragma once

// The scanner's file actions. After a completed scan `sorvane-scan` runs the
// engine's result actions, as the window does (without asking first), and
// reports their texts and a JSON record of what they did. Runs on the
// caller's thread.

#include "photo_tool_v16.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <optional>

namespace sorvane::cli {

enum class ScanAction { MoveDuplicates, MoveReview, MoveAll, Recycle };

// The move named by `--move NAME`: "duplicates", "review" or "all".
std::optional<ScanAction> move_action_named(const QString& name);

struct ActionReport {
    // False when a move failed part-way, the log could not be written, a file
    // could not be sent to the recycle bin, or there is no recycle bin.
    bool ok = true;
    QString status;       // the status line; empty when the window would keep what it showed
    QString result_text;  // the result text; empty when the window would keep what it showed
    QString error_text;   // what the window shows in a message box; empty when nothing failed
    // Files left where they were because they, or the files they were
    // matched against, changed since the scan.
    QList<LeftFile> left_in_place;
    // Every path that the three texts above may hold (the review folders,
    // the log, a failing file), so that a printer can show them escaped.
    QStringList paths_in_texts;
    // For the JSON report: "name", "ok", "status", "result_text", "error_text",
    // "left_in_place" ([{"path", "reason", "match"}], "match" null when the
    // file itself changed) and "left_count"; for a move also "moved_files",
    // "moved_count", "recovered_bytes", "recovered_size", "duplicates" and
    // "review" (each the MoveResult of that call, or null when not run),
    // "stopped", "log_path" and "log_error" (null when none), "failure"
    // ({"file", "reason", "moved_before"} or null); for the recycle bin
    // "files" (those handed over), "sent_count", "failed_count" and
    // "failures" ([{"path", "reason"}]).
    QJsonObject action;
};

// Runs `action` on the result of a completed scan. `log_folder` is where the
// action log goes (the window's folder field; empty: the current folder).
// `now` fixes the log's time stamp; by default it is taken when the log path
// is built, after the moves. A move ends after the file in progress once
// `stop` (when given) is true; the recycle-bin hand-off always goes through
// its list. Diagnostic lines of the recycle-bin hand-off go to `diagnostics`.
ActionReport run_scan_action(ScanAction action, const ScanResult& scan, const QString& log_folder,
                             std::optional<QDateTime> now = std::nullopt,
                             const std::atomic<bool>* stop = nullptr,
                             DiagnosticSink& diagnostics = standard_output_sink());

}  // namespace sorvane::cli
