#pragma once

// A pool of threads whose results are taken in the order in which the tasks
// finish, whose tasks not yet started can be cancelled, and which owns the
// tasks that run: letting go of it waits for them.
//
// Threads: one owner thread submits, takes and cancels; the tasks run on the
// pool's own threads. The pool's threads, its queues and every task share
// ownership of the pool's state, so a task that runs on after the owner has
// let go of the pool (see 3) touches nothing that has been freed; it must own
// (by value or shared ownership) everything it uses.
//
// Invariants:
//   1. Tasks start in the order submitted, as pool threads become idle; at
//      most `threads` run at once.
//   2. After cancel_pending(), no task that had not started ever starts.
//   3. The destructor cancels what has not started, waits up to the pool's
//      `release_wait` for the running tasks (the owner has told them to give
//      up) and joins every thread whose task has ended. Only a task that runs
//      on past that wait (inside a library that cannot be interrupted) is
//      left to end on its own; its result is dropped, and the process waits
//      for it at its end (ScanningProcess, photo_tool_v16.h).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace sorvane {

namespace detail {
// What a released pool has left: tasks still running, threads not yet ended.
struct PoolLeft {
    int tasks = 0;
    int threads = 0;
};
// Hands the threads of a released pool to the process, which joins them once
// `left` (callable from any thread) answers that none of them is left.
void adopt_pool_threads(std::vector<std::thread> threads, std::function<PoolLeft()> left);
}  // namespace detail

template <typename Result>
class CompletionPool {
public:
    CompletionPool(int threads, std::chrono::milliseconds release_wait)
        : state_(std::make_shared<State>()), release_wait_(release_wait) {
        state_->ended.assign(static_cast<std::size_t>(threads < 1 ? 1 : threads), false);
        for (std::size_t i = 0; i < state_->ended.size(); ++i)
            threads_.emplace_back([state = state_, i] { run_thread(state, i); });
    }
    ~CompletionPool() {
        cancel_pending();
        {
            const std::lock_guard lock(state_->mutex);
            state_->closing = true;
        }
        state_->work.notify_all();
        bool idle;
        {
            std::unique_lock lock(state_->mutex);
            idle =
                state_->done.wait_for(lock, release_wait_, [this] { return state_->running == 0; });
        }
        if (idle) {
            for (std::thread& t : threads_) t.join();
            return;
        }
        detail::adopt_pool_threads(std::move(threads_), [state = state_] {
            const std::lock_guard lock(state->mutex);
            detail::PoolLeft left{state->running, 0};
            for (const bool ended : state->ended) left.threads += ended ? 0 : 1;
            return left;
        });
    }
    CompletionPool(const CompletionPool&) = delete;
    CompletionPool& operator=(const CompletionPool&) = delete;

    // Queues `task`. REQUIRES: `task` does not throw.
    void submit(std::function<Result()> task) {
        ++outstanding_;
        {
            const std::lock_guard lock(state_->mutex);
            state_->queue.push_back(std::move(task));
        }
        state_->work.notify_one();
    }

    // Tasks submitted, not cancelled and not yet taken.
    int outstanding() const { return outstanding_; }

    // Waits up to `timeout` for a task to finish and returns its result,
    // oldest finished first; nothing when none finished in time.
    // REQUIRES: outstanding() > 0 and no cancel_pending() before.
    std::optional<Result> take_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(state_->mutex);
        if (!state_->done.wait_for(lock, timeout, [this] { return !state_->finished.empty(); }))
            return std::nullopt;
        Result result = std::move(state_->finished.front());
        state_->finished.pop_front();
        --outstanding_;
        return result;
    }

    // Withdraws every task that has not started; running ones go on.
    void cancel_pending() {
        std::deque<std::function<Result()>> withdrawn;
        {
            const std::lock_guard lock(state_->mutex);
            state_->cancelled = true;
            withdrawn.swap(state_->queue);
        }
        state_->work.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable work;  // a task was queued, or the pool closes
        std::condition_variable done;  // a task ended
        std::deque<std::function<Result()>> queue;
        std::deque<Result> finished;
        std::vector<bool> ended;  // per thread, guarded by `mutex`
        int running = 0;
        bool cancelled = false;
        bool closing = false;
    };

    static void run_thread(const std::shared_ptr<State>& state, std::size_t index) {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->work.wait(lock, [&] { return !state->queue.empty() || state->closing; });
            if (state->queue.empty()) break;  // closing, nothing left to start
            std::function<Result()> task = std::move(state->queue.front());
            state->queue.pop_front();
            ++state->running;
            lock.unlock();
            std::optional<Result> result(task());
            task = nullptr;  // what the task owned goes before its result is handed over
            lock.lock();
            --state->running;
            if (!state->cancelled && !state->closing) state->finished.push_back(std::move(*result));
            state->done.notify_all();
        }
        state->ended[index] = true;  // the last step: what follows touches nothing shared
    }

    std::shared_ptr<State> state_;
    std::chrono::milliseconds release_wait_;
    std::vector<std::thread> threads_;
    int outstanding_ = 0;
};

}  // namespace sorvane
