/*
 * Tests the host's window rules as tables of inputs and expected answers: which title a window
 * shows, the launch time read from a startup id, which activation token is used, whether the page
 * holds a close request open, and which addresses count as the program's own page and may replace
 * or move within its document. Each check passes plain strings and optionals, with no window or
 * display set up, so every row is one call and one comparison.
 */
#include <gtest/gtest.h>

#include "lib/window_rules.hpp"

using namespace ossel::host;

TEST(WindowTitle, FollowsThePageUnlessItHasNone) {
    EXPECT_EQ(window_title_for("Untitled — Ossel Paint", "Ossel Paint"), "Untitled — Ossel Paint");
    EXPECT_EQ(window_title_for("sky.png — Ossel Paint", "Ossel Paint"), "sky.png — Ossel Paint");
    // A title that is empty or only whitespace, tabs or line feeds falls back to the second
    // argument; any other title is kept exactly as given.
    for (const char* none : {"", " ", "\t\n "}) EXPECT_EQ(window_title_for(none, "Ossel Paint"), "Ossel Paint") << none;
}

TEST(StartupTime, ReadFromTheStartupId) {
    // The time is the digits after the last marker in the id; they must all be digits, nonzero and
    // fit 32 bits, so 4294967295 is accepted and 4294967296 is refused.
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
    // An empty token counts as absent, just like nullopt, so the startup id is used; with neither,
    // the answer is the empty string.
    EXPECT_EQ(activation_token_of(std::nullopt, "id_TIME5"), "id_TIME5");
    EXPECT_EQ(activation_token_of(std::nullopt, std::nullopt), "");
}

TEST(CloseRequest, OnlyAPageThatAsksKeepsTheWindowOpen) {
    EXPECT_TRUE(page_keeps_window_open("asking"));
    // The match is exact and case-sensitive: a different case, a trailing space or any other
    // answer does not keep the window open.
    for (const char* other : {"close", "", "Asking", "asking ", "undefined"})
        EXPECT_FALSE(page_keeps_window_open(other)) << other;
    EXPECT_FALSE(page_keeps_window_open(std::nullopt)) << "no answer";
}

TEST(MainFrame, OnlyTheProgramsOwnPageWithAnyQueryOrFragment) {
    const std::vector<std::string> pages = {"osselpaint://localhost/index.html"};
    // A query or fragment after a listed page still matches, but a longer path, another path or
    // another host does not, so matching must stop at the end of the listed address rather than
    // take any string that merely begins with it.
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

TEST(MainFrame, OnlyTheProgramsOwnLoadBringsANewDocumentOfThePage) {
    const std::vector<std::string> pages = {"osselpaint://localhost/index.html"};
    const std::string page = "osselpaint://localhost/index.html";
    // Each case gives the address asked for, the address on show (empty before the first load),
    // the address the program itself is loading (empty when the load is not its own), and whether
    // the navigation submits a form.
    const struct {
        const char* uri;
        const char* showing;
        const char* own_load;
        bool form;
        bool allowed;
    } cases[] = {
        {"osselpaint://localhost/index.html", "", "osselpaint://localhost/index.html", false, true},  // the first load
        {"osselpaint://localhost/index.html?recovered", page.c_str(), "osselpaint://localhost/index.html?recovered", false, true},
        // A script's reload, or another address of the same page: the document would go.
        {"osselpaint://localhost/index.html", page.c_str(), "", false, false},
        {"osselpaint://localhost/index.html?x=1", page.c_str(), "", false, false},
        {"osselpaint://localhost/index.html?x=1", page.c_str(), "osselpaint://localhost/index.html", false, false},
        // A form, even to the program's own load.
        {"osselpaint://localhost/index.html?q=1", page.c_str(), "", true, false},
        {"osselpaint://localhost/index.html", "", "osselpaint://localhost/index.html", true, false},
        // A fragment of the page on show moves within it.
        {"osselpaint://localhost/index.html#layers", page.c_str(), "", false, true},
        {"osselpaint://localhost/index.html#b", "osselpaint://localhost/index.html#a", "", false, true},
        {"osselpaint://localhost/index.html?x=1#b", page.c_str(), "", false, false},
        // Nothing but the page, whoever asks.
        {"about:blank", page.c_str(), "about:blank", false, false},
        {"osselpaint://localhost/missing.html", page.c_str(), "osselpaint://localhost/missing.html", false, false},
    };
    // Read together, the rows allow a new document only as the program's own load of the very same
    // address without a form, allow a fragment-only change of the page on show from any source,
    // and refuse a changed query even when a fragment follows it.
    for (const auto& c : cases)
        EXPECT_EQ(window_navigation_allowed(c.uri, c.showing, c.own_load, c.form, pages), c.allowed)
            << c.uri << " showing " << c.showing << " own load " << c.own_load << (c.form ? " (form)" : "");
}
