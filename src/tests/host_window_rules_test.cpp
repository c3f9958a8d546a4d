#include <gtest/gtest.h>

#include "lib/window_rules.hpp"

using namespace ossel::host;

TEST(WindowTitle, FollowsThePageUnlessItHasNone) {
    EXPECT_EQ(window_title_for("Untitled — Ossel Paint", "Ossel Paint"), "Untitled — Ossel Paint");
    EXPECT_EQ(window_title_for("sky.png — Ossel Paint", "Ossel Paint"), "sky.png — Ossel Paint");
    for (const char* none : {"", " ", "\t\n "}) EXPECT_EQ(window_title_for(none, "Ossel Paint"), "Ossel Paint") << none;
}

TEST(StartupTime, ReadFromTheStartupId) {
    const struct {
        const char* id;
        std::optional<std::uint32_t> time;
    } cases[] = {
        {"osselpaint-1234-host-xdotool-0_TIME98765", 98765u},
        {"_TIME4294967295", 4294967295u},
        {"a_TIME1_TIME22", 22u},  // the last one is the launch's
        {"_TIME4294967296", std::nullopt},  // more than 32 bits
        {"_TIME0", std::nullopt},
        {"_TIME", std::nullopt},
        {"_TIME12x", std::nullopt},
        {"no-time-here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(startup_time_of(c.id), c.time) << c.id;
}

TEST(ActivationToken, TheTokenBeforeTheStartupId) {
    EXPECT_EQ(activation_token_of("tok", "id_TIME5"), "tok");
    EXPECT_EQ(activation_token_of("", "id_TIME5"), "id_TIME5");
    EXPECT_EQ(activation_token_of(std::nullopt, "id_TIME5"), "id_TIME5");
    EXPECT_EQ(activation_token_of(std::nullopt, std::nullopt), "");
}

TEST(CloseRequest, OnlyAPageThatAsksKeepsTheWindowOpen) {
    EXPECT_TRUE(page_keeps_window_open("asking"));
    for (const char* other : {"close", "", "Asking", "asking ", "undefined"})
        EXPECT_FALSE(page_keeps_window_open(other)) << other;
    EXPECT_FALSE(page_keeps_window_open(std::nullopt)) << "no answer";
}

TEST(MainFrame, OnlyTheProgramsOwnPageWithAnyQueryOrFragment) {
    const std::vector<std::string> pages = {"osselpaint://localhost/index.html"};
    const std::pair<const char*, bool> cases[] = {
        {"osselpaint://localhost/index.html", true},
        {"osselpaint://localhost/index.html?recovered", true},
        {"osselpaint://localhost/index.html#x", true},
        {"about:blank", false},
        {"about:srcdoc", false},
        {"", false},
        {"osselpaint://localhost/missing.html", false},
        {"osselpaint://localhost/index.html.bak", false},
        {"osselpaint://localhost/", false},
        {"osselpaint://localhost.evil/index.html", false},
    };
    for (const auto& [uri, ours] : cases) EXPECT_EQ(is_program_page(uri, pages), ours) << uri;
}
