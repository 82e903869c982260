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

// What the program wrote to `stream`, from the bytes that arrived. On Windows
// the C runtime writes every "\n" as "\r\n" (a report redirected to a file is
// a Windows text file): each line ending must be "\r\n", and the text is
// handed on with "\n" alone. Only the '\r' right before a "\n" goes; a lone
// '\r' (the status line's redraw) stays.
QByteArray written_text(const QByteArray& bytes, const char* stream) {
#ifdef Q_OS_WIN
    QByteArray text;
    text.reserve(bytes.size());
    qsizetype bare = 0;  // "\n" without its '\r'
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            if (i > 0 && bytes[i - 1] == '\r')
                text.chop(1);
            else
                ++bare;
        }
        text.append(bytes[i]);
    }
    if (bare > 0)
        ADD_FAILURE() << stream << " has " << bare << " line ending(s) without '\\r':\n"
                      << bytes.toStdString();
    return text;
#else
    Q_UNUSED(stream);
    return bytes;
#endif
}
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
    run.out = written_text(process.readAllStandardOutput(), "standard output");
    run.err = written_text(process.readAllStandardError(), "standard error");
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
