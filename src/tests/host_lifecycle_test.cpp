#include <gtest/gtest.h>

#include "automation/bridge.hpp"
#include "host/lifecycle.hpp"

using namespace ossel::host;

namespace {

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
        ossel::automation::Bridge bridge(47816, false);
        std::vector<std::string> lines;
        int raised = 0;
        on_second_launch(bridge, c.args, [&] { ++raised; }, [&](std::string_view l) { lines.emplace_back(l); });
        EXPECT_EQ(raised, 1) << "the window is raised in every case";
        // Until the MCP server exists, asking for it reports why on standard error.
        EXPECT_EQ(lines.size(), c.wants_http ? 1u : 0u) << c.args.back();
    }
}

TEST(SetupHook, StoresTheFirstHandleOnlyAndDropsItsReference) {
    auto bridge = std::make_shared<ossel::automation::Bridge>(47816, false);
    auto first = std::make_shared<NullApp>();
    std::vector<std::string> lines;
    run_setup_hook(bridge, first, false, false, [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(bridge->app_handle(), first);
    EXPECT_TRUE(lines.empty());
    run_setup_hook(bridge, std::make_shared<NullApp>(), false, true, [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(bridge->app_handle(), first);
    EXPECT_EQ(lines.size(), 1u) << "an HTTP start that fails is reported, and start-up goes on";
    EXPECT_EQ(bridge.use_count(), 1);
}
