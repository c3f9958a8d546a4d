/*
 * Tests how a running window answers a second launch and how the launching side words the outcome.
 * on_second_launch raises the window and, when the arguments after the program path ask for HTTP
 * control, switches it on through the Bridge or reports why it cannot. A --mcp-url query only
 * reads the served port. handed_over_text and url_query_answer turn the reply and the delivery
 * result into text for the user. run_setup_hook stores the first app handle on the Bridge and
 * reports a failed HTTP start.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "automation/bridge.hpp"
#include "host/lifecycle.hpp"

using namespace ossel::host;

namespace {

// A minimal AppHandle: work posted to the main thread runs inline, every window counts as present,
// and scripts produce nothing. It is just enough for the Bridge to hold a handle.
struct NullApp final : AppHandle {
    void run_on_main(std::function<void()> fn) override { fn(); }
    bool has_window(std::string_view) const override { return true; }
    bool on_main_thread() const override { return false; }
    std::optional<std::string> evaluate_script(std::string_view, std::string,
                                               std::function<void(std::string)>) override {
        return std::nullopt;
    }
    void exit(int) override {}
};

}  // namespace

TEST(SecondLaunch, HttpIsAskedForByTheArgumentsAfterTheProgramPath) {
    struct Case {
        std::vector<std::string> args;
        bool wants_http;
    };
    // Flags must match exactly and in lower case. --mcp-http counts alone or with any value after
    // '=', even an empty one. --mcp, --AGENT and --mcp-htt do not count, and the first element is
    // never read as a flag.
    const Case cases[] = {
        {{"/usr/bin/osselpaint"}, false},
        {{"--agent"}, false},  // the program path itself never counts
        {{"osselpaint", "--agent"}, true},
        {{"osselpaint", "--mcp-http"}, true},
        {{"osselpaint", "--mcp-http=9000"}, true},
        {{"osselpaint", "--mcp-http="}, true},
        {{"osselpaint", "--mcp-http=x", "--new-window"}, true},
        {{"osselpaint", "--mcp", "--new-window", "--AGENT", "--mcp-htt"}, false},
    };
    for (const auto& c : cases) {
        // A fresh Bridge for each case keeps one case's HTTP attempt from affecting the next. No
        // HTTP starter is set, so asking for HTTP can only fail and be reported.
        ossel::automation::Bridge bridge(47816, false);
        std::vector<std::string> lines;
        int raised = 0;
        // The raise callback is counted and each reported line is collected, so that both side
        // effects can be checked per case.
        on_second_launch(bridge, c.args, [&] { ++raised; }, [&](std::string_view l) { lines.emplace_back(l); });
        EXPECT_EQ(raised, 1) << "the window is raised in every case";
        // Until the MCP server exists, asking for it reports why on standard error.
        EXPECT_EQ(lines.size(), c.wants_http ? 1u : 0u) << c.args.back();
    }
}

TEST(SecondLaunch, TheLaunchThatAskedForHttpIsToldWhereItIsServed) {
    // The second copy asked for port 47950; the window kept the one it started with.
    EXPECT_EQ(handed_over_text(true, 47950, {47816, ""}),
              "Ossel Paint is already running; its window serves MCP control at http://127.0.0.1:47816/mcp (not port "
              "47950: the port is chosen when the window starts; close it and start again to change it)");
    EXPECT_EQ(handed_over_text(true, 47816, {47816, ""}),
              "Ossel Paint is already running; its window serves MCP control at http://127.0.0.1:47816/mcp");
    EXPECT_EQ(handed_over_text(true, 47816, {std::nullopt, "port in use"}),
              "Ossel Paint is already running, and its window could not switch MCP control on: port in use");
    // Without a request for HTTP there is nothing to say, whatever the reply holds. An empty reply
    // says nothing either.
    EXPECT_EQ(handed_over_text(false, 47950, {47816, ""}), std::nullopt) << "a plain launch only raises the window";
    EXPECT_EQ(handed_over_text(true, 47816, {}), std::nullopt) << "a running copy that answers nothing";

    // Without a server to start, the answer carries the reason.
    ossel::automation::Bridge bridge(47816, false);
    const std::vector<std::string> args{"osselpaint", "--agent"};
    // A null raise callback is accepted. The returned reply carries the reason text and no port.
    const auto reply = on_second_launch(bridge, args, nullptr, [](std::string_view) {});
    EXPECT_FALSE(reply.http_error.empty());
    EXPECT_FALSE(reply.http_port);
}

TEST(SecondLaunch, AUrlQueryOnlyReadsThePortItNeitherSwitchesControlOnNorRaises) {
    struct Closing final : ossel::automation::HttpServer {
        explicit Closing(int fd) : fd(fd) {}
        ~Closing() override { unblock(); }
        void unblock() override {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        int fd;
    };
    // Port 0 lets the system choose the port once control is switched on.
    auto bridge = std::make_shared<ossel::automation::Bridge>(0, false);
    int started = 0;
    // The starter counts each start and returns a Closing, so no real server runs.
    bridge->set_http_starter([&](std::shared_ptr<ossel::automation::Bridge>, int fd, std::string&) {
        ++started;
        return std::make_shared<Closing>(fd);
    });
    int raised = 0;
    const auto raise = [&] { ++raised; };
    const auto quiet = [](std::string_view) {};
    // Control off: the question, even beside --agent, leaves it off and the window where it is.
    const std::vector<std::string> query{"osselpaint", "--agent", "--mcp-url"};
    // With control off, a query gets an empty reply even beside --agent. The starter must not have
    // run.
    EXPECT_EQ(on_second_launch(*bridge, query, raise, quiet), HandoffReply{});
    EXPECT_EQ(started, 0);
    // Control on (a system-chosen port): the question is told that port.
    ASSERT_EQ(bridge->set_http(true), std::nullopt);
    ASSERT_NE(bridge->port(), 0);
    // With control on, the query is answered with that port. Across both queries the window was
    // never raised and the starter ran only once.
    EXPECT_EQ(on_second_launch(*bridge, query, raise, quiet), (HandoffReply{bridge->port(), ""}));
    EXPECT_EQ(raised, 0);
    EXPECT_EQ(started, 1);
    // Switches control off again before the test's objects go away.
    bridge->set_http(false);
}

TEST(UrlQuery, NamesOnlyAServedUrlAndOtherwiseSaysWhyAndHowToSwitchItOn) {
    // The message used whenever a window was reached but serves no URL. It says how to switch
    // control on.
    const std::string off =
        "Ossel Paint is running, but its window does not serve MCP control: switch it on from Help \u2192 Connect "
        "an AI agent\u2026, or run osselpaint --agent";
    struct Case {
        HandoffDelivery delivery;
        HandoffReply reply;
        UrlQueryAnswer answer;
    };
    // Each row maps a delivery result and a reply to the expected answer: a URL, a message, and a
    // number. In these rows the number is 0 only when a URL is named. A port in the reply counts
    // only when delivery succeeded; a reply that holds only error text still names no URL.
    const Case cases[] = {
        {HandoffDelivery::Delivered, {47950, ""}, {"http://127.0.0.1:47950/mcp", "", 0}},
        {HandoffDelivery::Delivered, {}, {"", off, 1}},
        // A copy that answered a launch's error text still serves nothing.
        {HandoffDelivery::Delivered, {std::nullopt, "port in use"}, {"", off, 1}},
        {HandoffDelivery::NoListener, {},
         {"",
          "Ossel Paint is not running, so no window serves MCP control: start it with osselpaint --agent, or open "
          "it and switch control on from Help \u2192 Connect an AI agent\u2026",
          1}},
        {HandoffDelivery::ForeignListener, {47816, ""},
         {"", "another user answers where Ossel Paint listens for launches; no window of this user was asked", 1}},
        {HandoffDelivery::NotDelivered, {47816, ""},
         {"", "the running Ossel Paint did not answer (it refused the question or is busy); ask again", 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(url_query_answer(c.delivery, c.reply), c.answer) << static_cast<int>(c.delivery);
}

TEST(SetupHook, StoresTheFirstHandleOnlyAndDropsItsReference) {
    auto bridge = std::make_shared<ossel::automation::Bridge>(47816, false);
    auto first = std::make_shared<NullApp>();
    std::vector<std::string> lines;
    // The first call stores the handle. Its fourth argument is false, so no HTTP start is
    // attempted and nothing is reported.
    run_setup_hook(bridge, first, false, false, [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(bridge->app_handle(), first);
    EXPECT_TRUE(lines.empty());
    // A second handle is ignored, and the request to start HTTP fails with one reported line.
    run_setup_hook(bridge, std::make_shared<NullApp>(), false, true, [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(bridge->app_handle(), first);
    EXPECT_EQ(lines.size(), 1u) << "an HTTP start that fails is reported, and start-up goes on";
    // A use count of 1 shows the hook kept no copy of the bridge pointer after it returned.
    EXPECT_EQ(bridge.use_count(), 1);
}
