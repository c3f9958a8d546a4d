#pragma once
// The shell's own check that the page's thread answers, without GTK: a clock per check, and what
// the person is shown about it. The shell runs the steps; the rules live here so tests reach them.
#include <chrono>
#include <cstdint>
#include <optional>

namespace ossel::host {

class PageWatch {
public:
    using Clock = std::chrono::steady_clock;
    explicit PageWatch(std::chrono::milliseconds limit = std::chrono::milliseconds(15'000)) : limit_(limit) {}

    void set_limit(std::chrono::milliseconds limit) { limit_ = limit; }

    enum class Step {
        Nothing,
        Ping,             // ask the page to run an empty script (ping_sent follows)
        NowUnresponsive,  // the check went unanswered for the limit: tell agents and ask the person
        AskAgain,         // the person chose to wait, and the page still does not answer a limit later
        OwnWorkHolds,     // the check went unanswered for the limit while the page's own work runs:
                          // nobody is asked (once per stretch of that work)
    };
    // Once a second; checks_wanted: whether anything waits on the page (calls of agents).
    Step tick(Clock::time_point now, bool checks_wanted);
    void ping_sent(Clock::time_point now) { sent_ = now; }
    std::uint64_t generation() const { return generation_; }
    // The page's empty script ran; true when the page had counted as not responding.
    bool ping_answered(std::uint64_t generation);
    // The empty script could not run at all (its web process is going, say): no sign of life. The
    // check ends, a page that counted as not responding still does, and the next tick asks again.
    void ping_failed(std::uint64_t generation);
    // Anything the page sends shows that its thread runs: an unanswered check is counted from the
    // page's last word (an answer may overtake the check). True when the page had counted as not
    // responding.
    bool page_alive(Clock::time_point now);
    // The person chose Wait: they are asked again a limit later while the page stays silent.
    void person_waits(Clock::time_point now);
    // The person is shown the question (again): no further asking is due until they answer.
    void person_asked() { waiting_since_.reset(); }
    // A new page, or none: what was asked of the old one no longer counts.
    void page_replaced();
    // The page's own work (a merge or a canvas size of a large document, say) may hold its thread
    // for up to at_most from now (at most kOwnWorkMax): an unanswered check is not counted as a
    // hung page before then. Zero: the work ended, the usual limit applies again. A script that
    // hangs without saying so first is caught as before.
    void own_work(Clock::time_point now, std::chrono::milliseconds at_most);
    static constexpr std::chrono::milliseconds kOwnWorkMax{180'000};

    bool unresponsive() const { return late_; }
    bool ping_outstanding() const { return sent_.has_value(); }
    // The person chose to wait and has not been asked again yet.
    bool person_waiting() const { return late_ && waiting_since_.has_value(); }

private:
    std::chrono::milliseconds limit_;
    std::uint64_t generation_ = 0;
    std::optional<Clock::time_point> sent_;
    std::optional<Clock::time_point> waiting_since_;
    std::optional<Clock::time_point> own_work_until_;
    bool own_work_told_ = false;
    bool late_ = false;
};

}  // namespace ossel::host
