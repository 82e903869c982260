#include "console.h"

#include "report.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sorvane::cli {

namespace {

#ifdef Q_OS_WIN
// Writes `utf8` to the console behind `stream`; false when there is none.
bool write_console(std::FILE* stream, const QByteArray& utf8) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
    std::fflush(stream);  // what the C library holds comes first
    const QString text = QString::fromUtf8(utf8);
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    qsizetype left = text.size();
    constexpr qsizetype CHUNK = 8192;  // older consoles take at most 64 KiB a call
    while (left > 0) {
        qsizetype count = std::min(left, CHUNK);
        // A surrogate pair is never split between two calls.
        if (count < left && QChar::isHighSurrogate(wide[count - 1])) --count;
        DWORD written = 0;
        if (!WriteConsoleW(handle, wide, static_cast<DWORD>(count), &written, nullptr) ||
            written == 0)
            break;  // nothing more can be shown
        wide += written;
        left -= written;
    }
    return true;
}
#endif

void write_stderr(const QByteArray& bytes) {
    write_text(stderr, bytes);
    std::fflush(stderr);
}

constexpr std::chrono::milliseconds REDRAW_INTERVAL{100};

}  // namespace

void write_text(std::FILE* stream, const QByteArray& utf8) {
#ifdef Q_OS_WIN
    if (write_console(stream, utf8)) return;
#endif
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stream);
}

bool stderr_is_terminal() {
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

// ---------------------------------------------------------------------------
// StatusLine

void StatusLine::erase_locked() {
    if (text_.isEmpty()) return;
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
    const bool must_draw = reading != last_was_reading_ || event.scanned >= event.total;
    if (!must_draw && now < next_draw_) return;
    next_draw_ = now + REDRAW_INTERVAL;
    last_was_reading_ = reading;
    line_.show(progress_text(event));
}

// ---------------------------------------------------------------------------
// DiagnosticsToStderr

void DiagnosticsToStderr::diagnostic(const QString& line) {
    for (QString part : line.split(QLatin1Char('\n'))) {
        if (part.endsWith(QLatin1Char('\r'))) part.chop(1);
        line_.write_line(visible(part).toUtf8());
    }
}

// ---------------------------------------------------------------------------
// InterruptGuard

namespace {

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<ScanControl*>::is_always_lock_free);

std::atomic<ScanControl*> g_control{nullptr};
std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_holding{false};
std::atomic<int> g_signal{0};

// Runs in signal context (POSIX) or on a thread of its own (Windows): only
// lock-free atomic loads and stores.
void on_interrupt(int signo) {
    int none = 0;
    g_signal.compare_exchange_strong(none, signo);
    g_interrupted.store(true);
    if (ScanControl* control = g_control.load()) control->stop();
}

#ifdef Q_OS_WIN
BOOL WINAPI on_console_ctrl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    // During the scan a second press falls through to the default handler,
    // which ends the process; during the action it is only recorded.
    if (g_interrupted.load() && !g_holding.load()) return FALSE;
    on_interrupt(SIGINT);
    return TRUE;
}
#else
constexpr std::array<int, 3> HANDLED_SIGNALS = {SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, 3> g_previous_actions{};
std::array<bool, 3> g_installed{};

void on_signal(int signo) { on_interrupt(signo); }

// Installs the handler for every handled signal not ignored from the start.
// `flags` decide whether a repeated signal has its default effect.
void install_handlers(int flags, bool first_time) {
    for (std::size_t i = 0; i < HANDLED_SIGNALS.size(); ++i) {
        const int signo = HANDLED_SIGNALS[i];
        if (first_time) {
            struct sigaction previous {};
            sigaction(signo, nullptr, &previous);
            // A shell that started us with the signal ignored (a background
            // job, nohup) keeps it so.
            if (previous.sa_handler == SIG_IGN) continue;
        } else if (!g_installed[i]) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = flags;
        struct sigaction previous {};
        if (sigaction(signo, &action, &previous) != 0) continue;
        if (first_time) {
            g_previous_actions[i] = previous;
            g_installed[i] = true;
        }
    }
}
#endif

}  // namespace

InterruptGuard::InterruptGuard(ScanControl& control) {
    g_control.store(&control);
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_ctrl, TRUE);
#else
    // SA_RESETHAND: during the scan a second signal has its default effect
    // and ends the process.
    install_handlers(SA_RESTART | SA_RESETHAND, true);
#endif
}

InterruptGuard::~InterruptGuard() {
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_ctrl, FALSE);
#else
    for (std::size_t i = 0; i < HANDLED_SIGNALS.size(); ++i) {
        if (g_installed[i]) sigaction(HANDLED_SIGNALS[i], &g_previous_actions[i], nullptr);
        g_installed[i] = false;
    }
#endif
    g_holding.store(false);
    g_control.store(nullptr);
}

void InterruptGuard::hold_for_action() {
    g_holding.store(true);
#ifndef Q_OS_WIN
    install_handlers(SA_RESTART, false);
#endif
}

bool InterruptGuard::interrupted() { return g_interrupted.load(); }

const std::atomic<bool>* InterruptGuard::stop_flag() { return &g_interrupted; }

int InterruptGuard::signal_number() { return g_signal.load(); }

}  // namespace sorvane::cli
