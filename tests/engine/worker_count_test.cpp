// The reading stage's pool is as large as the processors the process may
// run on, not the machine's: a process held to fewer processors (taskset, a
// container's processors) starts fewer workers, and with them fewer decodes
// holding memory at once.
#include "reading/reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include "platform/posix_internal.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sorvane {
namespace {

#ifdef Q_OS_WIN

// max_workers() of this process held to the first `count` processors of its
// affinity mask; nothing when the mask has fewer or cannot be changed.
std::optional<int> max_workers_on(int count) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return std::nullopt;
    DWORD_PTR held = 0;
    for (DWORD_PTR rest = process; rest != 0 && count > 0; rest &= rest - 1, --count)
        held |= rest & (~rest + 1);
    if (count > 0 || !SetProcessAffinityMask(GetCurrentProcess(), held)) return std::nullopt;
    const int workers = max_workers();
    SetProcessAffinityMask(GetCurrentProcess(), process);
    return workers;
}

#else

// max_workers() of a child process held to the first `count` processors of
// this one's; nothing when this one has fewer.
std::optional<int> max_workers_on(int count) {
    cpu_set_t own;
    CPU_ZERO(&own);
    if (sched_getaffinity(0, sizeof own, &own) != 0 || CPU_COUNT(&own) < count) return std::nullopt;
    cpu_set_t held;
    CPU_ZERO(&held);
    for (int cpu = 0, left = count; cpu < CPU_SETSIZE && left > 0; ++cpu) {
        if (CPU_ISSET(cpu, &own)) {
            CPU_SET(cpu, &held);
            --left;
        }
    }
    const pid_t child = fork();
    if (child == 0) {
        // The child's one thread is the whole process: its mask is the
        // process's, as under taskset.
        if (sched_setaffinity(0, sizeof held, &held) != 0) _exit(100);
        _exit(max_workers());
    }
    if (child < 0) return std::nullopt;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

#endif

TEST(MaxWorkers, NoMoreThanTheProcessorsTheProcessMayRunOn) {
    // Unheld, the count is what everything else allows (at most 8, and any
    // CPU quota of a container); held to fewer processors, it is no more
    // than those.
    const int unheld = max_workers();
    ASSERT_GE(unheld, 1);
    ASSERT_LE(unheld, 8);
    for (const int processors : {1, 2, 3, 9}) {
        SCOPED_TRACE(processors);
        const std::optional<int> workers = max_workers_on(processors);
        if (!workers) {
            ASSERT_GT(processors, 1) << "a process may always be held to one processor";
            continue;
        }
        EXPECT_EQ(*workers, std::min(processors, unheld));
    }
}

#ifndef Q_OS_WIN

TEST(MaxWorkers, ProcessorsOfACgroupQuota) {
    struct Row {
        std::string_view line;
        int processors;
    };
    const Row rows[] = {
        {"max 100000\n", 0},
        {"max 100000", 0},
        {"100000 100000\n", 1},
        {"1 100000", 1},
        {"50000 100000", 1},
        {"100001 100000", 2},
        {"150000 100000\n", 2},
        {"800000 100000", 8},
        {"1600000 100000", 16},
        {"9223372036854775807 1", INT_MAX},
        {"", 0},
        {"\n", 0},
        {"100000", 0},
        {"0 100000", 0},
        {"-50000 100000", 0},
        {"100000 0", 0},
        {"100000 -1", 0},
        {"abc 100000", 0},
        {"100000 100000 7", 0},
        {"100000x 100000", 0},
        {"99999999999999999999 100000", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(platform::processors_of_cpu_max(row.line), row.processors)
            << '"' << row.line << '"';
    }
}

#endif

}  // namespace
}  // namespace sorvane
