#pragma once

// Fixtures for the front end's widget tests: a scripted engine that a Worker
// runs in place of run_cleaner, a probe that tells when the window has handled
// a worker's signals, and a snapshot of what the window allows.

#include "gui_test_v5.h"
#include "qt_printers.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace sorvane::test {

// A hang guard, not a speed check: long enough for a sanitizer build.
constexpr int WAIT_MS = 30000;

// Runs the interface thread's event loop until `done` holds; false when
// `timeout_ms` passes first, so a test fails instead of hanging.
[[nodiscard]] inline bool wait_until(const std::function<bool()>& done, int timeout_ms = WAIT_MS) {
    return QTest::qWaitFor(done, timeout_ms);
}

// An engine driven by the test from the interface thread. The scan it runs
// reports the events handed to `send`, then returns the result given to
// `finish`, throws the message given to `fail`, or, when `honour_stop` is set,
// returns an aborted result as soon as the worker is stopped.
class FakeEngine {
public:
    Worker::Engine engine() {
        return [this](const QString& folder, int level, ScanControl* control) {
            return run(folder, level, control);
        };
    }

    void send(const ProgressEvent& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    void finish(const ScanResult& result) {
        std::lock_guard lock(mutex_);
        result_ = result;
    }
    void fail(const std::string& message) {
        std::lock_guard lock(mutex_);
        error_ = message;
    }

    std::atomic<bool> honour_stop{true};
    std::atomic<bool> saw_stop{false};

    // What the last scan was started with.
    QString folder() const {
        std::lock_guard lock(mutex_);
        return folder_;
    }
    int level() const {
        std::lock_guard lock(mutex_);
        return level_;
    }

private:
    ScanResult run(const QString& folder, int level, ScanControl* control) {
        {
            std::lock_guard lock(mutex_);
            folder_ = folder;
            level_ = level;
        }
        for (;;) {
            std::deque<ProgressEvent> batch;
            std::optional<ScanResult> result;
            std::optional<std::string> error;
            {
                std::lock_guard lock(mutex_);
                batch.swap(events_);
                result.swap(result_);
                error.swap(error_);
            }
            for (const ProgressEvent& e : batch) control->report_progress(e);
            if (error) throw std::runtime_error(*error);
            if (result) return *result;
            if (honour_stop && !control->_is_running) {
                saw_stop = true;
                ScanResult aborted;
                aborted.aborted = control->_was_stopped;
                return aborted;
            }
            QThread::msleep(1);
        }
    }

    mutable std::mutex mutex_;
    std::deque<ProgressEvent> events_;
    std::optional<ScanResult> result_;
    std::optional<std::string> error_;
    QString folder_;
    int level_ = -1;
};

// Counts a worker's signals as the interface thread receives them. Connected
// after the front end's own handlers, so a count of n means the front end has
// handled the first n emissions.
class WorkerProbe : public QObject {
public:
    explicit WorkerProbe(Worker* worker) {
        connect(
            worker, &Worker::progress_update, this, [this] { ++progress; }, Qt::QueuedConnection);
        connect(
            worker, &Worker::finished, this, [this] { ++outcomes; }, Qt::QueuedConnection);
        connect(
            worker, &Worker::failed, this, [this] { ++outcomes; }, Qt::QueuedConnection);
    }
    int progress = 0;
    int outcomes = 0;
};

// What the window allows: the buttons' enabled states, the bar's visibility
// and the status line.
struct Controls {
    bool start, stop, clear, move_dup, move_review, move_all, secure_delete, bar_shown;
    QString status;
    friend bool operator==(const Controls&, const Controls&) = default;
};

inline void PrintTo(const Controls& c, std::ostream* os) {
    *os << "{start " << c.start << ", stop " << c.stop << ", clear " << c.clear << ", moves "
        << c.move_dup << c.move_review << c.move_all << ", secure " << c.secure_delete << ", bar "
        << c.bar_shown << ", status ";
    PrintTo(c.status, os);
    *os << '}';
}

inline Controls controls(const FrontEnd& fe) {
    return {fe.start_btn->isEnabled(),
            fe.stop_btn->isEnabled(),
            fe.clear_btn->isEnabled(),
            fe.move_dup_btn->isEnabled(),
            fe.move_review_btn->isEnabled(),
            fe.move_all_btn->isEnabled(),
            fe.secure_delete_btn->isEnabled(),
            fe.progress_bar->isVisible(),
            fe.status_label->text()};
}

// What the window allows in each situation, written out by hand: the
// independent check of the window's own state table (FrontEnd::WindowState,
// applied by apply_state), compared through the real widgets.
inline const Controls AFTER_START_UP{true, false, false, false, false, false, false, false, ""};
inline const Controls DURING_SCAN{false, true,  false, false,        false,
                                  false, false, true,  "Scanning..."};
inline const Controls STOPPING{
    false, false, true, false, false, false, false, true, "Stopping scan... Please wait."};
// Clear Results pressed while stopping: the bar stays until the outcome.
inline const Controls STOPPING_CLEARED{false, false, false, false, false, false, false, true, ""};
inline const Controls ABORTED{
    true, false, true, false, false, false, false, false, "Scan Aborted by User"};
inline const Controls EMPTY{
    true, false, true, false, false, false, false, false, "No files found to scan"};
inline const Controls COMPLETED{true, false, true, true, true, true, true, false, "Scan Completed"};
// After a Secure Delete that sent files: the result cannot be acted on again.
inline const Controls RECYCLED{
    true, false, true, false, false, false, false, false, "Files sent to Recycle Bin."};

// The five count labels, in window order.
struct Counts {
    QString scanning, duplicates, review, result_duplicates, result_review;
    friend bool operator==(const Counts&, const Counts&) = default;
};

inline void PrintTo(const Counts& c, std::ostream* os) {
    *os << '{';
    for (const QString* text :
         {&c.scanning, &c.duplicates, &c.review, &c.result_duplicates, &c.result_review}) {
        if (text != &c.scanning) *os << ", ";
        PrintTo(*text, os);
    }
    *os << '}';
}

inline Counts counts(const FrontEnd& fe) {
    return {fe.scanning_label->text(), fe.duplicates_label->text(), fe.review_label->text(),
            fe.result_duplicates->text(), fe.result_review->text()};
}

inline const Counts INITIAL_COUNTS{"Scanning: 0", "Analyzing Duplicates: 0", "Analyzing Review: 0",
                                   "Duplicates Found: 0", "Review Required: 0"};

inline void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// A completed result with the given numbers of files of each kind, the first
// `duplicates` images listed as duplicates and the next `review` as review
// candidates of the last image.
inline ScanResult completed_result(int images, int videos = 0, int audio = 0, int others = 0,
                                   int duplicates = 0, int review = 0) {
    ScanResult r;
    for (int i = 0; i < images; ++i) r.inventory.images << QStringLiteral("/f/img%1.jpg").arg(i);
    for (int i = 0; i < videos; ++i) r.inventory.videos << QStringLiteral("/f/vid%1.mp4").arg(i);
    for (int i = 0; i < audio; ++i) r.inventory.audio << QStringLiteral("/f/aud%1.mp3").arg(i);
    for (int i = 0; i < others; ++i) r.inventory.others << QStringLiteral("/f/doc%1.txt").arg(i);
    for (int i = 0; i < duplicates; ++i) r.duplicates << r.inventory.images.at(i);
    for (int i = 0; i < review; ++i)
        r.review << ReviewPair{r.inventory.images.at(duplicates + i), r.inventory.images.last()};
    r.dup_folder = QStringLiteral("/f/Duplicates");
    r.review_folder = QStringLiteral("/f/For Review");
    r.recoverable_size = QStringLiteral("1.0 MB");
    return r;
}

inline ScanResult empty_result() {
    ScanResult r;
    r.empty = true;
    return r;
}

inline ScanResult aborted_result() {
    ScanResult r;
    r.aborted = true;
    return r;
}

// A shown window on a scripted engine, driven through its buttons. The
// window scans only a folder that is there, so the scripted scans are of a
// real, empty one.
class FrontEndTest : public ::testing::Test {
protected:
    FrontEndTest() : fe(fake.engine()) {
        fe.window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(fe.window.get()));
    }
    // A scan left running ends at the stop that ~FrontEnd makes.
    ~FrontEndTest() override { fake.honour_stop = true; }

