#pragma once

// A pool of threads whose results are taken in the order in which the tasks
// finish, and whose tasks not yet started can be cancelled.
//
// Threads: one owner thread submits, takes and cancels; the tasks run on the
// pool's own threads and share nothing but the queue of finished results.
//
// Invariants:
//   1. Tasks start in the order submitted, as pool threads become idle.
//   2. After cancel_pending(), no task that had not started ever starts.
//   3. The destructor cancels what has not started and returns only after
//      every running task has ended; results not taken are dropped.

#include <QMutex>
#include <QMutexLocker>
#include <QRunnable>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <functional>
#include <utility>

namespace sorvane {

template <typename Result>
class CompletionPool {
public:
    explicit CompletionPool(int threads) { pool_.setMaxThreadCount(threads); }
    ~CompletionPool() {
        cancel_pending();
        pool_.waitForDone();
    }
    CompletionPool(const CompletionPool&) = delete;
    CompletionPool& operator=(const CompletionPool&) = delete;

    // Queues `task`. REQUIRES: `task` does not throw.
    void submit(std::function<Result()> task) {
        ++outstanding_;
        pool_.start(QRunnable::create([this, task = std::move(task)] {
            if (cancelled_.load()) return;  // withdrawn before it could start
            Result result = task();
            const QMutexLocker lock(&mutex_);
            finished_.push_back(std::move(result));
            ready_.wakeOne();
        }));
    }

    // Tasks submitted, not cancelled and not yet taken.
    int outstanding() const { return outstanding_; }

    // Blocks until a task has finished and returns its result, oldest finished
    // first. REQUIRES: outstanding() > 0 and no cancel_pending() before.
    Result take() {
        QMutexLocker lock(&mutex_);
        while (finished_.empty()) ready_.wait(&mutex_);
        Result result = std::move(finished_.front());
        finished_.pop_front();
        --outstanding_;
        return result;
    }

    // Withdraws every task that has not started; running ones go on.
    void cancel_pending() {
        cancelled_.store(true);
        pool_.clear();
    }

    // Returns once no task is running; their results are dropped.
    void wait_running() { pool_.waitForDone(); }

private:
    QThreadPool pool_;
    QMutex mutex_;
    QWaitCondition ready_;
    std::deque<Result> finished_;
    std::atomic<bool> cancelled_{false};
    int outstanding_ = 0;
};

}  // namespace sorvane
