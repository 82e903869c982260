// sorvane-scan --restore end to end: the real binary scans and moves a real
// tree, then puts it back from the move's record: what it reports, readable
// and as JSON, what it leaves where the move put it, and the exit status.
// The bad command lines of a restore are in options_test.cpp and
// usage_test.cpp.
#include "file_helpers.h"
#include "photo_tool_v16.h"
#include "scan_process.h"
#include "test_support.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#endif

#include <gtest/gtest.h>

#include <functional>

namespace sorvane::test {
namespace {

using Tree = QMap<QString, QByteArray>;

void set_mtime(const QString& path, int year) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime(QDate(year, 1, 1), QTime(12, 0)),
                              QFileDevice::FileModificationTime));
}

// Whether `name`, at the top of the scanned folder, is one of the logs that
// the scan, the move and the restore write there.
bool is_log(const QString& name) {
    return !name.contains('/') &&
           (name.startsWith("log_") || name.startsWith("skipped_files_log_"));
}

// A tree of songs in nested folders: two same-named copies of one song and
// one of another, each beside an older original that the scan keeps, so that
// the copies arrive in Duplicates/Audio under the same name and are numbered
// there; a song of its own and a text file that no move touches.
struct SongTree {
    Sandbox box;
    QString root = box.make_dir("Music");
    Tree before;

    SongTree() {
        song("Keep/song.mp3", 'a', 2019);
        song("Trip/song.mp3", 'a', 2024);
        song("Backup/2024/06/song.mp3", 'a', 2024);
        song("Keep/tune.mp3", 'b', 2019);
        song("Trip/Day 2/tune.mp3", 'b', 2024);
        song("Solo/solo.mp3", 'c', 2024);
        box.write_file("Music/notes.txt", "notes");
        before = now();
    }
    void song(const QString& rel, char tune, int year) {
        const int size = 4096 + 1000 * (tune - 'a');
        set_mtime(box.write_file("Music/" + rel, QByteArray(size, tune)), year);
    }

    // Every folder (ending with '/') and file under the scanned folder with
    // its content, less the logs at its top.
    Tree now() const {
        Tree out;
        for (const QString& entry : file_tree(root, true)) {
            if (is_log(entry)) continue;
            out.insert(entry, entry.endsWith('/') ? QByteArray() : read_all(root + "/" + entry));
        }
        return out;
    }
    // The logs at the top of the scanned folder.
    QStringList logs() const { return QDir(root).entryList({"log_*"}, QDir::Files); }

    // Scans the tree and moves every file found, as a user would; the action
    // log's path as the move reported it.
    QString move_all() {
        const QJsonObject action = scan_json(root, {"--move", "all"}).value("action").toObject();
        EXPECT_EQ(action.value("moved_count").toInt(), 3);
        EXPECT_NE(now(), before);
        return action.value("log_path").toString();
    }
    // The files that move_all() moves, by their original paths, sorted.
    QStringList moved() const {
        QStringList paths;
        for (const char* rel : {"Backup/2024/06/song.mp3", "Trip/Day 2/tune.mp3", "Trip/song.mp3"})
            paths.append(native_join(root, QDir::toNativeSeparators(rel)));
        return paths;
    }
    // Where the move put the copy of the tune, as the engine names it.
    QString moved_tune() const {
        const QStringList tunes =
            QDir(root + "/Duplicates/Audio").entryList({"tune*.mp3"}, QDir::Files);
        EXPECT_EQ(tunes.size(), 1);
        return tunes.isEmpty() ? QString()
                               : native_join(native_join(native_join(root, "Duplicates"), "Audio"),
                                             tunes.front());
    }
};

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

QStringList report_lines(const ScanRun& run) {
    QStringList lines = QString::fromUtf8(run.out).split('\n');
    EXPECT_EQ(lines.takeLast(), QString()) << "the report does not end with a line end";
    return lines;
}

// The path after "Restore log: " in the readable report's last line.
QString restore_log_of(const QStringList& lines) {
    const QString prefix = QStringLiteral("Restore log: ");
    EXPECT_TRUE(!lines.isEmpty() && lines.last().startsWith(prefix))
        << lines.join('\n').toStdString();
    return lines.isEmpty() ? QString() : lines.last().mid(prefix.size());
}

