// The console's stop handlers as the system delivers to them: which signal
// reaches the handler, which one ends the process, and what is left once
// they are removed. Each case runs in a child process of its own (a death
// test), since a signal with its default effect ends the process that gets it.
#include "platform/console_platform.h"

#include <QtGlobal>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

namespace sorvane::cli {
namespace {

#ifndef Q_OS_WIN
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

// The handler the child process had before the stop handlers.
void earlier_handler(int) { g_last_signal.store(-1); }

class StopHandlers : public ::testing::Test {
protected:
    // The children are started afresh rather than forked, since the test
    // program runs threads of Qt's and the engine's.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
#else
class StopHandlers : public ::testing::Test {};

constexpr char WINDOWS_SKIP[] =
    "needs POSIX signals; Windows' requests to stop are console events, which reach every "
    "process attached to the console";
#endif

TEST_F(StopHandlers, DuringTheScanASecondSignalOfAKindEndsTheProcess) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << WINDOWS_SKIP;
#else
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
#endif
}

TEST_F(StopHandlers, OnceHeldNoSignalEndsTheProcess) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << WINDOWS_SKIP;
#else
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
#endif
}

TEST_F(StopHandlers, ASignalIgnoredFromTheStartStaysIgnored) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << WINDOWS_SKIP;
#else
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
#endif
}

TEST_F(StopHandlers, RemovedTheyGiveBackTheEarlierHandling) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << WINDOWS_SKIP;
#else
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
#endif
}

}  // namespace
}  // namespace sorvane::cli
