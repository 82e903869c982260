/*
 * Keeps one redrawable status line on standard error and turns stop signals into a request to
 * stop. Progress events pass through a time limit before they reach the status line, while
 * diagnostic lines are split, escaped and written above it. Both paths end in StatusLine, whose
 * mutex keeps their output from mixing. Signals bypass all of that: the handler records them in
 * process-wide atomics and stops the registered control, so only one guard should be alive at a
 * time.
 */
#include "console.h"

#include "platform/console_platform.h"
#include "report.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace sorvane::cli {

namespace {

void write_stderr(const QByteArray& bytes) {
    write_text(stderr, bytes);
    // A redraw ends without a line break, so a buffered stream could hold it back; the flush makes
    // it appear at once.
    std::fflush(stderr);
}

constexpr std::chrono::milliseconds REDRAW_INTERVAL{100};

}  // namespace

void write_text(std::FILE* stream, const QByteArray& utf8) {
    if (platform::write_to_text_console(stream, utf8)) return;
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stream);
}

bool stderr_is_terminal() { return platform::stderr_is_terminal(); }

// ---------------------------------------------------------------------------
// StatusLine

void StatusLine::erase_locked() {
    // The caller must hold mutex_. Neither this nor draw_locked locks it, because std::mutex
    // cannot be locked twice by one thread.
    if (text_.isEmpty()) return;
    // The number of blanks is the text's size in bytes, which equals its width on screen as long
    // as the text is ASCII, as progress_text's is.
    write_stderr('\r' + QByteArray(text_.size(), ' ') + '\r');
    text_.clear();
}

void StatusLine::draw_locked() {
    if (!text_.isEmpty()) write_stderr('\r' + text_);
}

void StatusLine::show(const QString& text) {
    if (!enabled_) return;
    const std::lock_guard lock(mutex_);
    const QByteArray next = text.toUtf8();
    // Blank out what is left of a longer previous text.
    const qsizetype pad = std::max<qsizetype>(0, text_.size() - next.size());
    // Going from 40 bytes to 37 adds 3 spaces; a longer text adds none.
    write_stderr('\r' + next + QByteArray(pad, ' '));
    text_ = next;
}

void StatusLine::clear() {
    if (!enabled_) return;
    const std::lock_guard lock(mutex_);
    erase_locked();
}

void StatusLine::write_line(const QByteArray& line) {
    const std::lock_guard lock(mutex_);
    // Copied first because erase_locked clears text_, and draw_locked below needs it back. When
    // the line is disabled the text stays empty, so only `line` is written.
    const QByteArray shown = text_;
    erase_locked();
    write_stderr(line + '\n');
    text_ = shown;
    draw_locked();
}

// ---------------------------------------------------------------------------
// ConsoleControl

QString ConsoleControl::progress_text(const ProgressEvent& event) {
    if (event.duplicates == -1)
        return QStringLiteral("Reading: %1/%2").arg(event.scanned).arg(event.total);
    return QStringLiteral("Analyzing: %1/%2  Duplicates: %3  Review: %4")
        .arg(event.scanned)
        .arg(event.total)
        .arg(event.duplicates)
        .arg(event.review);
}

void ConsoleControl::report_progress(const ProgressEvent& event) {
    if (!line_.enabled()) return;
    const bool reading = event.duplicates == -1;
    const auto now = std::chrono::steady_clock::now();
    // A total of 0 counts as a last event too. last_was_reading_ starts false, so the first
    // reading event is drawn at once.
    const bool must_draw = reading != last_was_reading_ || event.scanned >= event.total;
    if (!must_draw && now < next_draw_) return;
    // A forced draw also restarts the interval. After a draw at 0 ms, ordinary events at 30 and 90
    // ms are dropped and one at 100 ms is drawn.
    next_draw_ = now + REDRAW_INTERVAL;
    last_was_reading_ = reading;
    line_.show(progress_text(event));
}

// ---------------------------------------------------------------------------
// DiagnosticsToStderr

void DiagnosticsToStderr::diagnostic(const QString& line) {
    for (QString part : line.split(QLatin1Char('\n'))) {
        // Done before visible(), which would otherwise show the carriage return as an escape.
        if (part.endsWith(QLatin1Char('\r'))) part.chop(1);
        line_.write_line(visible(part).toUtf8());
    }
}

// ---------------------------------------------------------------------------
// InterruptGuard

namespace {

// An atomic built on a lock could deadlock if the signal interrupted the thread holding that lock,
// so the build fails instead.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<ScanControl*>::is_always_lock_free);

std::atomic<ScanControl*> g_control{nullptr};
std::atomic<bool> g_interrupted{false};
std::atomic<int> g_signal{0};

// Runs in signal context (POSIX) or on a thread of its own (Windows): only
// lock-free atomic loads and stores.
void on_interrupt(int signo) {
    int none = 0;
    // Succeeds only while the value is 0, so SIGINT followed by SIGTERM leaves SIGINT.
    g_signal.compare_exchange_strong(none, signo);
    // Set after the number, so whoever sees the flag also finds a signal number.
    g_interrupted.store(true);
    if (ScanControl* control = g_control.load()) control->stop();
}

}  // namespace

InterruptGuard::InterruptGuard(ScanControl& control) {
    // Stored before the handlers go in; otherwise an early signal would set the flag without
    // stopping the scan.
    g_control.store(&control);
    // During the scan a second request ends the process.
    platform::install_stop_handlers(on_interrupt);
}

InterruptGuard::InterruptGuard() { platform::install_stop_handlers(on_interrupt); }

InterruptGuard::~InterruptGuard() {
    // The handlers go first, then the pointer they read. The control must outlive the guard.
    platform::remove_stop_handlers();
    g_control.store(nullptr);
}

void InterruptGuard::hold_for_action() { platform::hold_stop_handlers(); }

bool InterruptGuard::interrupted() { return g_interrupted.load(); }

const std::atomic<bool>* InterruptGuard::stop_flag() { return &g_interrupted; }

int InterruptGuard::signal_number() { return g_signal.load(); }

}  // namespace sorvane::cli