TEST(SorvaneScanRestore, PutsTheTreeBackAsItWasAndASecondRestoreChangesNothing) {
    SongTree t;
    const QString log = t.move_all();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(file_tree(t.root + "/Duplicates").size(), 3);

    const ScanRun run = run_scan({"--restore", log});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    // Every file is back with its content, the folders the move emptied are
    // there, and the review folders it made are gone.
    EXPECT_EQ(t.now(), t.before);
    EXPECT_FALSE(QFileInfo::exists(t.root + "/Duplicates"));
    EXPECT_FALSE(QFileInfo::exists(t.root + "/For Review"));

    // One line per file put back, from where the move had put it; then how
    // many were back already, and the restore's own log.
    const QStringList lines = report_lines(run);
    ASSERT_EQ(lines.size(), 6) << run.out.toStdString();
    const QRegularExpression restored(QStringLiteral("^Restored: (.+) \\(from (.+)\\)$"));
    QStringList originals;
    for (const QString& line : lines.mid(0, 3)) {
        const QRegularExpressionMatch m = restored.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        originals.append(m.captured(1));
        EXPECT_TRUE(m.captured(2).startsWith(native_join(native_join(t.root, "Duplicates"), "")))
            << line.toStdString();
    }
    EXPECT_EQ(sorted(originals), t.moved());
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "Already back: 0");
    const QString restore_log = restore_log_of(lines);
    EXPECT_TRUE(QFileInfo(restore_log).isFile()) << restore_log.toStdString();

    // The move's log and record stay, with the restore's log beside them.
    const QString record = move_record_path(log);
    EXPECT_EQ(t.logs(), sorted({QFileInfo(log).fileName(), QFileInfo(record).fileName(),
                                QFileInfo(restore_log).fileName()}));

    const ScanRun again = run_scan({"--restore", log});
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.exit_code, 0) << again.err.toStdString();
    const QStringList again_lines = report_lines(again);
    ASSERT_EQ(again_lines.size(), 2) << again.out.toStdString();
    EXPECT_EQ(again_lines[0], "Already back: 3");
    EXPECT_NE(restore_log_of(again_lines), restore_log);  // a log of its own
    EXPECT_EQ(t.now(), t.before);
}

TEST(SorvaneScanRestore, JsonReportIsOneObjectOfWhatWentBack) {
    SongTree t;
    const QString log = t.move_all();

    const ScanRun run = run_scan({"--json", "--restore", log});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QJsonObject report = parse_report(run.out);
    EXPECT_EQ(report.keys(),
              QStringList({"already_back", "error", "not_restored", "restore_log", "restored"}));
    ASSERT_TRUE(report["restored"].isArray());
    QStringList originals;
    for (const QJsonValue& file : report["restored"].toArray()) {
        EXPECT_EQ(file.toObject().keys(), QStringList({"from", "to"}));
        ASSERT_TRUE(file["from"].isString() && file["to"].isString());
        originals.append(file["to"].toString());
        EXPECT_FALSE(QFileInfo::exists(file["from"].toString()));
    }
    EXPECT_EQ(sorted(originals), t.moved());
    EXPECT_TRUE(report["not_restored"].isArray());
    EXPECT_TRUE(report["not_restored"].toArray().isEmpty());
    ASSERT_TRUE(report["already_back"].isDouble());
    EXPECT_EQ(report["already_back"].toInt(-1), 0);
    ASSERT_TRUE(report["restore_log"].isString());
    EXPECT_TRUE(QFileInfo(report["restore_log"].toString()).isFile());
    EXPECT_TRUE(report["error"].isNull());
    EXPECT_EQ(t.now(), t.before);

    const ScanRun second = run_scan({"--json", "--restore", log});
    EXPECT_EQ(second.exit_code, 0) << second.err.toStdString();
    const QJsonObject again = parse_report(second.out);
    EXPECT_TRUE(again["restored"].toArray().isEmpty());
    EXPECT_EQ(again["already_back"].toInt(-1), 3);
}

// Every way the move leaves its log to be named: as it printed it, by its
// record, by a log that is gone (it could not be written, or was deleted),
// and by a path from the current folder.
struct LogName {
    const char* what;
    std::function<QString(SongTree&, const QString& log)> name;  // the LOG to give
    bool from_scanned_folder = false;                            // run in the scanned folder
};

class SorvaneScanRestoreLog : public ::testing::TestWithParam<LogName> {};
void PrintTo(const LogName& c, std::ostream* os) { *os << c.what; }

