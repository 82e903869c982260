/*
 * Counts bytes reserved by tasks against a fixed capacity and blocks a caller until its request
 * fits. A ReadingTask opens a task and installs itself in a thread-local pointer, through which
 * reserve_decode_memory finds the budget, task number and stop flag. The grant that comes back
 * returns its bytes when destroyed, which wakes the waiters to test their conditions again. One
 * mutex guards the totals and the task table.
 */
#include "reading/memory_budget.h"

#include <algorithm>

namespace sorvane::imaging {

namespace {

thread_local ReadingTask* t_current = nullptr;

QString mebibytes(std::int64_t bytes) {
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// MemoryGrant

MemoryGrant::MemoryGrant(MemoryGrant&& other) noexcept
    : budget_(std::move(other.budget_)), task_(other.task_), bytes_(other.bytes_) {
    // The move has already emptied other.budget_; with zero bytes as well, the source's destructor
    // gives nothing back a second time.
    other.bytes_ = 0;
}

MemoryGrant& MemoryGrant::operator=(MemoryGrant&& other) noexcept {
    if (this != &other) {
        // The room held so far goes back first, since overwriting the members would leave it
        // counted as in use.
        release();
        budget_ = std::move(other.budget_);
        task_ = other.task_;
        bytes_ = other.bytes_;
        other.bytes_ = 0;
    }
    return *this;
}

MemoryGrant::~MemoryGrant() { release(); }

void MemoryGrant::release() noexcept {
    if (budget_ && bytes_ > 0) budget_->release(task_, bytes_);
    budget_.reset();
    bytes_ = 0;
}

// ---------------------------------------------------------------------------
// MemoryBudget

std::int64_t MemoryBudget::in_use() const {
    const std::lock_guard lock(mutex_);
    return in_use_;
}

std::int64_t MemoryBudget::peak() const {
    const std::lock_guard lock(mutex_);
    return peak_;
}

std::uint64_t MemoryBudget::open_task() {
    const std::lock_guard lock(mutex_);
    // Numbers only rise, so the ordered map runs from oldest to youngest task, which
    // resolve_deadlock_locked relies on.
    const std::uint64_t task = next_task_++;
    tasks_.emplace(task, Task{});
    return task;
}

void MemoryBudget::close_task(std::uint64_t task) {
    {
        const std::lock_guard lock(mutex_);
        tasks_.erase(task);
    }
    changed_.notify_all();
}

void MemoryBudget::wake_all() {
    { const std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

void MemoryBudget::release(std::uint64_t task, std::int64_t bytes) noexcept {
    {
        const std::lock_guard lock(mutex_);
        in_use_ -= bytes;
        const auto it = tasks_.find(task);
        // Uses find, not operator[], so that a late release cannot create a closed task's entry
        // again.
        if (it != tasks_.end()) it->second.held -= bytes;
    }
    changed_.notify_all();
}

void MemoryBudget::resolve_deadlock_locked() {
    std::uint64_t youngest = 0;
    int waiting = 0;
    for (const auto& [id, t] : tasks_) {
        if (t.held == 0) continue;
        if (!t.waiting || t.give_way) return;  // a holder can still go on (or is letting go)
        ++waiting;
        // Ids ascend, so the last one kept is the youngest: with holders 3, 5 and 9 all waiting, 9
        // gives way.
        youngest = id;
    }
    // A single waiting holder always fits once alone (its total was checked).
    if (waiting < 2) return;
    tasks_[youngest].give_way = true;
    changed_.notify_all();
}

MemoryGrant MemoryBudget::reserve(std::uint64_t task, std::int64_t bytes,
                                  const std::atomic<bool>& stopped) {
    if (bytes <= 0) return {};
    std::unique_lock lock(mutex_);
    // The reference stays valid during the wait, as std::map nodes do not move when other tasks
    // come and go.
    Task& self = tasks_[task];
    // With 1152 MiB of capacity and 16 held, a request for 1136 may wait its turn, while 1137
    // throws at once.
    if (self.held + bytes > capacity_)
        throw DecodeError(
            QStringLiteral("needs %1 MiB of memory to be read, more than the %2 MiB a scan may use")
                .arg(mebibytes(self.held + bytes), mebibytes(capacity_)));
    for (;;) {
        if (stopped.load()) {
            self.waiting = false;
            throw DecodeStopped();
        }
        if (self.give_way) {
            self.give_way = false;
            self.waiting = false;
            throw RetryLater{};
        }
        const bool holder = self.held > 0;
        // Holders go first: memory held only comes back when they end.
        bool holder_waits = false;
        for (const auto& [id, t] : tasks_)
            if (id != task && t.held > 0 && t.waiting) holder_waits = true;
        if (in_use_ + bytes <= capacity_ && (holder || !holder_waits)) {
            self.waiting = false;
            in_use_ += bytes;
            self.held += bytes;
            peak_ = std::max(peak_, in_use_);
            return MemoryGrant(shared_from_this(), task, bytes);
        }
        self.waiting = holder;
        if (holder) resolve_deadlock_locked();
        // The mark may have fallen on this very task, whose notification came before it slept, so
        // it loops instead of waiting.
        if (self.give_way) continue;
        changed_.wait(lock);
    }
}

std::shared_ptr<MemoryBudget> reading_budget() {
    static const std::shared_ptr<MemoryBudget> budget =
        std::make_shared<MemoryBudget>(READING_BUDGET_BYTES);
    return budget;
}

// ---------------------------------------------------------------------------
// The calling thread's task

ReadingTask::ReadingTask(std::shared_ptr<MemoryBudget> budget,
                         std::shared_ptr<const std::atomic<bool>> stopped)
    : budget_(std::move(budget)),
      stopped_(std::move(stopped)),
      task_(budget_->open_task()),
      outer_(t_current) {
    t_current = this;
}

ReadingTask::~ReadingTask() {
    // Restores the pointer found at construction, so it never refers to a destroyed task.
    t_current = outer_;
    budget_->close_task(task_);
}

MemoryGrant reserve_decode_memory(std::int64_t bytes) {
    ReadingTask* task = t_current;
    if (!task) return {};
    return task->budget_->reserve(task->task_, bytes, *task->stopped_);
}

bool decode_stopped() {
    const ReadingTask* task = t_current;
    return task && task->stopped_->load();
}

}  // namespace sorvane::imaging
