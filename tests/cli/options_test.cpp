// The command line of sorvane-scan, read in-process: what each command line
// asks for, and the exact usage error of each one that cannot be used (some
// of them also run through the program).
#include "options.h"
#include "file_helpers.h"
#include "qt_printers.h"
#include "scan_process.h"
#include "test_support.h"

#include <QByteArrayList>
#include <QFile>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <vector>

namespace sorvane::cli {
namespace {

using test::Sandbox;

// The command line as the program reads it: `arguments` after the program's
// name, and the same as the system passes them (UTF-8), unless `raw` gives
// the bytes.
ParsedOptions read(const QStringList& arguments, const QByteArrayList& raw = {}) {
    const QStringList all = QStringList{QStringLiteral("sorvane-scan")} + arguments;
    QByteArrayList bytes = raw;
    if (bytes.isEmpty())
        for (const QString& argument : arguments) bytes.append(argument.toUtf8());
    bytes.prepend("sorvane-scan");
    return read_command_line(all, bytes);
}

const QString kLevelError =
    QStringLiteral("Unknown level '%1': use strict, balanced, similar, broad, 0, 2, 5 or 10.");

// Folders for the command lines to name.
struct Folders {
    Folders() {
        box.write_file("a/song.mp3", "not much of a song");
        box.write_file("a/notes.txt", "notes");
        box.write_file("b/notes.txt", "notes");
#ifndef Q_OS_WIN
        // What a lossy reading of a name that is not UTF-8 names exists.
        EXPECT_EQ(::mkdir(QFile::encodeName(QString::fromUtf8(latin1)).constData(), 0755), 0);
#endif
    }
    Sandbox box;
    const QString a = box.path("a");
    const QString b = box.path("b");
    const QString file = box.write_file("song.mp3", "a file, not a folder");
    const QString missing = box.path("missing");
    // An action log with its record of moves, as a move leaves them.
    const QString log = box.write_file("log_20250314_093005.txt", "the log");
    const QString record = box.write_file("log_20250314_093005.moves.jsonl", "the record");
    // A name in Latin-1, as bytes, and as shown in a message.
    const QByteArray latin1 = QFile::encodeName(box.root()) + "/caf\xe9";
    const QString latin1_shown = box.root() + "/caf\\xe9";
};

struct BadCommandLine {
    const char* name;
    QStringList arguments;
    QString error;            // exactly
    bool end_to_end = false;  // also run through the program
    QByteArrayList raw = {};  // the arguments' bytes, when they are not their UTF-8
};

// Every bad command line and its one reason; --help and --version are never
// reached past it. Folders are looked at only once the options are valid.
std::vector<BadCommandLine> bad_command_lines(const Folders& f) {
    const QString& a = f.a;
    const QString& file = f.file;
    const QString& missing = f.missing;
    std::vector<BadCommandLine> rows = {
        {"no arguments", {}, "No folder given.", true},
        {"only options", {"--json", "--level", "broad"}, "No folder given."},
        {"empty folder text", {""}, "No folder given: the folder text is empty."},
        {"unknown long option", {"--frobnicate", a}, "Unknown option 'frobnicate'.", true},
        {"unknown short option", {"-x", a}, "Unknown option 'x'."},
        {"option after the folder", {a, "--nope"}, "Unknown option 'nope'."},
        {"level without value", {a, "--level"}, "Missing value after '--level'."},
        {"level 3", {"--level", "3", a}, kLevelError.arg("3"), true},
        {"level 1", {"--level", "1", a}, kLevelError.arg("1")},
        {"level -1", {"--level=-1", a}, kLevelError.arg("-1")},
        {"level 02", {"--level", "02", a}, kLevelError.arg("02")},
        {"level empty", {"--level", "", a}, kLevelError.arg("")},
        {"level with blank", {"--level", "broad ", a}, kLevelError.arg("broad ")},
        {"level word unknown", {"--level", "medium", a}, kLevelError.arg("medium")},
        {"json with a value", {"--json=yes", a}, "Unexpected value after '--json'."},
        {"version with a value", {"--version=1", a}, "Unexpected value after '--version'."},
        {"two folders", {a, f.b}, "Only one folder can be scanned at a time; got 2.", true},
        {"move without value", {a, "--move"}, "Missing value after '--move'."},
        {"move unknown",
         {"--move", "everything", a},
         "Unknown move 'everything': use duplicates, review or all."},
        {"move in capitals",
         {"--move", "All", a},
         "Unknown move 'All': use duplicates, review or all."},
        {"move and recycle",
         {"--move", "all", "--recycle", a},
         "--move and --recycle cannot be used together.",
         true},
        {"fingerprints and move",
         {"--fingerprints", "--move", "review", a},
         "--fingerprints cannot be used with --move or --recycle."},
        {"fingerprints and recycle",
         {"--fingerprints", "--recycle", a},
         "--fingerprints cannot be used with --move or --recycle."},
        {"bad option before a missing folder", {"--level", "3", missing}, kLevelError.arg("3")},
        {"missing folder", {missing}, "Folder not found: " + missing, true},
        {"a file", {"--move", "all", file}, "Not a folder: " + file, true},
        {"missing log folder",
         {"--move", "all", "--log-dir", missing, a},
         "Log folder not found: " + missing},
        {"log folder is a file",
         {"--move", "all", "--log-dir", file, a},
         "Log folder is not a folder: " + file,
         true},
        {"control characters in the name",
         {f.box.path("new\nline\x1b")},
         "Folder not found: " + f.box.path("new\\x0aline\\x1b"),
         true},
        // A restore takes LOG and --json only: it scans no FOLDER.
        {"restore without value", {"--restore"}, "Missing value after '--restore'."},
        {"restore of an empty log text", {"--restore", ""}, "No log given: the log text is empty."},
        {"restore with a folder",
         {"--restore", f.log, a},
         "--restore takes no FOLDER: the files go back where the log says.",
         true},
        {"restore with a folder first",
         {a, "--restore", f.log},
         "--restore takes no FOLDER: the files go back where the log says."},
        {"restore with move",
         {"--restore", f.log, "--move", "all"},
         "--restore cannot be used with --move.",
         true},
        {"restore with recycle",
         {"--recycle", "--restore", f.log},
         "--restore cannot be used with --recycle."},
        {"restore with fingerprints",
         {"--restore", f.log, "--fingerprints"},
         "--restore cannot be used with --fingerprints."},
        {"restore with level",
         {"--restore", f.log, "--level", "broad"},
         "--restore cannot be used with --level."},
        {"restore with log folder",
         {"--restore", f.log, "--log-dir", f.b},
         "--restore cannot be used with --log-dir."},
        {"restore with an unknown move",
         {"--restore", f.log, "--move", "everything"},
         "--restore cannot be used with --move."},
        {"restore of a missing log", {"--restore", missing}, "Log not found: " + missing, true},
        {"restore of a folder", {"--restore", a}, "Not a log file: " + a, true},
        {"restore of a log whose name breaks lines",
         {"--restore", f.box.path("log\n1.txt")},
         "Log not found: " + f.box.path("log\\x0a1.txt"),
         true},
    };
#ifndef Q_OS_WIN
    // A folder or log folder named by bytes that are not UTF-8 is refused by
    // its bytes (the program reads them as the lossy name, which exists).
    const QString lossy = QString::fromUtf8(f.latin1);
    const QByteArray a_bytes = QFile::encodeName(a);
    const QString not_utf8 = QStringLiteral("The folder name is not valid UTF-8: ");
    const QString log_not_utf8 = QStringLiteral("The log folder name is not valid UTF-8: ");
    rows.push_back({"folder not UTF-8", {lossy}, not_utf8 + f.latin1_shown, false, {f.latin1}});
    rows.push_back({"folder not UTF-8 after options",
                    {"--move", "all", lossy},
                    not_utf8 + f.latin1_shown,
                    false,
                    {"--move", "all", f.latin1}});
    rows.push_back({"log folder not UTF-8",
                    {"--log-dir", lossy, a},
                    log_not_utf8 + f.latin1_shown,
                    false,
                    {"--log-dir", f.latin1, a_bytes}});
    // The whole argument is shown, as it was given.
    rows.push_back({"log folder not UTF-8 in one argument",
                    {"--log-dir=" + lossy, a},
                    log_not_utf8 + "--log-dir=" + f.latin1_shown,
                    false,
                    {"--log-dir=" + f.latin1, a_bytes}});
    const QByteArray cut = QFile::encodeName(f.box.root()) + "/caf\xc3";
    rows.push_back({"folder name ending inside a character",
                    {QString::fromUtf8(cut)},
                    not_utf8 + f.box.root() + "/caf\\xc3",
                    false,
                    {cut}});
    // So is the LOG of a restore (what the lossy name names exists).
    const QString restore_not_utf8 = QStringLiteral("The log name is not valid UTF-8: ");
    rows.push_back({"log not UTF-8",
                    {"--restore", lossy},
                    restore_not_utf8 + f.latin1_shown,
                    false,
                    {"--restore", f.latin1}});
    rows.push_back({"log not UTF-8 in one argument",
                    {"--json", "--restore=" + lossy},
                    restore_not_utf8 + "--restore=" + f.latin1_shown,
                    false,
                    {"--json", "--restore=" + f.latin1}});
    // The characters that decode are shown as themselves, bad bytes as the
    // walk's error lines show them, and what a terminal would act on escaped.
    const QByteArray mixed = QFile::encodeName(f.box.root()) + "/n\xc3\xa9\xe9\x1b";
    rows.push_back({"folder name partly UTF-8",
                    {QString::fromUtf8(mixed)},
                    not_utf8 + f.box.root() + QString::fromUtf8("/n\xc3\xa9\\xe9\\x1b"),
                    false,
                    {mixed}});
#endif
    return rows;
}

TEST(SorvaneScanOptions, BadCommandLinesGiveTheirExactReason) {
    const Folders folders;
    for (const BadCommandLine& c : bad_command_lines(folders)) {
        SCOPED_TRACE(c.name);
        const ParsedOptions parsed = read(c.arguments, c.raw);
        EXPECT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error, c.error);
    }
}

// End to end, a bad command line gets its reason and the usage on standard
// error, exit status 2, and no scan: nothing is written into the folders
// named (a scan of them would write a skipped-files log).
TEST(SorvaneScanUsage, BadCommandLinesExitTwoWithMessageAndUsage) {
    const Folders folders;
    const QStringList before = test::file_tree(folders.box.root(), true);
    for (const BadCommandLine& c : bad_command_lines(folders)) {
        if (!c.end_to_end) continue;
        SCOPED_TRACE(c.name);
        const test::ScanRun run = test::run_scan(c.arguments);
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, EXIT_USAGE);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_EQ(QString::fromUtf8(run.err),
                  "sorvane-scan: " + c.error + '\n' + usage_line() + '\n');
    }
    EXPECT_EQ(test::file_tree(folders.box.root(), true), before);
}

