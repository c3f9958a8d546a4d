#include <poll.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fake_page.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/stdio_transport.hpp"

using namespace ossel::mcp;
using nlohmann::json;
using ossel::automation::Bridge;
using ossel::testing::FakePage;

namespace {

// The transport between two pipes: the test writes its input and reads its output lines.
struct Stdio {
    int in[2];
    int out[2];
    std::shared_ptr<Bridge> bridge = std::make_shared<Bridge>(47816, false);
    std::shared_ptr<FakePage> page = std::make_shared<FakePage>();
    std::promise<void> ended;
    std::thread reader;
    std::string pending;

    Stdio() {
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        bridge->set_app_handle(page);
        bridge->mark_ready();
        reader = std::thread([this] {
            serve_stdio(bridge, in[0], std::make_shared<LineWriter>(out[1]), [this] { ended.set_value(); });
        });
    }
    ~Stdio() {
        if (in[1] >= 0) ::close(in[1]);
        reader.join();
        ::close(in[0]);
        ::close(out[0]);
        ::close(out[1]);
    }
    void write(std::string_view text) { ASSERT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    void close_input() {
        ::close(in[1]);
        in[1] = -1;
    }
    // The next whole line of output (without its line feed); "" after 20 s of nothing.
    std::string line() {
        for (;;) {
            if (auto nl = pending.find('\n'); nl != std::string::npos) {
                std::string l = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return l;
            }
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) return "";
            char buf[4096];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) return "";
            pending.append(buf, static_cast<std::size_t>(n));
        }
    }
};

}  // namespace

TEST(StdioTransport, LinesInAnswersOut) {
    Stdio s;
    s.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n");
    EXPECT_EQ(s.line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    // Blank lines and notifications answer nothing; the next answer is the -32700 of "x".
    s.write("\n   \t\n\r\n\xc2\xa0\xe3\x80\x80\n{\"method\":\"notifications/initialized\"}\nx\n");
    const auto bad = json::parse(s.line());
    EXPECT_EQ(bad["error"]["code"], -32700);
    EXPECT_EQ(bad["id"], nullptr);
    // Invalid UTF-8 is a parse error, not the end of the program.
    s.write("{\"id\":2,\"method\":\"ping\",\"x\":\"\xff\"}\n");
    EXPECT_EQ(json::parse(s.line())["error"]["code"], -32700);
    s.write("{\"id\":3,\"method\":\"ping\"}\n");
    EXPECT_EQ(s.line(), R"({"id":3,"jsonrpc":"2.0","result":{}})");
    // A slow call does not hold a ping sent after it.
    s.write(R"({"id":4,"method":"tools/call","params":{"name":"get_state"}})"
            "\n"
            R"({"id":5,"method":"ping"})"
            "\n");
    EXPECT_EQ(s.line(), R"({"id":5,"jsonrpc":"2.0","result":{}})");
    ASSERT_TRUE(s.page->wait_calls(1));
    s.bridge->deliver_reply(s.page->snapshot()[0].id, json{{"ok", true}});
    EXPECT_EQ(s.line(), R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"{\"ok\":true}","type":"text"}]}})");
    // A last line without its line feed is still read; then the end of input ends the transport.
    s.write(R"({"id":6,"method":"ping"})");
    s.close_input();
    EXPECT_EQ(s.line(), R"({"id":6,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(s.ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST(StdioTransport, BlankLines) {
    for (const char* blank : {"", " ", "\t\r", "\xc2\x85", "\xe2\x80\xa8 \xe3\x80\x80"}) EXPECT_TRUE(is_blank_line(blank)) << blank;
    for (const char* text : {"x", " {}", "\xc2\xa1", "\xe2\x80", "\xff", "\xf0\x9f\x98\x80"}) EXPECT_FALSE(is_blank_line(text)) << text;
}
