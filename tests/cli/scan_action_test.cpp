// sorvane-scan --move and --recycle end to end: the real binary scans a real
// folder, then acts on what it found as the window's buttons would.
#include "file_helpers.h"
#include "scan_process.h"
#include "test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

// A scanned folder of audio files: two byte-equal copies of a song (the older
// one stays), one other song and a text file.
struct SongFolder {
    Sandbox box;
    QString root;
    QString kept;
    QString copy;
    QString other;

    SongFolder() {
        root = box.make_dir("Music");
        kept = box.write_file("Music/Old/song.mp3", QByteArray(4096, 's'));
        copy = box.write_file("Music/New/song.mp3", QByteArray(4096, 's'));
        other = box.write_file("Music/other.mp3", QByteArray(5000, 'o'));
        box.write_file("Music/notes.txt", "notes");
        set_mtime(kept, QDateTime(QDate(2020, 1, 1), QTime(12, 0)));
        set_mtime(copy, QDateTime(QDate(2024, 1, 1), QTime(12, 0)));
    }
    static void set_mtime(const QString& path, const QDateTime& when) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    QString engine_path(const QString& rel) const {
        return native_join(root, QDir::toNativeSeparators(rel));
    }
};

QStringList logs_in(const QString& folder) {
    return QDir(folder).entryList({"log_*.txt"}, QDir::Files);
}

TEST(SorvaneScanActions, MoveAllMovesTheDuplicateAndLogsIt) {
    SongFolder f;
    const QJsonObject report = scan_json(f.root, {"--move", "all"});
    const QJsonObject action = report.value("action").toObject();
    EXPECT_EQ(action.value("status").toString(), "1 files moved successfully");
    EXPECT_TRUE(action.value("ok").toBool());
    EXPECT_EQ(texts(action.value("moved_files")), QStringList{f.engine_path("New/song.mp3")});

    EXPECT_FALSE(QFile::exists(f.copy));
    EXPECT_EQ(read_all(f.root + "/Duplicates/Audio/song.mp3"), QByteArray(4096, 's'));
    EXPECT_TRUE(QFile::exists(f.kept));
    EXPECT_TRUE(QFile::exists(f.other));
    EXPECT_FALSE(QFile::exists(f.root + "/For Review"));  // nothing to review

    const QStringList logs = logs_in(f.root);
    ASSERT_EQ(logs.size(), 1);
    const QString log_path = action.value("log_path").toString();
    EXPECT_EQ(log_path, native_join(f.root, logs.front()));
    // A text file of the platform, in the system's encoding.
    EXPECT_EQ(read_all(log_path),
              with_platform_newlines("===== DUPLICATE GROUPS =====\n\n--- GROUP 1 ---\nKept:\n" +
                                     f.engine_path("Old/song.mp3") + "\nMoved:\n- " +
                                     f.engine_path("New/song.mp3") +
                                     "\n\n\n===== REVIEW GROUPS =====\n\n")
                  .toLocal8Bit());
    EXPECT_TRUE(action.value("result_text").toString().endsWith(log_path));
}

TEST(SorvaneScanActions, ReadableReportEndsWithStatusAndResultText) {
    SongFolder f;
    Sandbox logs;
    const ScanRun run = run_scan({"--move", "duplicates", "--log-dir", logs.root(), f.root});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QString out = QString::fromUtf8(run.out);
    EXPECT_TRUE(out.contains("\n1 files moved successfully\n")) << out.toStdString();
    EXPECT_TRUE(
        out.contains(QString::fromUtf8("Duplicates \u2192 ") + native_join(f.root, "Duplicates")))
        << out.toStdString();
    EXPECT_EQ(logs_in(logs.root()).size(), 1);  // the log went where it was told
    EXPECT_TRUE(logs_in(f.root).isEmpty());
}

// On Windows the bin is the system's, from which the test takes out again
// what came from its folder.
TEST(SorvaneScanActions, RecycleSendsOnlyTheDuplicate) {
    if (running_under_wine())
        GTEST_SKIP() << "Wine does not implement IFileOperation, which the recycle bin needs "
                        "(and the scanner's process has no seam for a bin of the test's own)";
    TemporaryTrash trash;  // inherited by the scanner's process
    SongFolder f;
    const auto take_out = qScopeGuard([&] {
        for (const BinEntry& e : windows_bin_entries(f.root)) {
            QFile::remove(e.stored);
            QFile::remove(e.record);
        }
    });
    const QJsonObject report = scan_json(f.root, {"--recycle"});
    const QJsonObject action = report.value("action").toObject();
    EXPECT_EQ(action.value("status").toString(), "Files sent to Recycle Bin.");
    EXPECT_EQ(action.value("sent_count").toInt(), 1);
    EXPECT_FALSE(QFile::exists(f.copy));
    EXPECT_TRUE(QFile::exists(f.kept));
    EXPECT_TRUE(QFile::exists(f.other));
#ifdef Q_OS_WIN
    const QList<BinEntry> sent = windows_bin_entries(f.root);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].original, QDir::fromNativeSeparators(f.copy));
#else
    EXPECT_EQ(QDir(trash.trash() + "/files").entryList(QDir::Files), QStringList{"song.mp3"});
#endif
    EXPECT_TRUE(logs_in(f.root).isEmpty());  // the recycle bin writes no log
}

// Without a usable recycle bin no file is touched: the action says why, and
// the exit status is 1. The bin is taken away by an XDG_DATA_HOME that names
// a file, under which no trash can be made; this takes a process of its own,
// since GIO reads the variable once per process.
TEST(SorvaneScanActions, RecycleWithoutABinTouchesNothing) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows' recycle bin cannot be taken away as a freedesktop.org trash can "
                    "(by an XDG_DATA_HOME that names a file)";
#endif
    TemporaryTrash trash;  // puts the variables back when it goes
    SongFolder f;
    qputenv("XDG_DATA_HOME", QFile::encodeName(f.other));
    const ScanRun run = run_scan({"--json", "--recycle", f.root});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 1) << run.err.toStdString();
    const QJsonObject action = parse_report(run.out).value("action").toObject();
    EXPECT_FALSE(action.value("ok").toBool());
    const QString error = action.value("error_text").toString();
    EXPECT_TRUE(error.startsWith("Secure Delete failed: ")) << error.toStdString();
    EXPECT_TRUE(QString::fromUtf8(run.err).contains("sorvane-scan: " + error))
        << run.err.toStdString();
    EXPECT_TRUE(action.value("status").toString().isEmpty());  // the window keeps its status line
    EXPECT_EQ(action.value("sent_count").toInt(), 0);
    for (const QString& path : {f.kept, f.copy, f.other}) EXPECT_TRUE(QFile::exists(path));
}

TEST(SorvaneScanActions, NoActionWithoutACompletedScan) {
    Sandbox box;
    const QString empty = box.make_dir("empty");
    const ScanRun run = run_scan({"--json", "--move", "all", empty});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0);
    const QJsonObject report = parse_report(run.out);
    EXPECT_TRUE(report.value("empty").toBool());
    EXPECT_TRUE(report.value("action").isNull());
    EXPECT_TRUE(QString::fromUtf8(run.err).contains("no file was moved")) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(empty + "/Duplicates"));
}

}  // namespace
}  // namespace sorvane::test
