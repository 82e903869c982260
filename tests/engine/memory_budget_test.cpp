#include "reading/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace sorvane::imaging {
namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;

// What one reservation of a task leads to, by what the task and the budget
// hold already.
TEST(MemoryBudget, AReservationFitsOrCanNeverFit) {
    struct Case {
        const char* name;
        std::int64_t capacity;
        std::int64_t held_before;  // by the same task
        std::int64_t bytes;
        bool fits;
    };
    const Case cases[] = {
        {"nothing asked", 100, 0, 0, true},
        {"well inside", 100, 0, 40, true},
        {"exactly the capacity", 100, 0, 100, true},
        {"one byte over", 100, 0, 101, false},
        {"with its own earlier room, exactly", 100, 60, 40, true},
        {"with its own earlier room, one over", 100, 60, 41, false},
        {"a 16384 x 16384 picture at 4 bytes", READING_BUDGET_BYTES, READING_TASK_BASE_BYTES,
         std::int64_t{16384} * 16384 * 4, true},
        {"the same at 8 bytes", READING_BUDGET_BYTES, READING_TASK_BASE_BYTES,
         std::int64_t{16384} * 16384 * 8, false},
    };
    const std::atomic<bool> running{false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto budget = std::make_shared<MemoryBudget>(c.capacity);
        const std::uint64_t task = budget->open_task();
        {
            const MemoryGrant before = budget->reserve(task, c.held_before, running);
            if (c.fits) {
                const MemoryGrant grant = budget->reserve(task, c.bytes, running);
                EXPECT_EQ(grant.bytes(), c.bytes);
                EXPECT_EQ(budget->in_use(), c.held_before + c.bytes);
            } else {
                EXPECT_THROW((void)budget->reserve(task, c.bytes, running), DecodeError);
                EXPECT_EQ(budget->in_use(), c.held_before);
            }
        }
        EXPECT_EQ(budget->in_use(), 0);  // every grant gave its room back
        budget->close_task(task);
    }
}

// Header bombs read at once on many threads: each task holds a base, reads
// its file's bytes and then asks for the picture its header claims. The
// budget is never exceeded, nobody waits for ever although every task holds
// room while it asks for more, and every picture that fits is read.
TEST(MemoryBudget, ManyThreadsNeverExceedItAndAllGetOn) {
    constexpr std::int64_t capacity = 100 * MiB;
    const auto budget = std::make_shared<MemoryBudget>(capacity);
    const auto stopped = std::make_shared<const std::atomic<bool>>(false);
    constexpr int threads = 12;
    std::atomic<int> read{0};
    std::atomic<int> gave_way{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const ReadingTask task(budget, stopped);
                for (;;) {
                    try {
                        const MemoryGrant base = reserve_decode_memory(4 * MiB);
                        const MemoryGrant file =
                            reserve_decode_memory((5 + (t + round) % 20) * MiB);
                        const MemoryGrant pixels = reserve_decode_memory((30 + t % 5 * 10) * MiB);
                        EXPECT_LE(budget->in_use(), capacity);
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                        ++read;
                        break;
                    } catch (const RetryLater&) {
                        ++gave_way;
                    }
                }
            }
        });
    }
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(read.load(), threads * 20);
    EXPECT_LE(budget->peak(), capacity);
    EXPECT_GT(budget->peak(), capacity / 2);  // the threads did share it
    EXPECT_EQ(budget->in_use(), 0);
}

// A task waiting for room wakes when room frees, and a waiting task of a
// stopped scan gives up at once.
TEST(MemoryBudget, AWaitEndsWhenRoomFreesOrTheScanStops) {
    const auto budget = std::make_shared<MemoryBudget>(10 * MiB);
    const std::uint64_t holder = budget->open_task();
    std::atomic<bool> holder_stopped{false};
    auto held = std::make_unique<MemoryGrant>(budget->reserve(holder, 8 * MiB, holder_stopped));

    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "room freed");
        if (!held)
            held = std::make_unique<MemoryGrant>(budget->reserve(holder, 8 * MiB, holder_stopped));
        const auto stopped = std::make_shared<std::atomic<bool>>(false);
        std::atomic<int> outcome{0};  // 1 granted, 2 stopped
        std::atomic<bool> asked{false};
        std::thread waiter([&] {
            const ReadingTask task(budget, stopped);
            asked = true;
            try {
                const MemoryGrant grant = reserve_decode_memory(5 * MiB);
                outcome = 1;
            } catch (const DecodeStopped&) {
                outcome = 2;
            }
        });
        while (!asked) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(outcome.load(), 0) << "8 + 5 MiB do not fit in 10";
        if (stop) {
            stopped->store(true);
            budget->wake_all();
        } else {
            held.reset();
        }
        waiter.join();
        EXPECT_EQ(outcome.load(), stop ? 2 : 1);
        EXPECT_FALSE(decode_stopped()) << "no task on this thread";
    }
    held.reset();
    EXPECT_EQ(budget->in_use(), 0);
    budget->close_task(holder);
}

// Outside a fingerprint task nothing is counted and nothing waits.
TEST(MemoryBudget, OutsideATaskThereIsNoBudget) {
    const MemoryGrant grant = reserve_decode_memory(std::int64_t{1} << 40);
    EXPECT_EQ(grant.bytes(), 0);
    EXPECT_FALSE(decode_stopped());
}

}  // namespace
}  // namespace sorvane::imaging
