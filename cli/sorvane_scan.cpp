// sorvane-scan: the headless front end to the scan engine. Runs one scan of
// the folder given and prints the result, readable or as one JSON object.
//
// With --move or --recycle it then acts on a completed scan's findings as the
// window's result actions do, and reports what the action did. With --restore
// it scans nothing and puts back what a move moved, from its record of moves.
//
// Standard output carries only the report; progress (on a terminal), the
// engine's diagnostic lines and every message go to standard error.
#include "actions.h"
#include "console.h"
#include "fingerprint_dump.h"
#include "options.h"
#include "photo_tool_v16.h"
#include "report.h"
#include "restore_report.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace {

using namespace sorvane;
using namespace sorvane::cli;

void print(std::FILE* stream, const QByteArray& bytes) {
    write_text(stream, bytes);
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

// Runs the action asked for on a completed scan, as the window's buttons would
// after Yes. Nothing when none was asked for, or when the scan did not complete
// (the window offers no action then either).
std::optional<ActionReport> run_action(const Options& options, const ScanResult& result,
                                       StatusLine& status_line) {
    if (!options.action) return std::nullopt;
    // From here on no signal may end the process before the log and the
    // report are written: a signal only stops the action between two files.
    InterruptGuard::hold_for_action();
    // A signal that came after the engine had built its result still means
    // "do nothing more": no file is touched once the user has asked to stop.
    if (result.aborted || result.empty || InterruptGuard::interrupted()) {
        print_error(QStringLiteral("the scan did not complete; no file was moved or recycled."));
        return std::nullopt;
    }
    DiagnosticsToStderr diagnostics(status_line);
    return run_scan_action(*options.action, result, options.log_dir.value_or(options.folder),
                           std::nullopt, InterruptGuard::stop_flag(), diagnostics);
}

// The readable lines on files that the action left in place, one per file.
QString left_in_place_lines(const QList<LeftFile>& left) {
    if (left.isEmpty()) return {};
    QString text = QStringLiteral("\nLeft in place: %1\n").arg(left.size());
    for (const LeftFile& file : left) {
        text += QStringLiteral("  ") + visible(file.path) + QStringLiteral(": ") + file.reason;
        if (!file.match.isEmpty()) text += QStringLiteral(" (") + visible(file.match) + ')';
        text += '\n';
    }
    return text;
}

void print_report(const Options& options, const ScanResult& result, bool stopped,
                  const std::optional<ActionReport>& action) {
    if (options.json) {
        QJsonObject report = json_report(options.folder, options.level, result, stopped);
        if (options.action)
            report.insert(QStringLiteral("action"),
                          action ? QJsonValue(action->action) : QJsonValue());
        print(stdout, QJsonDocument(report).toJson());
    } else {
        print(stdout, readable_report(result, stopped).toUtf8());
        if (action) {
            // The window's status line and result text; either can be empty
            // when the window would keep what it showed.
            QString text;
            if (!action->status.isEmpty()) text += '\n' + action->status + '\n';
            if (!action->result_text.isEmpty()) text += '\n' + action->result_text + '\n';
            text = visible_text(text, action->paths_in_texts);
            text += left_in_place_lines(action->left_in_place);
            print(stdout, text.toUtf8());
        }
    }
    if (action && !action->error_text.isEmpty())
        print_error(visible_text(action->error_text, action->paths_in_texts));
}

// Puts back the files that the move logged in `options.restore` moved, and
// reports what went back and what stays. The engine's restore cannot be
// stopped part-way: no signal may end the process between two of its renames
// or before its log is written, so from the start a signal is only
// remembered; the restore runs to its end, is reported, and the exit status
// is then that of the signal, as after a stopped move.
int run_restore(const Options& options) {
    const InterruptGuard interrupt_guard;
    InterruptGuard::hold_for_action();
    const RestoreOutcome outcome = restore_moves(*options.restore);
    if (options.json)
        print(stdout, QJsonDocument(json_restore_report(outcome)).toJson());
    else
        print(stdout, readable_restore_report(outcome).toUtf8());
    if (!outcome.error.isEmpty()) print_error(visible(outcome.error));
    if (const int signo = InterruptGuard::signal_number(); signo != 0)
        return exit_status_for_signal(signo);
    return outcome.all_back() ? EXIT_OK : EXIT_FAILED;
}

// The program, once the application object exists; returns the exit status.
int run_program(int argc, char* argv[]) {
    QByteArrayList raw_arguments;
    for (int i = 0; i < argc; ++i) raw_arguments.append(QByteArray(argv[i]));
    const ParsedOptions parsed = read_command_line(QCoreApplication::arguments(), raw_arguments);
    if (!parsed.ok()) return usage_error(parsed.error);
    const Options& options = parsed.options;
    if (options.help) {
        print(stdout, help_text().toUtf8());
        return EXIT_OK;
    }
    if (options.version) {
        print(stdout, version_text().toUtf8());
        return EXIT_OK;
    }
    if (options.restore) return run_restore(options);

    StatusLine status_line(stderr_is_terminal());
    if (options.fingerprints) {
        DiagnosticsToStderr diagnostics(status_line);
        write_fingerprints(fingerprint_folder(options.folder, diagnostics), stdout, stderr);
        return EXIT_OK;
    }

    ConsoleControl control(status_line);
    const InterruptGuard interrupt_guard(control);
    const std::optional<ScanResult> result = run_scan(options, status_line, control);
    status_line.clear();
    if (!result) return EXIT_FAILED;
    // Asked to stop while it ran: the result may have any shape, the empty
    // one among them when no file had its fingerprint yet.
    const bool stopped = result->aborted || control._was_stopped.load();

    const std::optional<ActionReport> action = run_action(options, *result, status_line);
    print_report(options, *result, stopped, action);
    if (const int signo = InterruptGuard::signal_number(); signo != 0)
        return exit_status_for_signal(signo);
    return action && !action->ok ? EXIT_FAILED : EXIT_OK;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Made first, ended last: see ScanningProcess.
    ScanningProcess process;
    const QCoreApplication app(argc, argv);
    return process.ends_with(run_program(argc, argv));
}
