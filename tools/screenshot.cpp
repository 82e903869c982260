// Saves a picture of the main window for a visual check; a development aid,
// not shipped.
//
//   screenshot OUTPUT.png [idle | scanning FOLDER | completed FOLDER |
//                          scan FOLDER | move FOLDER | FOLDER]
//
// "scanning" and "completed" run the window's own Start Scan on a scripted
// engine: a scan half-way through its analysis, or one that completed with a
// few duplicates and a review candidate, of FOLDER, which must exist (the
// window refuses to start a scan of one that does not). "scan" (or a folder
// alone) has the real engine scan FOLDER;
// "move" then presses Move All and answers Yes. On a display the picture is
// of the whole screen, so that it shows whether the window fits on it; on the
// offscreen platform it is of the window alone.

#include "gui_test_v5.h"
#include "stages.h"

#include <QtCore/qtestsupport_core.h>
#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>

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

// Clicks the button named `text` of the next modal box that opens.
void answer_next_box(const QString& text) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, text] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) return;
        for (auto* button : box->findChildren<QAbstractButton*>()) {
            if (button->text() == text) {
                poll->deleteLater();
                button->click();
                return;
            }
        }
    });
    poll->start(20);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Made first, ended last: see ScanningProcess.
    sorvane::ScanningProcess process;
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: screenshot OUTPUT.png [idle | scanning [FOLDER] | completed [FOLDER] "
                     "| scan FOLDER | move FOLDER | FOLDER]\n");
        return 2;
    }
    const QString mode = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("idle");
    const QString folder_arg = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    app.setWindowIcon(QIcon(sorvane::resource_path(QStringLiteral("QLX-Icon-v3.ico"))));
    QApplication::setStyle(QStringLiteral("Fusion"));

    const bool scripted = mode == "scanning" || mode == "completed";
    const bool named_mode = scripted || mode == "idle" || mode == "scan" || mode == "move";
    const QString folder = !named_mode ? mode : folder_arg;
    if (mode != "idle" && folder.isEmpty()) {
        std::fprintf(stderr, "screenshot: %s needs a FOLDER\n", argv[2]);
        return 2;
    }
    const bool complete = mode != "scanning";
    std::atomic<bool> reported{false};
    auto script = [&](const QString& scanned, int, ScanControl* control) {
        control->report_progress(ProgressEvent{9, 15, -1, -1});
        control->report_progress(ProgressEvent{8, 15, 2, 1});
        reported = true;
        if (complete) return sample_result(scanned);
        while (control->_is_running) QThread::msleep(5);
        ScanResult aborted;
        aborted.aborted = true;
        return aborted;
    };
    sorvane::FrontEnd front_end(scripted ? sorvane::Worker::Engine(script)
                                         : sorvane::Worker::Engine(sorvane::run_cleaner));
    front_end.window->show();

    if (mode != "idle") {
        front_end.folder_input->setText(folder);
        front_end.start_btn->click();
        const bool done = QTest::qWaitFor(
            [&] {
                return complete
                           ? front_end.start_btn->isEnabled()
                           : reported && front_end.scanning_label->text().startsWith("Analyzing");
            },
            60000);
        if (!done) return 1;
        if (mode == "move") {
            answer_next_box(QStringLiteral("Yes"));
            front_end.move_all_btn->click();
        }
    }
    // Let the window lay out and paint before it is grabbed.
    QTest::qWait(500);
    const QPixmap picture = QGuiApplication::platformName() == "offscreen"
                                ? front_end.window->grab()
                                : front_end.window->screen()->grabWindow(0);
    std::printf("window %dx%d at %d,%d, minimum %dx%d\n", front_end.window->width(),
                front_end.window->height(), front_end.window->x(), front_end.window->y(),
                front_end.window->minimumSizeHint().width(),
                front_end.window->minimumSizeHint().height());
    return process.ends_with(picture.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1);
}
