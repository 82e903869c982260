#pragma once

// What sorvane-scan prints about a finished scan: the readable report and the
// JSON object. Pure functions of the result; they print nothing themselves.

#include "photo_tool_v16.h"

#include <QJsonObject>
#include <QString>

namespace sorvane::cli {

// `text` as it may safely go to a terminal: every control character (C0,
// DEL, C1) and every character that breaks lines or turns the direction of
// text (U+2028, U+2029, the bidirectional marks and controls) written as
// "\xNN" (two lower-case hex digits) or "\u{NNNN}". With `keep_line_breaks`,
// '\n' stays as it is. A backslash already in the text is not escaped.
QString visible(const QString& text, bool keep_line_breaks = false);

// `text`, which holds line breaks of its own and some of `paths`, with each
// of those paths escaped whole and every other character as visible() with
// line breaks kept.
QString visible_text(const QString& text, const QStringList& paths);

// What the window shows first for this result, by the window's order of
// tests: the aborted status, else the empty status, else the summary text.
QString outcome_text(const ScanResult& result);

// The line of the readable report that says that the scan was stopped.
inline constexpr const char* STOPPED_LINE =
    "The scan was stopped before it finished: what it found is incomplete.";

// The readable report: the outcome text, and STOPPED_LINE when `stopped`
// (whatever the result's shape: a stop before the first fingerprint leaves
// the empty one); for a completed scan each duplicate group (the kept file,
// then the files moved in its favour) and each review group (the reference,
// then its candidates); then the error lines, if any. Lines end with '\n';
// paths and error lines are shown as visible() shows them.
QString readable_report(const ScanResult& result, bool stopped = false);

// The result as one JSON object (see the keys in report.cpp). `folder` and
// `level` are the scan's inputs; `stopped`, whether the user stopped it.
QJsonObject json_report(const QString& folder, int level, const ScanResult& result,
                        bool stopped = false);

}  // namespace sorvane::cli