TEST_P(SorvaneScanRestoreLog, PutsTheTreeBack) {
    const LogName c = GetParam();
    SongTree t;
    const QString log = t.move_all();
    const QString given = c.name(t, log);

    const ScanRun run = run_scan({"--restore", given}, c.from_scanned_folder ? t.root : QString());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_EQ(report_lines(run).filter(QRegularExpression("^Restored: ")).size(), 3)
        << run.out.toStdString();
    EXPECT_EQ(t.now(), t.before);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SorvaneScanRestoreLog,
    ::testing::Values(
        LogName{"the log as printed", [](SongTree&, const QString& log) { return log; }},
        LogName{"the record", [](SongTree&, const QString& log) { return move_record_path(log); }},
        LogName{"a log that is gone",
                [](SongTree&, const QString& log) {
                    EXPECT_TRUE(QFile::remove(log));
                    return log;
                }},
        LogName{"a relative path",
                [](SongTree&, const QString& log) { return QFileInfo(log).fileName(); }, true}));

// What can make a moved file stay where the move put it.
struct Refusal {
    const char* what;
    // Changes the tree after the move; `place` is where the move put the tune.
    std::function<void(SongTree&, const QString& place)> spoil;
    const char* reason;  // in the reason given
};

class SorvaneScanRestoreRefuses : public ::testing::TestWithParam<Refusal> {};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.what; }

TEST_P(SorvaneScanRestoreRefuses, AndNamesTheFileItLeft) {
    const Refusal c = GetParam();
    SongTree t;
    const QString log = t.move_all();
    const QString place = t.moved_tune();
    ASSERT_FALSE(place.isEmpty());
    c.spoil(t, place);
    const Tree spoiled = t.now();

    const ScanRun run = run_scan({"--restore", log});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 1) << run.err.toStdString();
    const QStringList left = report_lines(run).filter(QRegularExpression("^Left in place: "));
    ASSERT_EQ(left.size(), 1) << run.out.toStdString();
    EXPECT_TRUE(left[0].startsWith("Left in place: " + place + ": ")) << left[0].toStdString();
    EXPECT_TRUE(left[0].contains(QLatin1String(c.reason))) << left[0].toStdString();
    EXPECT_EQ(report_lines(run).filter(QRegularExpression("^Restored: ")).size(), 2);

    // The songs went back; the tune and whatever is at its original path are
    // as the test left them, and so is the folder that still holds the tune.
    Tree expected = t.before;
    for (const QString& entry : {QStringLiteral("Duplicates/"), QStringLiteral("Duplicates/Audio/"),
                                 QDir(t.root).relativeFilePath(QDir::fromNativeSeparators(place))})
        expected.insert(entry, spoiled.value(entry));
    const QString original = QStringLiteral("Trip/Day 2/tune.mp3");
    if (spoiled.contains(original))
        expected.insert(original, spoiled.value(original));
    else
        expected.remove(original);
    EXPECT_EQ(t.now(), expected);

    // Again, as JSON: the tune is still named, with its original path and
    // the reason; the songs are back already.
    const ScanRun again = run_scan({"--json", "--restore", log});
    EXPECT_EQ(again.exit_code, 1) << again.err.toStdString();
    const QJsonObject report = parse_report(again.out);
    EXPECT_TRUE(report["restored"].toArray().isEmpty());
    EXPECT_EQ(report["already_back"].toInt(-1), 2);
    const QJsonArray not_restored = report["not_restored"].toArray();
    ASSERT_EQ(not_restored.size(), 1);
    const QJsonObject file = not_restored[0].toObject();
    EXPECT_EQ(file.keys(), QStringList({"original", "path", "reason"}));
    EXPECT_EQ(file["path"].toString(), place);
    EXPECT_EQ(file["original"].toString(), native_join(t.root, QDir::toNativeSeparators(original)));
    EXPECT_TRUE(file["reason"].toString().contains(QLatin1String(c.reason)));
    EXPECT_TRUE(report["error"].isNull());
    EXPECT_EQ(t.now(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SorvaneScanRestoreRefuses,
                         ::testing::Values(Refusal{"changed at its recorded place",
                                                   [](SongTree&, const QString& place) {
                                                       QFile f(place);
                                                       ASSERT_TRUE(f.open(QIODevice::Append));
                                                       f.write("edited");
                                                   },
                                                   "changed since it was moved"},
                                           Refusal{"another file at its original path",
                                                   [](SongTree& tree, const QString&) {
                                                       tree.box.write_file(
                                                           "Music/Trip/Day 2/tune.mp3",
                                                           "a new tune");
                                                   },
                                                   "something else is at its original path"}));

// A record that cannot be used: nothing is touched and no restore log is
// written; the reason is the readable report's one line and goes to standard
// error, and the exit status is 1.
struct UnusableRecord {
    const char* what;
    std::function<void(const QString& record)> spoil;
};

class SorvaneScanRestoreUnusable : public ::testing::TestWithParam<UnusableRecord> {};
void PrintTo(const UnusableRecord& c, std::ostream* os) { *os << c.what; }

TEST_P(SorvaneScanRestoreUnusable, TouchesNothing) {
    const UnusableRecord c = GetParam();
    SongTree t;
    const QString log = t.move_all();
    c.spoil(move_record_path(log));
    const Tree after_move = t.now();
    const QStringList logs = t.logs();

    const ScanRun run = run_scan({"--restore", log});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 1);
    const QStringList lines = report_lines(run);
    ASSERT_EQ(lines.size(), 1) << run.out.toStdString();
    const QString prefix = QStringLiteral("Nothing was put back: ");
    ASSERT_TRUE(lines[0].startsWith(prefix)) << lines[0].toStdString();
    EXPECT_EQ(QString::fromUtf8(run.err), "sorvane-scan: " + lines[0].mid(prefix.size()) + '\n');

    const ScanRun json = run_scan({"--json", "--restore", log});
    EXPECT_EQ(json.exit_code, 1);
    const QJsonObject report = parse_report(json.out);
    EXPECT_EQ(report["error"].toString(), lines[0].mid(prefix.size()));
    EXPECT_TRUE(report["restore_log"].isNull());
    EXPECT_TRUE(report["restored"].toArray().isEmpty());
    EXPECT_TRUE(report["not_restored"].toArray().isEmpty());

    EXPECT_EQ(t.now(), after_move);
    EXPECT_EQ(t.logs(), logs);
}

