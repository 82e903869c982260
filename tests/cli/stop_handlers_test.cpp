// The console's stop handlers as the system delivers to them: which request
// reaches the handler, which one ends the process, and what is left once
// they are removed. Each case runs in a child process of its own (a death
// test), since a request with its default effect ends the process that gets
// it. On POSIX systems the requests are signals; on Windows they are the
// console's Ctrl-C presses, which the child makes in a console of its own so
// that they reach no other process.
#include "platform/console_platform.h"

#include <QtGlobal>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include "test_support.h"

#include <windows.h>
#endif

namespace sorvane::cli {
namespace {

std::atomic<int> g_calls{0};
std::atomic<int> g_last_signal{0};

void record(int signal_number) {
    g_last_signal.store(signal_number);
    g_calls.fetch_add(1);
}

// Ends the child with 0 when `holds`, else with `code`, which names the step
// that failed.
void check(bool holds, int code) {
    if (!holds) std::_Exit(code);
}

class StopHandlers : public ::testing::Test {
protected:
    // The children are started afresh rather than forked, since the test
    // program runs threads of Qt's and the engine's.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

#ifndef Q_OS_WIN
// The handler the child process had before the stop handlers.
void earlier_handler(int) { g_last_signal.store(-1); }

TEST_F(StopHandlers, DuringTheScanASecondSignalOfAKindEndsTheProcess) {
    EXPECT_EXIT(
        {
            platform::install_stop_handlers(record);
            std::raise(SIGTERM);
            check(g_calls.load() == 1 && g_last_signal.load() == SIGTERM, 2);
            // Another kind is still only handled...
            std::raise(SIGINT);
            check(g_calls.load() == 2 && g_last_signal.load() == SIGINT, 3);
            // ...while the kind that came before now ends the process.
            std::raise(SIGTERM);
            std::_Exit(4);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(StopHandlers, OnceHeldNoSignalEndsTheProcess) {
    EXPECT_EXIT(
        {
            platform::install_stop_handlers(record);
            std::raise(SIGINT);  // the first one, during the scan
            platform::hold_stop_handlers();
            for (const int signo : {SIGINT, SIGINT, SIGTERM, SIGTERM, SIGHUP, SIGHUP})
                std::raise(signo);
            check(g_calls.load() == 7 && g_last_signal.load() == SIGHUP, 2);
            platform::remove_stop_handlers();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StopHandlers, ASignalIgnoredFromTheStartStaysIgnored) {
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);  // as nohup starts a program
            platform::install_stop_handlers(record);
            std::raise(SIGHUP);
            platform::hold_stop_handlers();
            std::raise(SIGHUP);
            check(g_calls.load() == 0, 2);
            // The others are handled all the same.
            std::raise(SIGINT);
            check(g_calls.load() == 1, 3);
            platform::remove_stop_handlers();
            check(std::signal(SIGHUP, SIG_DFL) == SIG_IGN, 4);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StopHandlers, RemovedTheyGiveBackTheEarlierHandling) {
    EXPECT_EXIT(
        {
            std::signal(SIGINT, earlier_handler);
            platform::install_stop_handlers(record);
            platform::remove_stop_handlers();
            std::raise(SIGINT);
            check(g_calls.load() == 0 && g_last_signal.load() == -1, 2);
            // SIGTERM had its default effect before, and has it again.
            std::raise(SIGTERM);
            std::_Exit(3);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}
#else
// What a child that came through its steps ends with, told apart from Wine's
// end of a process by Ctrl-C, which is 0.
constexpr int CAME_THROUGH = 42;

// Whether the child was ended by a Ctrl-C that no handler took: Windows' own
// handler ends it with STATUS_CONTROL_C_EXIT, Wine's with 0.
bool ended_by_ctrl_c(int code) {
    return static_cast<DWORD>(code) == STATUS_CONTROL_C_EXIT ||
           (test::running_under_wine() && code == 0);
}

// A console of the child's own, so that its presses reach no other process.
void own_console() {
    FreeConsole();
    check(AllocConsole(), 10);
}

// The earlier handler sets this and takes the press.
std::atomic<int> g_earlier_calls{0};
BOOL WINAPI earlier_handler(DWORD) {
    g_earlier_calls.fetch_add(1);
    return TRUE;
}

// Presses Ctrl-C and waits until `calls` reaches `expected`: the console
// delivers a press on a thread of its own. A press that ends the process
// ends it during the wait; a wait that runs out ends the child with 11.
void press_ctrl_c_until(const std::atomic<int>& calls, int expected) {
    check(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 12);
    for (int waited = 0; calls.load() < expected; waited += 10) {
        check(waited < 60000, 11);
        Sleep(10);
    }
}

TEST_F(StopHandlers, DuringTheScanASecondPressEndsTheProcess) {
    EXPECT_EXIT(
        {
            own_console();
            platform::install_stop_handlers(record);
            press_ctrl_c_until(g_calls, 1);
            check(g_last_signal.load() == SIGINT, 2);
            // The second press falls through to the system's handler.
            press_ctrl_c_until(g_calls, 2);
            std::_Exit(3);
        },
        ended_by_ctrl_c, "");
}

TEST_F(StopHandlers, OnceHeldNoPressEndsTheProcess) {
    EXPECT_EXIT(
        {
            own_console();
            platform::install_stop_handlers(record);
            press_ctrl_c_until(g_calls, 1);  // the first one, during the scan
            platform::hold_stop_handlers();
            for (int presses = 2; presses <= 6; ++presses) press_ctrl_c_until(g_calls, presses);
            check(g_last_signal.load() == SIGINT, 2);
            platform::remove_stop_handlers();
            std::_Exit(CAME_THROUGH);
        },
        ::testing::ExitedWithCode(CAME_THROUGH), "");
}

TEST_F(StopHandlers, ASignalIgnoredFromTheStartStaysIgnored) {
    GTEST_SKIP() << "a POSIX signal that a process starts with ignored (nohup) stays ignored; "
                    "Windows' console presses have no such start";
}

TEST_F(StopHandlers, RemovedTheyGiveBackTheEarlierHandling) {
    EXPECT_EXIT(
        {
            own_console();
            SetConsoleCtrlHandler(earlier_handler, TRUE);
            platform::install_stop_handlers(record);
            platform::remove_stop_handlers();
            press_ctrl_c_until(g_earlier_calls, 1);
            check(g_calls.load() == 0, 2);
            // Without the earlier handler a press has its default effect again.
            SetConsoleCtrlHandler(earlier_handler, FALSE);
            press_ctrl_c_until(g_calls, 1);
            std::_Exit(3);
        },
        ended_by_ctrl_c, "");
}
#endif

}  // namespace
}  // namespace sorvane::cli
