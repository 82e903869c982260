// The command line of sorvane-scan, read in-process: what each command line
// asks for, and the exact usage error of each one that cannot be used.
#include "options.h"
#include "file_helpers.h"
#include "qt_printers.h"
#include "test_support.h"

#include <QByteArrayList>
#include <QFile>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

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

// Every bad command line gets one reason, exactly this one; --help and
// --version are never reached past it. Folders are looked at only once the
// options are valid.
TEST(SorvaneScanOptions, BadCommandLinesGiveTheirExactReason) {
    Sandbox box;
    box.write_file("a/notes.txt", "notes");
    box.write_file("b/notes.txt", "notes");
    const QString a = box.path("a");
    const QString b = box.path("b");
    const QString file = box.write_file("song.mp3", "a file, not a folder");
    const QString missing = box.path("missing");

    struct Case {
        const char* name;
        QStringList arguments;
        QString error;
    };
    const Case cases[] = {
        {"no arguments", {}, "No folder given."},
        {"only options", {"--json", "--level", "broad"}, "No folder given."},
        {"empty folder text", {""}, "No folder given: the folder text is empty."},
        {"unknown long option", {"--frobnicate", a}, "Unknown option 'frobnicate'."},
        {"unknown short option", {"-x", a}, "Unknown option 'x'."},
        {"option after the folder", {a, "--nope"}, "Unknown option 'nope'."},
        {"level without value", {a, "--level"}, "Missing value after '--level'."},
        {"level 3", {"--level", "3", a}, kLevelError.arg("3")},
        {"level 1", {"--level", "1", a}, kLevelError.arg("1")},
        {"level -1", {"--level=-1", a}, kLevelError.arg("-1")},
        {"level 02", {"--level", "02", a}, kLevelError.arg("02")},
        {"level empty", {"--level", "", a}, kLevelError.arg("")},
        {"level with blank", {"--level", "broad ", a}, kLevelError.arg("broad ")},
        {"level word unknown", {"--level", "medium", a}, kLevelError.arg("medium")},
        {"json with a value", {"--json=yes", a}, "Unexpected value after '--json'."},
        {"version with a value", {"--version=1", a}, "Unexpected value after '--version'."},
        {"two folders", {a, b}, "Only one folder can be scanned at a time; got 2."},
        {"move without value", {a, "--move"}, "Missing value after '--move'."},
        {"move unknown",
         {"--move", "everything", a},
         "Unknown move 'everything': use duplicates, review or all."},
        {"move in capitals",
         {"--move", "All", a},
         "Unknown move 'All': use duplicates, review or all."},
        {"move and recycle",
         {"--move", "all", "--recycle", a},
         "--move and --recycle cannot be used together."},
        {"fingerprints and move",
         {"--fingerprints", "--move", "review", a},
         "--fingerprints cannot be used with --move or --recycle."},
        {"fingerprints and recycle",
         {"--fingerprints", "--recycle", a},
         "--fingerprints cannot be used with --move or --recycle."},
        {"bad option before a missing folder", {"--level", "3", missing}, kLevelError.arg("3")},
        // The folders named.
        {"missing folder", {missing}, "Folder not found: " + missing},
        {"a file", {"--move", "all", file}, "Not a folder: " + file},
        {"missing log folder",
         {"--move", "all", "--log-dir", missing, a},
         "Log folder not found: " + missing},
        {"log folder is a file", {"--log-dir", file, a}, "Log folder is not a folder: " + file},
        {"control characters in the name",
         {box.path("new\nline\x1b")},
         "Folder not found: " + box.path("new\\x0aline\\x1b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedOptions parsed = read(c.arguments);
        EXPECT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error, c.error);
    }
}

#ifndef Q_OS_WIN
// A folder or log folder named by bytes that are not UTF-8 is refused by its
// bytes, also where the name that a lossy reading gives exists.
TEST(SorvaneScanOptions, NamesThatAreNotUtf8AreRefused) {
    Sandbox box;
    const QByteArray root = QFile::encodeName(box.root());
    const QByteArray latin1 = root + "/caf\xe9";
    const QString lossy = QString::fromUtf8(latin1);  // what the program reads as text
    ASSERT_EQ(::mkdir(QFile::encodeName(lossy).constData(), 0755), 0);
    const QString folder = box.make_dir("photos");
    const QString escaped = QString::fromUtf8(root) + "/caf\\xe9";

    struct Case {
        const char* name;
        QStringList arguments;
        QByteArrayList raw;
        QString error;
    };
    const Case cases[] = {
        {"folder", {lossy}, {latin1}, "The folder name is not valid UTF-8: " + escaped},
        {"folder after options",
         {"--move", "all", lossy},
         {"--move", "all", latin1},
         "The folder name is not valid UTF-8: " + escaped},
        {"log folder",
         {"--log-dir", lossy, folder},
         {"--log-dir", latin1, QFile::encodeName(folder)},
         "The log folder name is not valid UTF-8: " + escaped},
        {"log folder in one argument",
         {"--log-dir=" + lossy, folder},
         {"--log-dir=" + latin1, QFile::encodeName(folder)},
         "The log folder name is not valid UTF-8: --log-dir=" + escaped},
        {"a name that ends inside a character",
         {QString::fromUtf8(root + "/caf\xc3")},
         {root + "/caf\xc3"},
         "The folder name is not valid UTF-8: " + QString::fromUtf8(root) + "/caf\\xc3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedOptions parsed = read(c.arguments, c.raw);
        EXPECT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error, c.error);
    }
}
#endif

// What each valid command line asks for: levels by name in any case or by
// number, balanced when none is given and the last one when several are;
// actions, the log folder, the switches. --help and --version stop the
// reading there: nothing after them is looked at, not even the folder.
TEST(SorvaneScanOptions, ValidCommandLinesGiveTheirOptions) {
    Sandbox box;
    const QString a = box.make_dir("a");
    const QString logs = box.make_dir("logs");
    const QString missing = box.path("missing");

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
