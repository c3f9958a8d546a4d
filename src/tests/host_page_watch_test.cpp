// The shell's liveness check, as a clock: when the page counts as not responding, what restarts
// the count, and when the person who chose to wait is asked again.
#include <gtest/gtest.h>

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
