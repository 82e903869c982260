// The console's system calls on Linux and the other POSIX systems: a
// terminal takes UTF-8 bytes as they are, and the requests to stop are
// signals.
#include "console_platform.h"

#include <array>
#include <atomic>
#include <csignal>

#include <unistd.h>

namespace sorvane::cli::platform {

namespace {

static_assert(std::atomic<StopHandler>::is_always_lock_free);

constexpr std::array<int, 3> HANDLED_SIGNALS = {SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, 3> g_previous_actions{};
std::array<bool, 3> g_installed{};
std::atomic<StopHandler> g_handler{nullptr};

void on_signal(int signo) {
    if (StopHandler handler = g_handler.load()) handler(signo);
}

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

}  // namespace

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) != 0; }

bool write_to_text_console(std::FILE* /*stream*/, const QByteArray& /*utf8*/) { return false; }

void install_stop_handlers(StopHandler handler) {
    g_handler.store(handler);
    // SA_RESETHAND: a second signal of the same kind has its default effect
    // and ends the process.
    install_handlers(SA_RESTART | SA_RESETHAND, true);
}

void hold_stop_handlers() { install_handlers(SA_RESTART, false); }

void remove_stop_handlers() {
    for (std::size_t i = 0; i < HANDLED_SIGNALS.size(); ++i) {
        if (g_installed[i]) sigaction(HANDLED_SIGNALS[i], &g_previous_actions[i], nullptr);
        g_installed[i] = false;
    }
    g_handler.store(nullptr);
}

}  // namespace sorvane::cli::platform
