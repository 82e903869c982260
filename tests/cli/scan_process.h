#pragma once

// Runs the real sorvane-scan binary and collects what it printed.

#include "qt_printers.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace sorvane::test {

struct ScanRun {
    bool finished = false;  // ended on its own (not killed, not timed out)
    int exit_code = -1;
    QByteArray out;  // standard output
    QByteArray err;  // standard error
};

// Runs sorvane-scan with `arguments` in `working_dir` (the current folder when
// empty) and waits for it to end. On Windows every line ending of both
// streams must be "\r\n" (a test failure otherwise); `out` and `err` hold the
// text with each of them turned into "\n".
ScanRun run_scan(const QStringList& arguments, const QString& working_dir = {});

// The one JSON object that `out` must consist of; records a test failure and
// returns an empty object otherwise.
QJsonObject parse_report(const QByteArray& out);

// Runs `sorvane-scan --json {extra} folder`, expects exit status 0 and returns
// the report.
QJsonObject scan_json(const QString& folder, const QStringList& extra = {},
                      const QString& working_dir = {});

// `folder` joined with `name` by the platform's separator, as the engine
// forms paths.
QString native_join(const QString& folder, const QString& name);

// Names in `folder` that look like skipped-files logs.
QStringList skipped_logs_in(const QString& folder);

// A JSON array of texts as a list.
QStringList texts(const QJsonValue& array);

}  // namespace sorvane::test
