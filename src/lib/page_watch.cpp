#include "lib/page_watch.hpp"

#include <utility>

namespace ossel::host {

PageWatch::Step PageWatch::tick(Clock::time_point now, bool checks_wanted) {
    if (sent_) {
        if (!late_ && now - *sent_ >= limit_) {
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
    return late_ || checks_wanted ? Step::Ping : Step::Nothing;
}

bool PageWatch::ping_answered(std::uint64_t generation) {
    if (generation != generation_) return false;
    sent_.reset();
    waiting_since_.reset();
    return std::exchange(late_, false);
}

void PageWatch::ping_failed(std::uint64_t generation) {
    if (generation == generation_) sent_.reset();
}

bool PageWatch::page_alive(Clock::time_point now) {
    if (sent_) sent_ = now;
    waiting_since_.reset();
    return std::exchange(late_, false);
}

void PageWatch::person_waits(Clock::time_point now) {
    if (late_) waiting_since_ = now;
}

void PageWatch::page_replaced() {
    ++generation_;
    sent_.reset();
    waiting_since_.reset();
    late_ = false;
}

}  // namespace ossel::host
