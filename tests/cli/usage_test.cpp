// The command line of sorvane-scan: usage errors, --help, --version and the levels.
#include "scan_process.h"
#include "test_support.h"

#include <QDir>

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

const QString kUsage = QStringLiteral(
    "usage: sorvane-scan [--level LEVEL] [--json] [--move duplicates|review|all | --recycle] "
    "[--log-dir DIR] [--fingerprints] FOLDER");

// Every bad command line gets one line saying what is wrong and the usage on
// standard error, exit status 2, and no scan: nothing is written into the
// folders named (a scan of them would write a skipped-files log).
TEST(SorvaneScanUsage, BadCommandLinesExitTwoWithMessageAndUsage) {
    Sandbox box;
    box.write_file("a/song.mp3", "not much of a song");
    box.write_file("a/notes.txt", "notes");
    box.write_file("b/notes.txt", "notes");
    const QString a = box.path("a");
    const QString b = box.path("b");

    struct Case {
        const char* name;
        QStringList arguments;
        const char* message_part;
    };
    const Case cases[] = {
        {"no arguments", {}, "No folder"},
        {"only options", {"--json", "--level", "broad"}, "No folder"},
        {"empty folder text", {""}, "No folder"},
        {"unknown long option", {"--frobnicate", a}, "frobnicate"},
        {"unknown short option", {"-x", a}, "'x'"},
        {"option after the folder", {a, "--nope"}, "nope"},
        {"level without value", {a, "--level"}, "--level"},
        {"level 3", {"--level", "3", a}, "'3'"},
        {"level 1", {"--level", "1", a}, "'1'"},
        {"level -1", {"--level=-1", a}, "'-1'"},
        {"level 02", {"--level", "02", a}, "'02'"},
        {"level empty", {"--level", "", a}, "''"},
        {"level with blank", {"--level", "broad ", a}, "'broad '"},
        {"level word unknown", {"--level", "medium", a}, "'medium'"},
        {"json with a value", {"--json=yes", a}, "json"},
        {"version with a value", {"--version=1", a}, "version"},
        {"two folders", {a, b}, "one folder"},
        {"move without value", {a, "--move"}, "--move"},
        {"move unknown", {"--move", "everything", a}, "'everything'"},
        {"move in capitals", {"--move", "All", a}, "'All'"},
        {"move and recycle", {"--move", "all", "--recycle", a}, "--recycle"},
        {"fingerprints and move", {"--fingerprints", "--move", "review", a}, "--fingerprints"},
        {"fingerprints and recycle", {"--fingerprints", "--recycle", a}, "--fingerprints"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanRun run = run_scan(c.arguments);
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        const QStringList lines = QString::fromUtf8(run.err).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << run.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("sorvane-scan: ")))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QLatin1String(c.message_part))) << lines[0].toStdString();
        EXPECT_EQ(lines[1], kUsage);
    }
    EXPECT_EQ(QDir(a).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 2);
    EXPECT_EQ(QDir(b).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 1);
}

TEST(SorvaneScanUsage, HelpGoesToStandardOutputAndScansNothing) {
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const ScanRun run = run_scan({QString::fromLatin1(flag)});
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        const QString out = QString::fromUtf8(run.out);
        EXPECT_TRUE(out.startsWith(kUsage + '\n')) << out.toStdString();
        for (const char* word :
             {"--level", "--json", "--move", "--recycle", "--log-dir", "--fingerprints",
              "--version", "strict", "balanced", "similar", "broad"})
            EXPECT_TRUE(out.contains(QLatin1String(word))) << word;
    }
}

// --version prints the project's version alone, whatever else is given, and
// scans nothing: the folder named gets no skipped-files log.
TEST(SorvaneScanUsage, VersionGoesToStandardOutputAndScansNothing) {
    Sandbox box;
    box.write_file("a/notes.txt", "notes");
    const QString a = box.path("a");
    const QByteArray expected = QByteArrayLiteral("sorvane-scan " SORVANE_PROJECT_VERSION "\n");
    const QStringList cases[] = {
        {"--version"},
        {"--version", a},
        {"--json", "--level", "broad", a, "--version"},
        {"--move", "all", "--version", a},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const ScanRun run = run_scan(arguments);
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, expected);
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    }
    EXPECT_EQ(QDir(a).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("notes.txt")});

    // --help wins over --version.
    const ScanRun both = run_scan({QStringLiteral("--version"), QStringLiteral("--help")});
    EXPECT_EQ(both.exit_code, 0);
    EXPECT_TRUE(QString::fromUtf8(both.out).startsWith(kUsage + '\n'));
}

// Names in any case and the four numbers; balanced when no level is given.
// A missing folder keeps each run short: the level is reported all the same.
TEST(SorvaneScanUsage, LevelsByNameOrNumber) {
    Sandbox box;
    const QString missing = box.path("missing");
    struct Case {
        QStringList arguments;
        int level;
    };
    const Case cases[] = {
        {{}, 2},
        {{"--level", "strict"}, 0},
        {{"--level", "BALANCED"}, 2},
        {{"--level", "Similar"}, 5},
        {{"--level", "broad"}, 10},
        {{"--level=bRoAd"}, 10},
        {{"--level", "0"}, 0},
        {{"--level", "2"}, 2},
        {{"--level", "5"}, 5},
        {{"--level", "10"}, 10},
        {{"--level", "broad", "--level", "strict"}, 0},  // the last one holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const QJsonObject report = scan_json(missing, c.arguments);
        ASSERT_TRUE(report.value("level").isDouble());
        EXPECT_EQ(report.value("level").toInt(-1), c.level);
    }
}

}  // namespace
}  // namespace sorvane::test
