#pragma once

// The reading stage's memory budget: room that a decoder asks for before it
// allocates a picture's buffers, shared by every pool thread of the process,
// so that the memory of a whole scan is bounded however many threads read at
// once and whatever the files claim.
//
// What a decoder must reserve (with reserve_decode_memory, before allocating):
//   1. Every buffer whose size follows from the picture's size: decoded
//      pixels, planes, a converted copy, coefficient buffers of progressive
//      JPEGs, a row-by-row reducer's rows. Reserve the most that is held at
//      one moment (a conversion that holds source and copy at once needs both)
//      as one grant taken from the header's size before the first such
//      allocation, or as several grants taken in order; a grant covers its
//      buffers until it is destroyed, so keep it alive as long as they are.
//   2. The file's bytes when the whole file is read into memory:
//      PictureFile::read_whole (decode_internal.h) reserves them itself (its
//      FileBytes carries the grant).
//   3. Not the small, fixed-size state of a decoder (library contexts, one
//      row of a streaming decoder, the hash-box copy): every fingerprint task
//      holds READING_TASK_BASE_BYTES for such things before it starts.
// Reserve conservatively: a bound from the header (width x height x bytes
// per pixel of the widest format the library may hand back), not the size
// hoped for. A picture whose reservations, together, exceed the budget can
// never be read and becomes an error line; one that fits waits for room.
//
// A decoder that runs for long should also poll decode_stopped() (per row,
// strip or tile) and give up when it answers yes: the outcome of a stopped
// scan is thrown away, and the process waits for running decodes before it
// exits.
//
// QImageReader::setAllocationLimit is process-wide and per picture: it
// bounds one QImage, not the scan, and any other code of the process that
// reads pictures through Qt is bound by it too. It is no substitute for a
// reservation here.
//
// Threads: any thread may reserve; a thread that runs a fingerprint task has
// the task's ReadingTask installed, and only such a thread ever waits.

#include "reading/decode/picture.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace sorvane::imaging {

// What every picture read may use at once, across all pool threads: the
// largest picture one decoder may hold (MAX_DECODE_MEMORY_MB) plus the base
// of eight running tasks.
inline constexpr std::int64_t READING_BUDGET_BYTES = std::int64_t{1152} << 20;
// Held by every fingerprint task for its fixed-size state.
inline constexpr std::int64_t READING_TASK_BASE_BYTES = std::int64_t{16} << 20;

class MemoryBudget;

// Room in a budget, held until the grant is destroyed. Move-only.
class MemoryGrant {
public:
    MemoryGrant() = default;
    MemoryGrant(const MemoryGrant&) = delete;
    MemoryGrant& operator=(const MemoryGrant&) = delete;
    MemoryGrant(MemoryGrant&& other) noexcept;
    MemoryGrant& operator=(MemoryGrant&& other) noexcept;
    ~MemoryGrant();

    std::int64_t bytes() const { return bytes_; }

private:
    friend class MemoryBudget;
    MemoryGrant(std::shared_ptr<MemoryBudget> budget, std::uint64_t task, std::int64_t bytes)
        : budget_(std::move(budget)), task_(task), bytes_(bytes) {}
    void release() noexcept;

    std::shared_ptr<MemoryBudget> budget_;
    std::uint64_t task_ = 0;
    std::int64_t bytes_ = 0;
};

// A number of bytes shared by tasks. A task waits until its reservation
// fits; tasks that hold room already go before tasks that hold none, and
// when every task that holds room waits for more, the youngest gives way
// (RetryLater), so the oldest always gets on. Thread-safe.
class MemoryBudget : public std::enable_shared_from_this<MemoryBudget> {
public:
    explicit MemoryBudget(std::int64_t capacity) : capacity_(capacity) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::int64_t capacity() const { return capacity_; }
    std::int64_t in_use() const;
    // The most that was ever in use at once.
    std::int64_t peak() const;

    // Tasks are known by a number that grows with their age (smaller: older).
    std::uint64_t open_task();
    // REQUIRES: every grant of the task has been destroyed.
    void close_task(std::uint64_t task);

    // Holds `bytes` for `task` until the grant is destroyed, waiting until
    // they fit. Throws DecodeError when the task's reservations together can
    // never fit, DecodeStopped once `*stopped` is true (checked on every
    // wake-up), RetryLater when the task must let go.
    MemoryGrant reserve(std::uint64_t task, std::int64_t bytes, const std::atomic<bool>& stopped);

    // Wakes every waiting reservation, so that the stopped ones throw.
    void wake_all();

private:
    friend class MemoryGrant;
    struct Task {
        std::int64_t held = 0;
        bool waiting = false;  // a holder waiting for more
        bool give_way = false;
    };
    void release(std::uint64_t task, std::int64_t bytes) noexcept;
    // With every holder waiting, marks the youngest waiting holder to give way.
    void resolve_deadlock_locked();

    const std::int64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t in_use_ = 0;
    std::int64_t peak_ = 0;
    std::uint64_t next_task_ = 1;
    std::map<std::uint64_t, Task> tasks_;
};

// The budget every scan's reading stage draws on: one for the process, so
// that pictures still being read for a stopped scan count against the next.
std::shared_ptr<MemoryBudget> reading_budget();

// One fingerprint task on the calling thread, for its lifetime: reservations
// made on this thread draw on `budget` for it, and stop when `*stopped`
// becomes true. Not movable; at most one per thread at a time.
class ReadingTask {
public:
    ReadingTask(std::shared_ptr<MemoryBudget> budget,
                std::shared_ptr<const std::atomic<bool>> stopped);
    ~ReadingTask();
    ReadingTask(const ReadingTask&) = delete;
    ReadingTask& operator=(const ReadingTask&) = delete;

private:
    friend MemoryGrant reserve_decode_memory(std::int64_t bytes);
    friend bool decode_stopped();
    std::shared_ptr<MemoryBudget> budget_;
    std::shared_ptr<const std::atomic<bool>> stopped_;
    std::uint64_t task_;
    ReadingTask* outer_;
};

// Holds `bytes` of the calling thread's reading budget for as long as the
// returned grant lives, waiting until they fit. Throws DecodeError when they
// can never fit, DecodeStopped when the scan has been stopped, and
// RetryLater (picture.h). Outside a fingerprint task there is no budget
// and nothing waits.
[[nodiscard]] MemoryGrant reserve_decode_memory(std::int64_t bytes);

// Whether the scan that the calling thread's task reads for has been
// stopped; false outside a fingerprint task.
bool decode_stopped();

}  // namespace sorvane::imaging
