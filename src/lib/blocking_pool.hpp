#pragma once
// Worker threads for blocking jobs (file dialogs, file reads and writes). A job never waits
// for a free thread: when every worker is busy a new one starts, so dialogs that hold threads
// cannot starve the others. Idle workers end after a while.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace ossel::host {

class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads = 512);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // False when no thread could take the job (the system refused a new thread and none is idle).
    bool spawn(std::function<void()> job);

    std::size_t thread_count() const;

private:
    void work();

    const std::size_t max_threads_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable gone_;
    std::deque<std::function<void()>> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace ossel::host
