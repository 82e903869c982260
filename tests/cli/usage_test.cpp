// The command line of sorvane-scan through the program: --help, --version,
// the level reported, and folder names that are not UTF-8 (the usage errors
// are in options_test.cpp).
#include "file_helpers.h"
#include "scan_process.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

const QString kUsage = QStringLiteral(
    "usage: sorvane-scan [--level LEVEL] [--json] [--move duplicates|review|all | --recycle] "
    "[--log-dir DIR] [--fingerprints] FOLDER\n"
    "   or: sorvane-scan --restore LOG [--json]");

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
              "--restore LOG", "--version", "strict", "balanced", "similar", "broad"}) {
            EXPECT_TRUE(out.contains(QLatin1String(word))) << word;
        }
        // How to stop a scan: with the keys and signals of this system only.
#ifdef Q_OS_WIN
        EXPECT_TRUE(out.contains("Ctrl-C or Ctrl-Break stops the scan")) << out.toStdString();
        EXPECT_TRUE(out.contains("the exit status is 130.")) << out.toStdString();
        EXPECT_FALSE(out.contains("SIG")) << out.toStdString();
#else
        EXPECT_TRUE(out.contains("Ctrl-C, SIGTERM or SIGHUP stops the scan")) << out.toStdString();
        EXPECT_FALSE(out.contains("Ctrl-Break")) << out.toStdString();
#endif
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

// The level read from the command line is the one the scan uses and reports
// (every spelling of a level is in options_test.cpp). An empty folder keeps
// each run short: the level is reported all the same.
TEST(SorvaneScanUsage, TheLevelGivenIsTheLevelReported) {
    Sandbox box;
    const QString empty = box.make_dir("empty");
    struct Case {
        QStringList arguments;
        int level;
    };
    const Case cases[] = {
        {{}, 2},
        {{"--level=bRoAd"}, 10},
        {{"--level", "5"}, 5},
        {{"--level", "broad", "--level", "strict"}, 0},  // the last one holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const QJsonObject report = scan_json(empty, c.arguments);
        ASSERT_TRUE(report.value("level").isDouble());
        EXPECT_EQ(report.value("level").toInt(-1), c.level);
    }
}

#ifndef Q_OS_WIN
// A raw argument, as a shell passes bytes that are not valid UTF-8: QProcess
// would encode them, so a shell makes them from printf's octal escapes.
ScanRun run_scan_with_raw_folder(const QStringList& options, const QByteArray& octal_folder) {
    const QString script = QStringLiteral(
        "exe=$1; shift; folder=$(printf '%b' \"$1\"); shift; "
        "exec \"$exe\" \"$@\" \"$folder\"");
    QProcess process;
    process.start(QStringLiteral("/bin/sh"),
                  QStringList{"-c", script, "sh", QStringLiteral(SORVANE_SCAN_EXE),
                              QString::fromLatin1(octal_folder)} +
                      options);
    ScanRun run;
    run.finished = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
    run.exit_code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

void write_raw(const QByteArray& path, const QByteArray& content) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    EXPECT_EQ(::write(fd, content.constData(), static_cast<size_t>(content.size())),
              content.size());
    ::close(fd);
}

#endif  // Q_OS_WIN

// A FOLDER named by bytes that are not UTF-8, as a shell passes them, is a
// usage error naming it by its bytes: nothing is scanned, moved or written,
// also in the folder that a lossy reading of the name would give.
TEST(SorvaneScanUsage, FolderNamesThatAreNotUtf8AreUsageErrors) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows passes the command line as UTF-16 text, never as bytes";
#else
    Sandbox box;
    const QByteArray root = QFile::encodeName(box.root());
    const QByteArray latin1 = root + "/caf\xe9";         // the folder named on the command line
    const QByteArray lossy = root + "/caf\xef\xbf\xbd";  // what a lossy reading names
    // QTemporaryDir cannot name the first folder's files: they go by hand.
    struct RemoveRaw {
        QByteArray dir;
        ~RemoveRaw() {
            for (const char* name : {"/a.mp3", "/b.mp3"}) ::unlink((dir + name).constData());
            ::rmdir(dir.constData());
        }
    } remove_raw{latin1};
    for (const QByteArray& dir : {latin1, lossy}) {
        ASSERT_EQ(::mkdir(dir.constData(), 0755), 0);
        write_raw(dir + "/a.mp3", QByteArray(3000, 's'));
        write_raw(dir + "/b.mp3", QByteArray(3000, 's'));
    }
    const QStringList before = file_tree(box.root(), true);

    for (const QStringList& options :
         {QStringList{"--move", "all"}, QStringList{"--json"}, QStringList{"--fingerprints"}}) {
        SCOPED_TRACE(options.join(' ').toStdString());
        const ScanRun run = run_scan_with_raw_folder(options, root + "/caf\\0351");
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_EQ(run.err, "sorvane-scan: The folder name is not valid UTF-8: " + root +
                               "/caf\\xe9\n" + kUsage.toUtf8() + '\n');
    }
    EXPECT_EQ(file_tree(box.root(), true), before);
#endif
}

// So is the LOG of a restore: nothing is put back, neither from the log
// named nor from the one that a lossy reading of the name gives, and no
// restore log is written beside them.
TEST(SorvaneScanUsage, LogNamesThatAreNotUtf8AreUsageErrors) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows passes the command line as UTF-16 text, never as bytes";
#else
    Sandbox box;
    const QByteArray root = QFile::encodeName(box.root());
    struct RemoveRaw {
        QByteArray root;
        ~RemoveRaw() {
            for (const char* name : {"/log_\xe9.txt", "/log_\xe9.moves.jsonl"})
                ::unlink((root + name).constData());
        }
    } remove_raw{root};
    for (const QByteArray& name : {QByteArray("/log_\xe9"), QByteArray("/log_\xef\xbf\xbd")}) {
        write_raw(root + name + ".txt", "the log");
        write_raw(root + name + ".moves.jsonl", "the record");
    }
    const QStringList before = file_tree(box.root(), true);

    for (const QStringList& options :
         {QStringList{"--restore"}, QStringList{"--json", "--restore"}}) {
        SCOPED_TRACE(options.join(' ').toStdString());
        const ScanRun run = run_scan_with_raw_folder(options, root + "/log_\\0351.txt");
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_EQ(run.err, "sorvane-scan: The log name is not valid UTF-8: " + root +
                               "/log_\\xe9.txt\n" + kUsage.toUtf8() + '\n');
    }
    EXPECT_EQ(file_tree(box.root(), true), before);
#endif
}

}  // namespace
}  // namespace sorvane::test