// What each valid command line asks for: levels by name in any case or by
// number, balanced when none is given and the last one when several are;
// actions, the log folder, the switches. --help and --version stop the
// reading there: nothing after them is looked at, not even the folder.
TEST(SorvaneScanOptions, ValidCommandLinesGiveTheirOptions) {
    Sandbox box;
    const QString a = box.make_dir("a");
    const QString logs = box.make_dir("logs");
    const QString missing = box.path("missing");
    const QString log = box.write_file("log_20250314_093005.txt", "the log");
    const QString record = box.write_file("log_20250314_093005.moves.jsonl", "the record");
    // A log that could not be written: its record stands for it.
    const QString unwritten = box.path("log_20250314_093006.txt");
    box.write_file("log_20250314_093006.moves.jsonl", "the record");
    // A file that is no log: the restore is left to say it finds no record.
    const QString not_a_log = box.write_file("notes.txt", "notes");

    struct Case {
        QStringList arguments;
        Options options;
    };
    const Case cases[] = {
        {{a}, {.folder = a, .level = 2}},
        {{"--level", "strict", a}, {.folder = a, .level = 0}},
        {{"--level", "BALANCED", a}, {.folder = a, .level = 2}},
        {{"--level", "Similar", a}, {.folder = a, .level = 5}},
        {{"--level", "broad", a}, {.folder = a, .level = 10}},
        {{"--level=bRoAd", a}, {.folder = a, .level = 10}},
        {{"--level", "0", a}, {.folder = a, .level = 0}},
        {{"--level", "2", a}, {.folder = a, .level = 2}},
        {{"--level", "5", a}, {.folder = a, .level = 5}},
        {{"--level", "10", a}, {.folder = a, .level = 10}},
        {{"--level", "broad", "--level", "strict", a}, {.folder = a, .level = 0}},
        {{a, "--json", "--level", "similar"}, {.folder = a, .level = 5, .json = true}},
        {{"--fingerprints", a}, {.folder = a, .fingerprints = true}},
        {{"--move", "duplicates", a}, {.folder = a, .action = ScanAction::MoveDuplicates}},
        {{"--move=review", a}, {.folder = a, .action = ScanAction::MoveReview}},
        {{"--move", "all", "--log-dir", logs, a},
         {.folder = a, .action = ScanAction::MoveAll, .log_dir = logs}},
        {{"--recycle", a}, {.folder = a, .action = ScanAction::Recycle}},
        {{"--log-dir=", a}, {.folder = a, .log_dir = QString()}},  // the current folder
        {{"--help"}, {.folder = {}, .help = true}},
        {{"-h", "--level", "3", missing}, {.folder = {}, .help = true}},
        {{"--version", "--help"}, {.folder = {}, .help = true, .version = true}},
        {{"--version"}, {.folder = {}, .version = true}},
        {{"--json", "--level", "broad", missing, "--version"}, {.folder = {}, .version = true}},
        {{"--move", "all", "--version", a}, {.folder = {}, .version = true}},
        {{"--restore", log}, {.folder = {}, .restore = log}},
        {{"--restore=" + log, "--json"}, {.folder = {}, .json = true, .restore = log}},
        {{"--restore", record}, {.folder = {}, .restore = record}},
        {{"--restore", unwritten}, {.folder = {}, .restore = unwritten}},
        {{"--restore", not_a_log}, {.folder = {}, .restore = not_a_log}},
        {{"--restore", missing, "--restore", log}, {.folder = {}, .restore = log}},
        {{"--restore", missing, "--help"}, {.folder = {}, .help = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ParsedOptions parsed = read(c.arguments);
        EXPECT_TRUE(parsed.ok()) << parsed.error.toStdString();
        EXPECT_EQ(parsed.options, c.options);
    }
}

}  // namespace
}  // namespace sorvane::cli
