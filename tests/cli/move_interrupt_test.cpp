// A signal while sorvane-scan moves files to another volume: the move stops
// after the file in progress, the log lists every file that left its place,
// the report is printed and the exit status is 128 + the signal's number.
// POSIX only: signals, file leases and mount namespaces; on Windows the case
// of Ctrl-C, the one request to stop that it has, is listed and skipped.
#include "file_helpers.h"
#include "mounts.h"
#include "photo_tool_v16.h"
#include "scan_process.h"
#include "test_support.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <QtGlobal>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <vector>

namespace sorvane::test {
namespace {

#ifndef Q_OS_WIN
constexpr int kTimeoutMs = 120000;
constexpr int kPairs = 100;

// Write leases on files of the test's own: while one is held, another
// process's open() of that file blocks, and the lease shows a pending break,
// so the test knows which file the scanner waits on.
class HeldFiles {
public:
    HeldFiles() { saved_sigio_ = ::signal(SIGIO, SIG_IGN); }
    ~HeldFiles() {
        release();
        ::signal(SIGIO, saved_sigio_);
    }
    // Leases `path` if no process has it open (it may be gone already).
    void hold(const QString& path) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return;
        if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
            held_[path] = fd;
        } else {
            ::close(fd);
        }
    }
    bool any() const { return !held_.empty(); }
    // The held file that another process waits to open, once there is one;
    // empty when `process` ends first or time runs out.
    QString wait_for_opener(QProcess& process) const {
        const QDeadlineTimer deadline(kTimeoutMs);
        while (!deadline.hasExpired()) {
            for (const auto& [path, fd] : held_)
                if (::fcntl(fd, F_GETLEASE) != F_WRLCK) return path;
            if (process.waitForFinished(1)) return {};
        }
        return {};
    }
    void release() {
        for (const auto& [path, fd] : held_) {
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
            ::close(fd);
        }
        held_.clear();
    }

private:
    std::map<QString, int> held_;
    sighandler_t saved_sigio_ = SIG_DFL;
};

void set_mtime(const QString& path, int year) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime(QDate(year, 1, 1), QTime(12, 0)),
                              QFileDevice::FileModificationTime));
}

// 64 KiB that no other song shares.
QByteArray song(int i) {
    return (QByteArray("song ") + QByteArray::number(i) + ';').repeated(16 * 1024).left(64 * 1024);
}
#endif  // Q_OS_WIN

struct SignalCase {
    const char* what;
    std::vector<int> signals;  // sent in this order; the first one decides the exit status
    bool json;
};

class SorvaneScanMoveInterrupt : public ::testing::TestWithParam<SignalCase> {};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.what; }

TEST_P(SorvaneScanMoveInterrupt, StopsAfterTheFileInProgressAndKeepsTheRecord) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "needs POSIX signals, file leases and mount namespaces, which Windows "
                    "does not have";
