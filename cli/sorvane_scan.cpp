// sorvane-scan: the headless front end to the scan engine. Runs one scan of
// the folder given and prints the result, readable or as one JSON object.
//
// Standard output carries only the report; progress (on a terminal), the
// engine's diagnostic lines and every message go to standard error.
#include "console.h"
#include "options.h"
#include "photo_tool_v16.h"
#include "report.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdio>
#include <exception>

namespace {

using namespace sorvane;
using namespace sorvane::cli;

void print(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

int usage_error(const QString& message) {
    print(stderr, QStringLiteral("sorvane-scan: %1\n%2\n").arg(message, usage_line()).toUtf8());
    return EXIT_USAGE;
}

int scan(const Options& options) {
    StatusLine status_line(stderr_is_terminal());
    ConsoleControl control(status_line);
    const InterruptGuard interrupt_guard(control);

    ScanResult result;
    try {
        const DiagnosticsToStderr diagnostics(status_line);
        result = run_cleaner(options.folder, options.level, &control);
    } catch (const std::exception& e) {
        status_line.clear();
        print(stderr, QStringLiteral("sorvane-scan: the scan failed: %1\n")
                          .arg(QString::fromLocal8Bit(e.what()))
                          .toUtf8());
        return EXIT_FAILED;
    }
    status_line.clear();

    if (options.json)
        print(stdout, QJsonDocument(json_report(options.folder, options.level, result)).toJson());
    else
        print(stdout, readable_report(result).toUtf8());
    return InterruptGuard::interrupted() ? EXIT_INTERRUPTED : EXIT_OK;
}

}  // namespace

int main(int argc, char* argv[]) {
    const QCoreApplication app(argc, argv);
    const ParsedOptions parsed = parse_options(QCoreApplication::arguments());
    if (!parsed.ok()) return usage_error(parsed.error);
    if (parsed.options.help) {
        print(stdout, help_text().toUtf8());
        return EXIT_OK;
    }
    return scan(parsed.options);
}