INSTANTIATE_TEST_SUITE_P(Cases, SorvaneScanRestoreUnusable,
                         ::testing::Values(UnusableRecord{"no record beside the log",
                                                          [](const QString& record) {
                                                              ASSERT_TRUE(QFile::remove(record));
                                                          }},
                                           UnusableRecord{
                                               "not a record of moves", [](const QString& record) {
                                                   QFile f(record);
                                                   ASSERT_TRUE(f.open(QIODevice::WriteOnly |
                                                                      QIODevice::Truncate));
                                                   f.write("not a record\n");
                                               }}));

#ifndef Q_OS_WIN
// A write lease on one file of the test's own: while it is held, another
// process's open() of the file blocks, and the lease shows a pending break.
class Lease {
public:
    explicit Lease(const QString& path) {
        saved_sigio_ = ::signal(SIGIO, SIG_IGN);  // a break would end the test otherwise
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        if (fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, F_WRLCK) != 0) {
            why_not_ = std::strerror(errno);
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Lease() {
        release();
        ::signal(SIGIO, saved_sigio_);
    }
    bool held() const { return fd_ >= 0; }
    const char* why_not() const { return why_not_; }
    // Whether `process` came to open the file before it ended.
    bool wait_for_opener(QProcess& process) const {
        const QDeadlineTimer deadline(120000);
        while (!deadline.hasExpired()) {
            if (::fcntl(fd_, F_GETLEASE) != F_WRLCK) return true;
            if (process.waitForFinished(1)) return false;
        }
        return false;
    }
    void release() {
        if (fd_ < 0) return;
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    const char* why_not_ = "the file cannot be opened";
    sighandler_t saved_sigio_ = SIG_DFL;
};
#endif

// A restore cannot be stopped part-way: signals that come while it runs,
// the same one twice among them, neither end it nor stop it. It puts every
// file back, prints its report, and ends with the status of the first
// signal. The test holds the restore at the opening of its record, by a
// lease on it, while it sends the signals.
TEST(SorvaneScanRestore, SignalsLetTheRestoreFinishAndReport) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "needs POSIX signals and file leases, which Windows does not have";
#else
    SongTree t;
    const QString log = t.move_all();
    Lease lease(move_record_path(log));
    if (!lease.held()) GTEST_SKIP() << "cannot lease a file here: " << lease.why_not();

    QProcess process;
    process.start(QStringLiteral(SORVANE_SCAN_EXE), {"--restore", log});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(lease.wait_for_opener(process))
        << "the restore never opened its record: " << process.readAllStandardError().toStdString();
    for (const int signo : {SIGINT, SIGINT, SIGTERM}) {
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signo), 0);
        QThread::msleep(50);  // each one reaches the scanner before the record is let go
    }
    lease.release();
    ASSERT_TRUE(process.waitForFinished(120000));
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(process.exitCode(), 128 + SIGINT) << err.toStdString();
    EXPECT_EQ(QString::fromUtf8(out).split('\n').filter(QRegularExpression("^Restored: ")).size(),
              3)
        << out.toStdString();
    EXPECT_TRUE(out.contains("\nRestore log: ")) << out.toStdString();
    EXPECT_EQ(t.now(), t.before);
#endif
}

}  // namespace
}  // namespace sorvane::test
