// The engine's diagnostic lines on standard output, where every caller that
// gives no sink of its own has them: the scan's stages and the recycle-bin
// hand-off each write whole lines, UTF-8, one line ending each, in order.
#include "file_helpers.h"
#include "stages.h"
#include "test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace sorvane {
namespace {

using test::read_all;
using test::Sandbox;

// While alive, the process's standard output (file descriptor 1) goes into
// the file `path`.
class StandardOutputToFile {
public:
    explicit StandardOutputToFile(const QString& path) {
        std::fflush(stdout);
        const QByteArray native = QFile::encodeName(path);
#ifdef Q_OS_WIN
        const int fd = _open(native.constData(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
        saved_ = _dup(1);
        if (fd >= 0) {
            _dup2(fd, 1);
            _close(fd);
        }
#else
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        saved_ = ::dup(1);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::close(fd);
        }
#endif
        opened_ = fd >= 0 && saved_ >= 0;
    }
    ~StandardOutputToFile() {
        std::fflush(stdout);
        if (saved_ < 0) return;
#ifdef Q_OS_WIN
        _dup2(saved_, 1);
        _close(saved_);
#else
        ::dup2(saved_, 1);
        ::close(saved_);
#endif
    }
    StandardOutputToFile(const StandardOutputToFile&) = delete;
    StandardOutputToFile& operator=(const StandardOutputToFile&) = delete;

    bool opened() const { return opened_; }

private:
    int saved_ = -1;
    bool opened_ = false;
};

// A control that only follows: its diagnostic lines take the default.
class QuietControl : public ScanControl {
public:
    void report_progress(const ProgressEvent& /*event*/) override {}
};

TEST(Diagnostics, DefaultSinkWritesTheExactLinesToStandardOutput) {
    const test::TemporaryTrash trash;
    Sandbox box;
    box.write_file("song.mp3", "tune");
    const QString missing = box.path(QString::fromUtf8("Ünï 写真.jpg"));
    Sandbox capture;
    const QString out_path = capture.path("stdout.bin");

    std::vector<DeletionFailure> failures;
    {
        const StandardOutputToFile redirect(out_path);
        ASSERT_TRUE(redirect.opened());
        run_cleaner(box.root(), 2, nullptr);  // no control: standard output
        QuietControl control;
        build_cache({}, &control);  // a control without a sink of its own
        failures = stage_for_deletion({missing}, box.root());
        standard_output_sink().diagnostic(QStringLiteral("last\tline"));
    }

    ASSERT_EQ(failures.size(), 1u);
    const QByteArray expected =
        "\nBuilding cache (threaded)...\n\nCache complete.\n"
        "\n[DEBUG] Total groups created: 1\n[DEBUG] Largest group size: 1\n"
        "[DEBUG] Processing group media_0 with 1 files\n[DEBUG] Recoverable Size: 0 Bytes\n"
        "\nBuilding cache (threaded)...\n\nCache complete.\n" +
        QStringLiteral("Error deleting %1: %2\n").arg(missing, failures[0].reason).toUtf8() +
        "last\tline\n";
    EXPECT_EQ(read_all(out_path), expected);
}

}  // namespace
}  // namespace sorvane
