// The shell's liveness check, as a clock: when the page counts as not responding, what restarts
// the count, and when the person who chose to wait is asked again.
#include <gtest/gtest.h>

#include <optional>

#include "lib/page_watch.hpp"

using ossel::host::PageWatch;
using Step = PageWatch::Step;
using std::chrono::seconds;

namespace {

const PageWatch::Clock::time_point t0{};

}  // namespace

TEST(BridgeNotResponding, ThePagesOwnMessagesRestartTheClockOfAnUnansweredCheck) {
    PageWatch watch(seconds(15));
    EXPECT_EQ(watch.tick(t0, false), Step::Nothing) << "nothing waits on the page: no check";
    ASSERT_EQ(watch.tick(t0, true), Step::Ping);
    watch.ping_sent(t0);
    // A long command of the page's own, which sends word now and then (progress, replies), while
    // the check waits behind it: never reported as a hung page.
    for (int s = 5; s <= 60; s += 5) {
        EXPECT_FALSE(watch.page_alive(t0 + seconds(s)));
        EXPECT_EQ(watch.tick(t0 + seconds(s + 4), true), Step::Nothing) << s;
    }
    EXPECT_FALSE(watch.unresponsive());
    // Silence for the limit after its last word: now it is.
    EXPECT_EQ(watch.tick(t0 + seconds(60 + 15), true), Step::NowUnresponsive);
    EXPECT_TRUE(watch.unresponsive());
    EXPECT_TRUE(watch.page_alive(t0 + seconds(80))) << "a word from the page ends it";
    EXPECT_FALSE(watch.unresponsive());
}

TEST(BridgeNotResponding, ThePersonWhoChoseToWaitIsAskedAgainWhileThePageStaysSilent) {
    PageWatch watch(seconds(15));
    watch.tick(t0, true);
    watch.ping_sent(t0);
    ASSERT_EQ(watch.tick(t0 + seconds(15), true), Step::NowUnresponsive);
    watch.person_asked();
    // While the question is up, nothing more is asked.
    EXPECT_EQ(watch.tick(t0 + seconds(60), false), Step::Nothing);
    watch.person_waits(t0 + seconds(60));
    EXPECT_TRUE(watch.person_waiting());
    EXPECT_EQ(watch.tick(t0 + seconds(74), false), Step::Nothing);
    EXPECT_EQ(watch.tick(t0 + seconds(75), false), Step::AskAgain);
    watch.person_asked();
    EXPECT_FALSE(watch.person_waiting());
    EXPECT_EQ(watch.tick(t0 + seconds(200), false), Step::Nothing) << "asked once per wait";
    watch.person_waits(t0 + seconds(200));
    EXPECT_EQ(watch.tick(t0 + seconds(215), false), Step::AskAgain);

    // The check's answer ends it all; a wait chosen then asks nothing later.
    watch.person_waits(t0 + seconds(220));
    EXPECT_TRUE(watch.ping_answered(watch.generation()));
    EXPECT_FALSE(watch.person_waiting());
    watch.person_waits(t0 + seconds(221));
    EXPECT_EQ(watch.tick(t0 + seconds(400), false), Step::Nothing);
}

TEST(BridgeNotResponding, ANewPageForgetsTheOldPagesCheck) {
    PageWatch watch(seconds(15));
    watch.tick(t0, true);
    watch.ping_sent(t0);
    const auto old = watch.generation();
    ASSERT_EQ(watch.tick(t0 + seconds(15), true), Step::NowUnresponsive);
    watch.page_replaced();
    EXPECT_FALSE(watch.unresponsive());
    EXPECT_FALSE(watch.ping_answered(old)) << "the old page's answer counts for nothing";
    EXPECT_EQ(watch.tick(t0 + seconds(16), true), Step::Ping) << "the new page is checked afresh";
}

