#pragma once

// Command-line options of sorvane-scan.
//
// Adding an option: add a row to the option table in options.cpp (names,
// value name, help text, the forms of the command line that take it), a
// field to `Options`, and read it in `parse_options`. The usage line
// (`usage_line`) and the help text are made from the table's rows, and a
// restore refuses each option that only a scan takes.

#include "actions.h"

#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <optional>

namespace sorvane::cli {

// Exit statuses of sorvane-scan.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // the scan, or the action after it, failed
inline constexpr int EXIT_USAGE = 2;   // bad command line
// Stopped by the signal `signo` (Ctrl-C, SIGTERM, SIGHUP): 128 + its number,
// as a shell reports a process the signal ended.
inline constexpr int exit_status_for_signal(int signo) { return 128 + signo; }

// The cleaning level used when --level is not given (Balanced).
inline constexpr int DEFAULT_LEVEL = 2;

struct Options {
    QString folder;             // exactly as given: not trimmed, not made absolute
    int level = DEFAULT_LEVEL;  // 0, 2, 5 or 10
    bool json = false;
    bool help = false;          // --help: print the help text and exit
    bool version = false;       // --version: print the version and exit
    bool fingerprints = false;  // --fingerprints: run only the reading stage
    std::optional<ScanAction> action =
        std::nullopt;  // --move NAME or --recycle: run after a completed scan
    std::optional<QString> log_dir = std::nullopt;  // --log-dir DIR; FOLDER when not given
    // --restore LOG: put back what the move whose action log is LOG moved,
    // instead of a scan (FOLDER is not given then). Exactly as given.
    std::optional<QString> restore = std::nullopt;
    friend bool operator==(const Options&, const Options&) = default;
};

// What `parse_options` made of a command line: the options, or the one-line
// reason why the command line is not valid.
struct ParsedOptions {
    Options options;
    QString error;  // empty when the command line is valid
    bool ok() const { return error.isEmpty(); }
};

// `arguments` is the whole command line, the program's name first.
ParsedOptions parse_options(const QStringList& arguments);

// Why the folders that `options` names cannot be used; empty when they can.
// FOLDER must be a folder, and so must the log folder when one is given (an
// empty one is the current folder). The LOG of --restore must be a file, or a
// path whose record of moves (move_record_path) is one: the record stands for
// a log that could not be written. On Linux none of them may be named by
// bytes that are not valid UTF-8: such a name would be read as another one
// (its bad bytes replaced), so it is refused rather than scanned, written to
// or restored from.
// `raw_arguments` is the command line as the system passed it (argv), the
// program's name first.
QString folder_problem(const Options& options, const QByteArrayList& raw_arguments);

// The whole check of a command line: parse_options, then, unless --help or
// --version was given, folder_problem. `arguments` is `raw_arguments` as text.
ParsedOptions read_command_line(const QStringList& arguments, const QByteArrayList& raw_arguments);

// The cleaning level for a level name (strict, balanced, similar, broad, in
// any case) or its number (0, 2, 5, 10); nothing for any other text.
std::optional<int> parse_level(const QString& text);

// The two forms of the command line, on two lines (no line end after the
// last): "usage: sorvane-scan [--level LEVEL] [--json] ... FOLDER", then
// "   or: sorvane-scan --restore LOG [--json]".
QString usage_line();
// The usage line, what the program does, and one line per option.
QString help_text();
// "sorvane-scan 1.2.3" and a line end: the project's version.
QString version_text();

}  // namespace sorvane::cli
