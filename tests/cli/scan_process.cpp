#include "scan_process.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <gtest/gtest.h>

namespace sorvane::test {

namespace {
// Generous: the sanitizer build on a loaded machine is slow.
constexpr int kTimeoutMs = 120000;
}  // namespace

ScanRun run_scan(const QStringList& arguments, const QString& working_dir) {
    QProcess process;
    if (!working_dir.isEmpty()) process.setWorkingDirectory(working_dir);
    process.start(QStringLiteral(SORVANE_SCAN_EXE), arguments);
    ScanRun run;
    if (!process.waitForStarted(kTimeoutMs) || !process.waitForFinished(kTimeoutMs)) {
        ADD_FAILURE() << "sorvane-scan did not run to its end: "
                      << process.errorString().toStdString();
        process.kill();
        process.waitForFinished();
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exit_code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QJsonObject parse_report(const QByteArray& out) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(out, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        ADD_FAILURE() << "standard output is not one JSON object ("
                      << error.errorString().toStdString() << "):\n"
                      << out.toStdString();
        return {};
    }
    return doc.object();
}

QJsonObject scan_json(const QString& folder, const QStringList& extra, const QString& working_dir) {
    const ScanRun run =
        run_scan(QStringList{QStringLiteral("--json")} + extra + QStringList{folder}, working_dir);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    return parse_report(run.out);
}

QString native_join(const QString& folder, const QString& name) {
    return folder + QDir::separator() + name;
}

QStringList skipped_logs_in(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("skipped_files_log_*.txt")}, QDir::Files);
}

QStringList texts(const QJsonValue& array) {
    QStringList list;
    for (const QJsonValue& v : array.toArray()) list.append(v.toString());
    return list;
}

}  // namespace sorvane::test
