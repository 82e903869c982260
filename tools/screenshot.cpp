// Saves a picture of the main window for a visual check; a development aid,
// not shipped.
//
//   screenshot OUTPUT.png [idle|scanning|completed|FOLDER]
//
// "scanning" and "completed" run the window's own Start Scan on a scripted
// engine: a scan half-way through its analysis, or one that completed with a
// few duplicates and a review candidate. Any other argument is a folder that
// the real engine scans before the picture is taken.

#include "gui_test_v5.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

using sorvane::ProgressEvent;
using sorvane::ScanControl;
using sorvane::ScanResult;

ScanResult sample_result(const QString& folder) {
    ScanResult r;
    auto path = [&](const QString& name) { return sorvane::join_path(folder, name); };
    for (int i = 1; i <= 12; ++i) r.inventory.images << path(QStringLiteral("IMG_%1.jpg").arg(i));
    r.inventory.audio << path(QStringLiteral("song.mp3")) << path(QStringLiteral("song copy.mp3"));
    r.inventory.others << path(QStringLiteral("notes.txt"));
    r.duplicates << r.inventory.images.at(1) << r.inventory.images.at(2) << r.inventory.audio.at(1);
    r.review << sorvane::ReviewPair{r.inventory.images.at(5), r.inventory.images.at(4)};
    r.skipped_log = path(QStringLiteral("skipped_files_log_20260101_120000.txt"));
    r.recoverable_size = QStringLiteral("4.2 MB");
    return r;
}

bool wait_until(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshot OUTPUT.png [idle|scanning|completed|FOLDER]\n");
        return 2;
    }
    const char* mode = argc > 2 ? argv[2] : "idle";
    app.setWindowIcon(QIcon(sorvane::resource_path(QStringLiteral("QLX-Icon-v3.ico"))));
    QApplication::setStyle(QStringLiteral("Fusion"));

    const bool scripted = std::strcmp(mode, "scanning") == 0 || std::strcmp(mode, "completed") == 0;
    const bool complete = std::strcmp(mode, "scanning") != 0;
    std::atomic<bool> reported{false};
    auto script = [&](const QString& folder, int, ScanControl* control) {
        control->report_progress(ProgressEvent{9, 15, -1, -1});
        control->report_progress(ProgressEvent{8, 15, 2, 1});
        reported = true;
        if (complete) return sample_result(folder);
        while (control->_is_running) QThread::msleep(5);
        ScanResult aborted;
        aborted.aborted = true;
        return aborted;
    };
    sorvane::FrontEnd front_end(scripted ? sorvane::Worker::Engine(script)
                                         : sorvane::Worker::Engine(sorvane::run_cleaner));
    front_end.window->show();

    if (std::strcmp(mode, "idle") != 0) {
        front_end.folder_input->setText(scripted ? QStringLiteral("/home/ana/Pictures")
                                                 : QString::fromLocal8Bit(mode));
        front_end.start_btn->click();
        const bool done = wait_until([&] {
            return complete ? front_end.start_btn->isEnabled()
                            : reported && front_end.scanning_label->text().startsWith("Analyzing");
        });
        if (!done) return 1;
    }
    // Let the window lay out and paint before it is grabbed.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return front_end.window->grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
