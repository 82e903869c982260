#include "reading/completion_pool.h"

#include "reading/reading.h"

namespace sorvane {

namespace {

// The threads of pools released while tasks ran: joined once they have ended.
class ReleasedPools {
public:
    void adopt(std::vector<std::thread> threads, std::function<detail::PoolLeft()> left) {
        const std::lock_guard lock(mutex_);
        join_ended_locked();
        pools_.push_back({std::move(threads), std::move(left)});
    }

    // Tasks still running, and whether any thread is left to join.
    detail::PoolLeft left() {
        const std::lock_guard lock(mutex_);
        join_ended_locked();
        detail::PoolLeft total;
        for (const Pool& pool : pools_) {
            const detail::PoolLeft one = pool.left();
            total.tasks += one.tasks;
            total.threads += one.threads;
        }
        return total;
    }

private:
    struct Pool {
        std::vector<std::thread> threads;
        std::function<detail::PoolLeft()> left;
    };

    void join_ended_locked() {
        for (auto it = pools_.begin(); it != pools_.end();) {
            if (it->left().threads > 0) {
                ++it;
                continue;
            }
            for (std::thread& t : it->threads) t.join();
            it = pools_.erase(it);
        }
    }

    std::mutex mutex_;
    std::vector<Pool> pools_;
};

// Never destroyed: a thread still running when the process ends must find
// it, and a std::thread destroyed unjoined would end the process.
ReleasedPools& released_pools() {
    static ReleasedPools* const pools = new ReleasedPools;
    return *pools;
}

}  // namespace

namespace detail {
void adopt_pool_threads(std::vector<std::thread> threads, std::function<PoolLeft()> left) {
    released_pools().adopt(std::move(threads), std::move(left));
}
}  // namespace detail

int background_tasks() { return released_pools().left().tasks; }

bool end_background_tasks(std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        if (released_pools().left().threads == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace sorvane
