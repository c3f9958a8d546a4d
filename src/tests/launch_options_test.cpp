/*
 * Tests how the host reads its launch options: the rules for port text, how the environment port
 * and the command-line flags combine into a LaunchOptions, the warning for each port text that was
 * ignored, the license flag, whether a second launch asks for HTTP, and the UTF-8 check applied to
 * environment text. The expected values fix the default port 47816, that a valid --mcp-http= port
 * outranks the environment and a later valid one outranks an earlier, and that flags match only
 * when spelled exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/launch_options.hpp"

using namespace ossel::host;

TEST(PortText, AcceptsAndRefuses) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    };
    // Accepted: one optional leading plus, any number of leading zeros and a value up to 65535.
    // Refused: empty text, a plus alone, two signs, a minus, surrounding spaces, trailing letters,
    // digit separators, full-width digits, and values past 65535 however many digits they have.
    const Case cases[] = {
        {"8080", 8080},  {"+8080", 8080}, {"08080", 8080}, {"0", 0},          {"65535", 65535},
        {"000000000000000000047816", 47816},
        {"", {}},        {"+", {}},       {"++1", {}},     {"-1", {}},        {" 80", {}},
        {"80 ", {}},     {"65536", {}},   {"80a", {}},     {"99999999999999999999", {}},
        {"1_000", {}},   {"８０", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_port_text(c.text), c.port) << '"' << c.text << '"';
}

TEST(LaunchOptions, EnvironmentAndArguments) {
    struct Case {
        std::optional<std::string_view> env;
        std::vector<std::string> args;
        // The expected struct is filled positionally; from the rows, the first flag is set by
        // --mcp, the second by --mcp-http with or without a value or by --agent, the third by
        // --new-window, and the last field is the port.
        LaunchOptions expected;
    };
    // A bad environment value leaves the default 47816; a bad or empty --mcp-http= value still
    // sets the second flag but keeps the port from the environment or the default, and a repeated
    // flag changes nothing.
    const Case cases[] = {
        {{}, {}, {false, false, false, 47816}},
        {"+8080", {}, {false, false, false, 8080}},
        {"08080", {}, {false, false, false, 8080}},
        {"0", {}, {false, false, false, 0}},
        {"", {}, {false, false, false, 47816}},
        {"+", {}, {false, false, false, 47816}},
        {"-1", {}, {false, false, false, 47816}},
        {" 8080", {}, {false, false, false, 47816}},
        {"65536", {}, {false, false, false, 47816}},
        {"80a", {}, {false, false, false, 47816}},
        {"8080", {"--mcp-http=9000"}, {false, true, false, 9000}},
        {"8080", {"--mcp-http="}, {false, true, false, 8080}},
        {{}, {"--mcp-http=abc"}, {false, true, false, 47816}},
        {{}, {"--mcp-http=9000", "--mcp-http=x"}, {false, true, false, 9000}},
        {{}, {"--mcp-http=9000", "--mcp-http=+9001"}, {false, true, false, 9001}},
        {{}, {"--agent"}, {false, true, false, 47816}},
        {{}, {"--mcp", "--mcp-http"}, {true, true, false, 47816}},
        {{}, {"--new-window", "--new-window"}, {false, false, true, 47816}},
        {{}, {"--MCP", "-mcp", "--mcp=1", "--mcp-htt", "--AGENT", "mcp"}, {false, false, false, 47816}},
    };
    for (const auto& c : cases) {
        const auto got = read_launch_options(c.args, c.env);
        EXPECT_EQ(got, c.expected) << "env=" << (c.env ? std::string(*c.env) : "(unset)")
                                   << " first arg=" << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST(LaunchOptions, IgnoredPortTextsAreNamedWithThePortUsed) {
    struct Case {
        std::optional<std::string_view> env;
        std::vector<std::string> args;
        std::vector<std::string> warnings;
    };
    // Every warning ends with the port finally used, which is known only after all sources are
    // read: in the last row 65536 and -1 are both named with 9001.
    const std::string not_a_port = ": not a port number (a whole number from 0 to 65535); port ";
    const Case cases[] = {
        {{}, {}, {}},
        {"+8080", {"--mcp-http=09000"}, {}},
        {"80a", {}, {"ignored OSSELPAINT_MCP_PORT=\"80a\"" + not_a_port + "47816 is used"}},
        {"", {"--agent"}, {"ignored OSSELPAINT_MCP_PORT=\"\"" + not_a_port + "47816 is used"}},
        {"80\xff", {}, {"ignored OSSELPAINT_MCP_PORT: not valid Unicode text; port 47816 is used"}},
        {"8080", {"--mcp-http="}, {"ignored --mcp-http=" + not_a_port + "8080 is used"}},
        {{}, {"--mcp-http=9000", "--mcp-http=x"}, {"ignored --mcp-http=x" + not_a_port + "9000 is used"}},
        // Each ignored text names the port that is used in the end.
        {"65536", {"--mcp-http=-1", "--mcp-http=9001"},
         {"ignored OSSELPAINT_MCP_PORT=\"65536\"" + not_a_port + "9001 is used",
          "ignored --mcp-http=-1" + not_a_port + "9001 is used"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ignored_port_warnings(c.args, c.env), c.warnings)
            << "env=" << (c.env ? std::string(*c.env) : "(unset)") << " args=" << c.args.size();
}

TEST(LaunchOptions, EnvironmentThatIsNotTextIsIgnored) {
    const std::string bad = "80\xff";
    // The same refusal seen through the resulting port: the whole value is dropped and the default
    // is used.
    EXPECT_EQ(read_launch_options({}, std::string_view(bad)).port, 47816);
}

TEST(LaunchOptions, LicenseAnywhereIncludingProgramPath) {
    EXPECT_TRUE(wants_license(std::vector<std::string>{"osselpaint", "--mcp", "--license"}));
    EXPECT_TRUE(wants_license(std::vector<std::string>{"--license"}));
    // Only the exact flag counts, in any position including the first element, where a real
    // argument list holds the program path.
    EXPECT_FALSE(wants_license(std::vector<std::string>{"osselpaint", "--License", "--license=1"}));
}

TEST(LaunchOptions, SecondLaunchHttpWish) {
    using Args = std::vector<std::string>;
    EXPECT_TRUE(second_launch_wants_http(Args{"--agent"}));
    EXPECT_TRUE(second_launch_wants_http(Args{"x", "--mcp-http"}));
    EXPECT_TRUE(second_launch_wants_http(Args{"--mcp-http="}));
    EXPECT_TRUE(second_launch_wants_http(Args{"--mcp-http=9000"}));
    // --mcp-http alone or followed by = and any value counts, as does --agent; near misses and the
    // other flags do not.
    EXPECT_FALSE(second_launch_wants_http(Args{"--mcp", "--new-window", "--mcp-http-", "--mcp-htt"}));
}

TEST(Utf8, ValidAndInvalid) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain --mcp"));
    EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa8"));
    // Each entry is a byte sequence the check must refuse; the last shows that a bad byte after
    // valid ASCII is still caught.
    const char* bad[] = {"\xff", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                         "\xe2\x82", "a\x80"};
    for (const char* b : bad) EXPECT_FALSE(is_valid_utf8(b)) << "case " << b;
}

TEST(LicenseNotice, NamesTheProductAndIsFixed) {
    const auto notice = license_notice();
    EXPECT_TRUE(notice.starts_with("Ossel Paint 1.0.2\n"));
    // Comparing two calls shows the notice is the same text each time.
    EXPECT_EQ(notice, license_notice());
}