TEST(BridgeNotResponding, ACheckThatCouldNotRunIsNoAnswer) {
    PageWatch watch(seconds(15));
    watch.tick(t0, true);
    watch.ping_sent(t0);
    ASSERT_EQ(watch.tick(t0 + seconds(15), true), Step::NowUnresponsive);
    watch.person_asked();
    watch.person_waits(t0 + seconds(16));
    // The stuck page's process is ended: the check it never ran fails, and that says nothing of
    // the page (a close the person was asked about must not be put to it now).
    watch.ping_failed(watch.generation());
    EXPECT_TRUE(watch.unresponsive());
    EXPECT_TRUE(watch.person_waiting());
    EXPECT_EQ(watch.tick(t0 + seconds(17), false), Step::Ping) << "asked again";
    watch.ping_sent(t0 + seconds(17));
    EXPECT_TRUE(watch.ping_answered(watch.generation()));
}

// The page's own long work (a merge of large layers on a loaded machine) says beforehand how long
// it may hold the thread: nobody is asked meanwhile, and the shell hears once that the limit passed
// under it. Past that bound, or once the work ended, the usual limit applies; a new page forgets it.
TEST(BridgeNotResponding, ThePagesOwnWorkHoldsTheQuestionForTheTimeItGave) {
    struct Case {
        const char* what;
        std::optional<seconds> ended_at;  // the page said the work ended (then went silent again)
        bool replaced = false;
    };
    const Case cases[] = {
        {"silent for the whole bound", std::nullopt},
        {"silent again after the work ended", seconds(40)},
        {"a new page", std::nullopt, true},
    };
    for (const auto& c : cases) {
        PageWatch watch(seconds(15));
        watch.own_work(t0, seconds(120));
        ASSERT_EQ(watch.tick(t0, true), Step::Ping) << c.what;
        watch.ping_sent(t0);
        EXPECT_EQ(watch.tick(t0 + seconds(15), true), Step::OwnWorkHolds) << c.what;
        EXPECT_EQ(watch.tick(t0 + seconds(16), true), Step::Nothing) << c.what << ": said once";
        EXPECT_FALSE(watch.unresponsive()) << c.what;
        if (c.ended_at) {
            EXPECT_FALSE(watch.page_alive(t0 + *c.ended_at));
            watch.own_work(t0 + *c.ended_at, seconds(0));
            EXPECT_EQ(watch.tick(t0 + *c.ended_at + seconds(14), true), Step::Nothing) << c.what;
            EXPECT_EQ(watch.tick(t0 + *c.ended_at + seconds(15), true), Step::NowUnresponsive) << c.what;
            continue;
        }
        if (c.replaced) {
            watch.page_replaced();
            ASSERT_EQ(watch.tick(t0 + seconds(20), true), Step::Ping);
            watch.ping_sent(t0 + seconds(20));
            EXPECT_EQ(watch.tick(t0 + seconds(35), true), Step::NowUnresponsive) << c.what << ": the old page's word is gone";
            continue;
        }
        EXPECT_EQ(watch.tick(t0 + seconds(119), true), Step::Nothing) << c.what;
        EXPECT_EQ(watch.tick(t0 + seconds(120), true), Step::NowUnresponsive) << c.what;
    }

    // A word between stretches (the work gave the thread back) renews the bound and is said again
    // at the next stretch; no bound is longer than the clock's own longest.
    PageWatch watch(seconds(15));
    watch.own_work(t0, seconds(120));
    watch.tick(t0, true);
    watch.ping_sent(t0);
    EXPECT_EQ(watch.tick(t0 + seconds(100), true), Step::OwnWorkHolds);
    EXPECT_FALSE(watch.page_alive(t0 + seconds(110)));
    watch.own_work(t0 + seconds(110), seconds(120));
    EXPECT_EQ(watch.tick(t0 + seconds(200), true), Step::OwnWorkHolds);
    EXPECT_EQ(watch.tick(t0 + seconds(229), true), Step::Nothing);
    EXPECT_EQ(watch.tick(t0 + seconds(230), true), Step::NowUnresponsive);

    PageWatch capped(seconds(15));
    capped.own_work(t0, std::chrono::hours(24));
    capped.tick(t0, true);
    capped.ping_sent(t0);
    EXPECT_EQ(capped.tick(t0 + PageWatch::kOwnWorkMax, true), Step::NowUnresponsive);

    // A script that hangs without a word first is caught at the usual limit.
    PageWatch script(seconds(15));
    script.tick(t0, true);
    script.ping_sent(t0);
    EXPECT_EQ(script.tick(t0 + seconds(15), true), Step::NowUnresponsive);
}