    // Types `folder` (the sandbox when none is given) into the field, presses
    // Start Scan and watches the new worker.
    void start(const QString& folder = QString()) {
        fe.folder_input->setText(folder.isEmpty() ? box.root() : folder);
        click(fe.start_btn);
        ASSERT_NE(fe.worker, nullptr);
        probe = std::make_unique<WorkerProbe>(fe.worker.get());
    }

    // Has the scan report `events` and waits until the window has shown them.
    void send(std::initializer_list<ProgressEvent> events) {
        const int expected = probe->progress + static_cast<int>(events.size());
        for (const ProgressEvent& e : events) fake.send(e);
        ASSERT_TRUE(wait_until([&] { return probe->progress == expected; }))
            << "progress events not delivered";
    }

    // Waits until the window has handled the scan's outcome.
    void wait_outcome() {
        ASSERT_TRUE(wait_until([&] { return probe->outcomes == 1; })) << "no outcome delivered";
    }

    void finish(const ScanResult& result) {
        fake.finish(result);
        wait_outcome();
    }

    // A whole scan that completes with `result`.
    void scan(const ScanResult& result) {
        start();
        finish(result);
    }

    Sandbox box;
    FakeEngine fake;
    FrontEnd fe;
    std::unique_ptr<WorkerProbe> probe;
};

}  // namespace sorvane::test
