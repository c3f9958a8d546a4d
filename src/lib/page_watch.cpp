/*
 * Tracks one liveness check of the page at a time. The shell calls tick about once a second, sends
 * a ping when told and records it with ping_sent, then reports the outcome through ping_answered
 * or ping_failed with the generation it read, and calls page_alive for any other message. late_
 * marks an unresponsive page until a sign of life comes, and page_replaced bumps the generation so
 * that answers about an old page are dropped.
 */
#include "lib/page_watch.hpp"

#include <algorithm>
#include <utility>

namespace ossel::host {

PageWatch::Step PageWatch::tick(Clock::time_point now, bool checks_wanted) {
    if (sent_) {
        if (!late_ && now - *sent_ >= limit_) {
            if (own_work_until_ && now < *own_work_until_) {
                if (std::exchange(own_work_told_, true)) return Step::Nothing;
                return Step::OwnWorkHolds;
            }
            late_ = true;
            waiting_since_.reset();
            return Step::NowUnresponsive;
        }
        if (late_ && waiting_since_ && now - *waiting_since_ >= limit_) {
            waiting_since_.reset();
            return Step::AskAgain;
        }
        return Step::Nothing;
    }
    // With no check in flight, a late page is pinged even when nothing waits on it, so its
    // recovery is noticed.
    return late_ || checks_wanted ? Step::Ping : Step::Nothing;
}

bool PageWatch::ping_answered(std::uint64_t generation) {
    if (generation != generation_) return false;
    sent_.reset();
    waiting_since_.reset();
    own_work_told_ = false;
    return std::exchange(late_, false);
}

void PageWatch::ping_failed(std::uint64_t generation) {
    if (generation == generation_) sent_.reset();
}

bool PageWatch::page_alive(Clock::time_point now) {
    if (sent_) sent_ = now;
    waiting_since_.reset();
    own_work_told_ = false;
    return std::exchange(late_, false);
}

void PageWatch::person_waits(Clock::time_point now) {
    if (late_) waiting_since_ = now;
}

void PageWatch::own_work(Clock::time_point now, std::chrono::milliseconds at_most) {
    if (at_most <= std::chrono::milliseconds::zero()) {
        own_work_until_.reset();
        return;
    }
    own_work_until_ = now + std::min(at_most, kOwnWorkMax);
}

void PageWatch::page_replaced() {
    ++generation_;
    own_work_until_.reset();
    own_work_told_ = false;
    sent_.reset();
    waiting_since_.reset();
    late_ = false;
}

}  // namespace ossel::host
