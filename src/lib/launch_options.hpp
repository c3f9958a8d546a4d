#pragma once
// Command line and environment, read once at start-up.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ossel::host {

inline constexpr std::uint16_t kDefaultMcpPort = 47816;
inline constexpr std::string_view kPortVariable = "OSSELPAINT_MCP_PORT";

struct LaunchOptions {
    bool stdio = false;
    bool http = false;
    bool new_window = false;
    std::uint16_t port = kDefaultMcpPort;

    bool operator==(const LaunchOptions&) const = default;
};

// At most one leading "+", then one or more ASCII digits worth at most 65535.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

// True when any argument (the program path included) is exactly "--license".
bool wants_license(std::span<const std::string> all_args);

// env_port is the raw value of OSSELPAINT_MCP_PORT, or nullopt when unset.
// args are the arguments after the program path.
LaunchOptions read_launch_options(std::span<const std::string> args,
                                  std::optional<std::string_view> env_port);

// One line for each port text that read_launch_options passed over (same arguments), saying so
// and naming the port used instead; empty when every one was a port number.
std::vector<std::string> ignored_port_warnings(std::span<const std::string> args,
                                               std::optional<std::string_view> env_port);

// A second launch asks the running copy for HTTP control with these arguments
// (after its program path); the port it names is ignored.
bool second_launch_wants_http(std::span<const std::string> args);

// "--mcp-url" only asks the running window where it serves MCP control: a launch that carries
// it neither switches control on nor raises the window, whatever else it carries.
inline constexpr std::string_view kUrlQueryArgument = "--mcp-url";
bool is_url_query(std::span<const std::string> args);

// Strict UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The fixed notice printed for "--license", without a trailing line break.
std::string_view license_notice();

}  // namespace ossel::host
