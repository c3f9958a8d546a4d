/*
 * Runs queued jobs on detached worker threads that share one mutex-guarded queue and set of
 * counters. spawn wakes an idle worker when there are enough of them, and otherwise starts a
 * thread up to the cap. work takes jobs until it finds none for kIdleLifetime. The destructor
 * waits until every worker has left work.
 */
#include "lib/blocking_pool.hpp"

#include <chrono>
#include <system_error>
#include <thread>

namespace ossel::host {

namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(10);
}

// A cap of 0 is raised to 1, so a job can still get a thread.
BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // Workers are detached but use this object's members, so destruction must wait for all of
    // them. Queued jobs still run first, because a worker leaves only when the queue is empty.
    gone_.wait(lock, [&] { return threads_ == 0; });
}

bool BlockingPool::spawn(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    // Each idle worker takes one queued job, so a wake is enough only when the idle workers cover
    // the whole queue.
    if (idle_ >= jobs_.size()) {
        wake_.notify_one();
        return true;
    }
    if (threads_ < max_threads_) {
        try {
            std::thread([this] { work(); }).detach();
            ++threads_;
            return true;
        } catch (const std::system_error&) {
        }
    }
    // If no thread could start but workers exist, the job waits in the queue. With no workers at
    // all, it is removed again and spawn reports failure.
    if (threads_ > 0) return true;  // queued behind a running job
    jobs_.pop_back();
    return false;
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void BlockingPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_) break;
            ++idle_;
            const bool woke = wake_.wait_for(lock, kIdleLifetime, [&] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (!woke) break;
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job reports its own failures; nothing may end the worker.
        }
        lock.lock();
    }
    --threads_;
    gone_.notify_all();
}

}  // namespace ossel::host
