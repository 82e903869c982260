// Ctrl-C and the progress line: both need POSIX (signals, file leases, ptys);
// on Windows they are listed and skipped.
#include "report.h"
#include "scan_process.h"
#include "test_support.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QThread>
#include <QtGlobal>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

#ifndef Q_OS_WIN
constexpr int kTimeoutMs = 120000;

// A write lease on a file of the test's own: while it is held, another
// process's open() of the file blocks, and the lease shows a pending break, so
// the test knows the moment the scanner waits on the file.
class HeldFile {
public:
    explicit HeldFile(const QString& path) {
        saved_sigio_ = ::signal(SIGIO, SIG_IGN);  // a lease break must not end the test
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd_ >= 0 && ::write(fd_, "song", 4) == 4)
            leased_ = ::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
    }
    ~HeldFile() {
        release();
        if (fd_ >= 0) ::close(fd_);
        ::signal(SIGIO, saved_sigio_);
    }
    bool leased() const { return leased_; }
    // True once another process waits to open the file; false when `process`
    // ends first or time runs out.
    bool wait_for_opener(QProcess& process) const {
        const QDeadlineTimer deadline(kTimeoutMs);
        while (!deadline.hasExpired()) {
            if (::fcntl(fd_, F_GETLEASE) != F_WRLCK) return true;
            if (process.waitForFinished(10)) return false;
        }
        return false;
    }
    void release() {
        if (leased_) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        leased_ = false;
    }

private:
    int fd_ = -1;
    bool leased_ = false;
    sighandler_t saved_sigio_ = SIG_DFL;
};
#endif  // Q_OS_WIN

// The scan is held in its reading stage by an audio file under a lease:
// opening it blocks until the test lets go. Ctrl-C then arrives while the
// scan runs, for certain. The scan winds down as after Stop Scan: the
// result is printed (the early aborted shape, or the empty one if the stop
// was noticed before any file had its fingerprint), no skipped-files log is
// written, and the exit status is 130.
TEST(SorvaneScanInterrupt, CtrlCStopsTheScanPrintsTheResultAndExits130) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "needs POSIX signals and file leases, which Windows does not have";
#else
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "json" : "readable");
        Sandbox box;
        box.write_file("clip.mp4", QByteArray(4000, 'v'));
        box.write_file("notes.txt", "notes");
        HeldFile held(box.path("held.mp3"));
        if (!held.leased()) GTEST_SKIP() << "this file system gives no file leases";

        QProcess process;
        QStringList arguments{box.root()};
        if (json) arguments.prepend(QStringLiteral("--json"));
        process.start(QStringLiteral(SORVANE_SCAN_EXE), arguments);
        ASSERT_TRUE(process.waitForStarted(kTimeoutMs));

        if (!held.wait_for_opener(process)) {
            process.kill();
            process.waitForFinished(kTimeoutMs);
            FAIL() << "the scan never opened the held file:\n"
                   << process.readAllStandardOutput().toStdString();
        }
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
        // Let the read finish; the stop is noticed when the file's task ends.
        held.release();

        ASSERT_TRUE(process.waitForFinished(kTimeoutMs));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 130);
        const QByteArray out = process.readAllStandardOutput();
        if (json) {
            const QJsonObject report = parse_report(out);
            EXPECT_NE(report["aborted"].toBool(), report["empty"].toBool()) << out.toStdString();
            EXPECT_TRUE(report["stopped"].toBool()) << out.toStdString();
            EXPECT_TRUE(report["duplicates"].toArray().isEmpty());
            EXPECT_TRUE(report["skipped_log"].isNull());
        } else {
            const QByteArray stopped = QByteArray("\n") + cli::STOPPED_LINE + "\n";
            EXPECT_TRUE(out == "Scan Aborted by User\n" + stopped ||
                        out == "No files found to scan\n" + stopped)
                << out.toStdString();
        }
        EXPECT_TRUE(skipped_logs_in(box.root()).isEmpty());
    }
#endif
}

// With standard error on a terminal the scan draws its progress on one line,
// redrawn with '\r' and erased before the report; standard output still holds
// only the report.
TEST(SorvaneScanProgress, ProgressLineOnlyOnATerminal) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "draws on a POSIX pseudo-terminal, which Windows does not have";
#else
    Sandbox box;
    for (int i = 0; i < 5; ++i)
        box.write_file(QStringLiteral("song%1.mp3").arg(i), QByteArray(1000 + i, 'a'));

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString terminal = QString::fromLocal8Bit(::ptsname(master));

    QProcess process;
    process.setStandardErrorFile(terminal);
    process.start(QStringLiteral(SORVANE_SCAN_EXE), {QStringLiteral("--json"), box.root()});
    ASSERT_TRUE(process.waitForFinished(kTimeoutMs));
    EXPECT_EQ(process.exitCode(), 0);
    const QJsonObject report = parse_report(process.readAllStandardOutput());
    EXPECT_EQ(report["inventory"].toObject()["audio"].toArray().size(), 5);

    // The child has closed the terminal: read what it drew.
    QByteArray drawn;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (long n; (n = ::read(master, buffer, sizeof buffer)) > 0;) drawn.append(buffer, n);
    ::close(master);
    EXPECT_TRUE(drawn.contains("\rReading: 5/5")) << drawn.toStdString();
    EXPECT_TRUE(drawn.endsWith('\r')) << drawn.toStdString();  // erased before the report

    // Without a terminal: no progress.
    const ScanRun plain = run_scan({QStringLiteral("--json"), box.root()});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_FALSE(plain.err.contains("Reading:")) << plain.err.toStdString();
#endif
}

}  // namespace
}  // namespace sorvane::test
