// The console's system calls on Windows: a console is given UTF-16 text, and
// the requests to stop are the console's control events.
#include "console_platform.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <csignal>

#include <io.h>
#include <windows.h>

namespace sorvane::cli::platform {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<StopHandler>::is_always_lock_free);

std::atomic<StopHandler> g_handler{nullptr};
// Whether a press has been handled in this process; never reset.
std::atomic<bool> g_handled{false};
std::atomic<bool> g_holding{false};

// Runs on a thread that the console starts for the event.
BOOL WINAPI on_console_ctrl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    // Before hold_stop_handlers() a second press falls through to the default
    // handler, which ends the process; after it, it is only recorded.
    if (g_handled.load() && !g_holding.load()) return FALSE;
    if (StopHandler handler = g_handler.load()) handler(SIGINT);
    g_handled.store(true);
    return TRUE;
}

}  // namespace

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

bool write_to_text_console(std::FILE* stream, const QByteArray& utf8) {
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

void install_stop_handlers(StopHandler handler) {
    g_handler.store(handler);
    SetConsoleCtrlHandler(on_console_ctrl, TRUE);
}

void hold_stop_handlers() { g_holding.store(true); }

void remove_stop_handlers() {
    SetConsoleCtrlHandler(on_console_ctrl, FALSE);
    g_holding.store(false);
    g_handler.store(nullptr);
}

}  // namespace sorvane::cli::platform