#else
    const SignalCase c = GetParam();
    // The test holds the files once the move has begun; on a machine so busy
    // that the move ends before that, it tries again.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        Sandbox box;
        const QString root = box.make_dir("scan");
        const QString duplicates = box.make_dir("scan/Duplicates");
        const auto mount = Mount::small_tmpfs(duplicates, "64m");
        if (!mount) GTEST_SKIP() << "cannot mount a tmpfs here: " << why_no_mount();
        // A partial copy that a killed move left: the next move removes it.
        box.write_file("scan/Duplicates/Audio/.sorvane-move-00000000deadbeef.part", "half");
        QStringList copies;
        for (int i = 0; i < kPairs; ++i) {
            set_mtime(box.write_file(QStringLiteral("scan/Keep/song%1.mp3").arg(i), song(i)), 2020);
            copies.append(box.write_file(QStringLiteral("scan/Copy/copy%1.mp3").arg(i), song(i)));
            set_mtime(copies.back(), 2024);
        }
        const QStringList before = file_tree(root);

        QProcess process;
        QStringList arguments{"--move", "duplicates", root};
        if (c.json) arguments.prepend("--json");
        process.start(QStringLiteral(SORVANE_SCAN_EXE), arguments);
        ASSERT_TRUE(process.waitForStarted(kTimeoutMs));

        // The move has begun once its kind folder holds a song.
        HeldFiles held;
        const QDeadlineTimer deadline(kTimeoutMs);
        while (QDir(duplicates + "/Audio").entryList({"*.mp3"}, QDir::Files).isEmpty() &&
               !deadline.hasExpired() && !process.waitForFinished(1)) {
        }
        for (const QString& copy : copies) held.hold(copy);
        const QString in_progress = held.any() ? held.wait_for_opener(process) : QString();
        if (in_progress.isEmpty()) {
            held.release();
            process.waitForFinished(kTimeoutMs);
            continue;  // the move ended before the test held a file
        }
        for (const int signo : c.signals) {
            ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signo), 0);
            QThread::msleep(50);  // each one reaches the scanner before the file is let go
        }
        held.release();
        ASSERT_TRUE(process.waitForFinished(kTimeoutMs));
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();

        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(process.exitCode(), 128 + c.signals.front()) << err.toStdString();

        // What left its place: the file in progress went whole, no later one.
        const QString audio = duplicates + "/Audio";
        QStringList moved;
        for (const QString& copy : copies)
            if (!QFileInfo::exists(copy)) moved.append(copy);
        EXPECT_TRUE(moved.contains(in_progress));
        EXPECT_LT(moved.size(), kPairs);
        QStringList arrived = QDir(audio).entryList(QDir::Files | QDir::Hidden);
        arrived.sort();
        QStringList expected_arrived;
        for (const QString& path : moved) expected_arrived.append(QFileInfo(path).fileName());
        expected_arrived.sort();
        EXPECT_EQ(arrived, expected_arrived);  // no partial copy, old or new
        for (const QString& path : moved)
            EXPECT_EQ(read_all(audio + "/" + QFileInfo(path).fileName()),
                      song(QFileInfo(path).baseName().mid(4).toInt()));

        // The log lists exactly those files, and the report says so.
        const QStringList logs = QDir(root).entryList({"log_*.txt"}, QDir::Files);
        ASSERT_EQ(logs.size(), 1);
        QStringList logged;
        for (const QString& line : QString::fromUtf8(read_all(root + "/" + logs[0])).split('\n'))
            if (line.startsWith("- ")) logged.append(line.mid(2));
        QStringList moved_engine_paths;
        for (const QString& path : moved)
            moved_engine_paths.append(native_join(root, "Copy/" + QFileInfo(path).fileName()));
        EXPECT_EQ(QSet<QString>(logged.cbegin(), logged.cend()),
                  QSet<QString>(moved_engine_paths.cbegin(), moved_engine_paths.cend()));
        const QString status =
            QStringLiteral("%1 files moved before the move was stopped.").arg(moved.size());
        if (c.json) {
            const QJsonObject action = parse_report(out)["action"].toObject();
            EXPECT_EQ(action["status"].toString(), status);
            EXPECT_TRUE(action["stopped"].toBool());
            const QStringList reported = texts(action["moved_files"]);
            EXPECT_EQ(QSet<QString>(reported.cbegin(), reported.cend()),
                      QSet<QString>(logged.cbegin(), logged.cend()));
            EXPECT_EQ(action["log_path"].toString(), native_join(root, logs[0]));
        } else {
            EXPECT_TRUE(out.contains("\n" + status.toUtf8() + "\n")) << out.toStdString();
            EXPECT_TRUE(out.endsWith(native_join(root, logs[0]).toUtf8() + "\n"))
                << out.toStdString();
        }

        // Nothing else changed: every kept song and every copy not moved is
        // where it was.
        QStringList expected_tree = before;
        for (const QString& path : moved)
            expected_tree.removeAll("Copy/" + QFileInfo(path).fileName());
        for (const QString& name : expected_arrived)
            expected_tree.append("Duplicates/Audio/" + name);
        expected_tree.removeAll("Duplicates/Audio/.sorvane-move-00000000deadbeef.part");
        expected_tree.append(logs[0]);
        // The record of moves holds every file that moved before the stop.
        const QString record = QFileInfo(move_record_path(native_join(root, logs[0]))).fileName();
        expected_tree.append(record);
        expected_tree.sort();
        EXPECT_EQ(read_all(root + "/" + record).count('\n'), moved.size() + 1);
        EXPECT_EQ(file_tree(root), expected_tree);
        return;
    }
    FAIL() << "the move ended each time before the test could hold a file";
#endif
}

// Windows' console asks a program to stop by Ctrl-C alone (Ctrl-Break is
// taken alike): the other signals are POSIX's.
std::vector<SignalCase> signal_cases() {
    std::vector<SignalCase> cases = {{"Ctrl-C twice", {SIGINT, SIGINT}, false}};
#ifndef Q_OS_WIN
    cases.push_back({"SIGTERM", {SIGTERM}, true});
    cases.push_back({"SIGHUP", {SIGHUP}, true});
    cases.push_back({"all three", {SIGTERM, SIGINT, SIGHUP}, false});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, SorvaneScanMoveInterrupt, ::testing::ValuesIn(signal_cases()));

}  // namespace
}  // namespace sorvane::test
