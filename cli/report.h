#pragma once

// What sorvane-scan prints about a finished scan: the readable report and the
// JSON object. Pure functions of the result; they print nothing themselves.

#include "photo_tool_v16.h"

#include <QJsonObject>
#include <QString>

namespace sorvane::cli {

// The window's status texts for the two outcomes that show no summary.
inline constexpr const char* ABORTED_STATUS = "Scan Aborted by User";
inline constexpr const char* EMPTY_STATUS = "No files found to scan";

// What the window shows first for this result, by the window's order of
// tests: the aborted status, else the empty status, else the summary text.
QString outcome_text(const ScanResult& result);

// The readable report: the outcome text; for a completed scan each duplicate
// group (the kept file, then the files moved in its favour) and each review
// group (the reference, then its candidates); then the error lines, if any.
// Lines end with '\n'.
QString readable_report(const ScanResult& result);

// The result as one JSON object (see the keys in report.cpp). `folder` and
// `level` are the scan's inputs.
QJsonObject json_report(const QString& folder, int level, const ScanResult& result);

}  // namespace sorvane::cli
