// Ctrl-C and the progress line: both need POSIX (signals, FIFOs, ptys).
#include <QtGlobal>
#ifndef Q_OS_WIN

#include "scan_process.h"
#include "test_support.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

constexpr int kTimeoutMs = 120000;

// Opens `fifo` for writing once a reader holds it open; -1 when `process`
// ends first or time runs out.
int open_when_read(const QString& fifo, QProcess& process) {
    const QDeadlineTimer deadline(kTimeoutMs);
    const QByteArray name = QFile::encodeName(fifo);
    while (!deadline.hasExpired()) {
        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) return fd;
        if (errno != ENXIO) return -1;  // ENXIO: nobody reads it yet
        if (process.waitForFinished(10)) return -1;
    }
    return -1;
}

// The scan is held in its reading stage by a FIFO named like an audio file:
// reading it blocks until the test writes to it. Ctrl-C then arrives while
// the scan runs, for certain. The scan winds down as after Stop Scan: the
// result is printed (the early aborted shape, or the empty one if the stop
// was noticed before any file had its fingerprint), no skipped-files log is
// written, and the exit status is 130.
TEST(SorvaneScanInterrupt, CtrlCStopsTheScanPrintsTheResultAndExits130) {
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "json" : "readable");
        Sandbox box;
        box.write_file("clip.mp4", QByteArray(4000, 'v'));
        box.write_file("notes.txt", "notes");
        const QString fifo = box.path("held.mp3");
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

        QProcess process;
        QStringList arguments{box.root()};
        if (json) arguments.prepend(QStringLiteral("--json"));
        process.start(QStringLiteral(SORVANE_SCAN_EXE), arguments);
        ASSERT_TRUE(process.waitForStarted(kTimeoutMs));

        const int fd = open_when_read(fifo, process);
        if (fd < 0) {
            process.kill();
            process.waitForFinished(kTimeoutMs);
            FAIL() << "the scan never read the FIFO:\n"
                   << process.readAllStandardOutput().toStdString();
        }
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
        // Let the read finish; the stop is noticed when the file's task ends.
        EXPECT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);

        ASSERT_TRUE(process.waitForFinished(kTimeoutMs));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 130);
        const QByteArray out = process.readAllStandardOutput();
        if (json) {
            const QJsonObject report = parse_report(out);
            EXPECT_NE(report["aborted"].toBool(), report["empty"].toBool()) << out.toStdString();
            EXPECT_TRUE(report["duplicates"].toArray().isEmpty());
            EXPECT_TRUE(report["skipped_log"].isNull());
        } else {
            EXPECT_TRUE(out == "Scan Aborted by User\n" || out == "No files found to scan\n")
                << out.toStdString();
        }
        EXPECT_TRUE(skipped_logs_in(box.root()).isEmpty());
    }
}

// With standard error on a terminal the scan draws its progress on one line,
// redrawn with '\r' and erased before the report; standard output still holds
// only the report.
TEST(SorvaneScanProgress, ProgressLineOnlyOnATerminal) {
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
}

}  // namespace
}  // namespace sorvane::test

#endif  // Q_OS_WIN
