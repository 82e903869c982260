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
#include <optional>

namespace {

using namespace sorvane;
using namespace sorvane::cli;

void print(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void print_error(const QString& message) {
    print(stderr, (QStringLiteral("sorvane-scan: ") + message + '\n').toUtf8());
}

int usage_error(const QString& message) {
    print_error(message);
    print(stderr, (usage_line() + '\n').toUtf8());
    return EXIT_USAGE;
}

// One scan of `options.folder`, following and stopping it from the console.
// Nothing when an error escaped the engine (already reported).
std::optional<ScanResult> run_scan(const Options& options, StatusLine& status_line,
                                   ConsoleControl& control) {
    try {
        const DiagnosticsToStderr diagnostics(status_line);
        return run_cleaner(options.folder, options.level, &control);
    } catch (const std::exception& e) {
        status_line.clear();
        print_error(QStringLiteral("the scan failed: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        status_line.clear();
        print_error(QStringLiteral("the scan failed: unknown error"));
    }
    return std::nullopt;
}

void print_report(const Options& options, const ScanResult& result) {
    if (options.json)
        print(stdout, QJsonDocument(json_report(options.folder, options.level, result)).toJson());
    else
        print(stdout, readable_report(result).toUtf8());
}

}  // namespace

int main(int argc, char* argv[]) {
    const QCoreApplication app(argc, argv);
    const ParsedOptions parsed = parse_options(QCoreApplication::arguments());
    if (!parsed.ok()) return usage_error(parsed.error);
    const Options& options = parsed.options;
    if (options.help) {
        print(stdout, help_text().toUtf8());
        return EXIT_OK;
    }

    StatusLine status_line(stderr_is_terminal());
    ConsoleControl control(status_line);
    const InterruptGuard interrupt_guard(control);
    const std::optional<ScanResult> result = run_scan(options, status_line, control);
    status_line.clear();
    if (!result) return EXIT_FAILED;

    print_report(options, *result);
    return InterruptGuard::interrupted() ? EXIT_INTERRUPTED : EXIT_OK;
}
