#pragma once
// Runs one tools/call: 23 tools go to the page command of the same name; guide, view_image,
// save_image and open_image do part of their work in the host. Results are shaped as MCP tool
// results; every failure is an error text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "automation/bridge.hpp"

namespace ossel::mcp {

struct ToolOutcome {
    nlohmann::json result;             // the tool result, when there is no error
    std::optional<std::string> error;  // the failure text
};

ToolOutcome call_tool(automation::Bridge& bridge, const std::string& name, nlohmann::json arguments);
nlohmann::json tool_result(nlohmann::json value, const nlohmann::json& extras);
nlohmann::json tool_error_result(const std::string& text);

struct ExportedImage {
    std::vector<std::uint8_t> bytes;
    std::string mime_type;
};
// The decoded file of an export reply, or the error text.
std::optional<ExportedImage> exported_image(const nlohmann::json& reply, std::string& error);
// The absolute path in the member "path", or the error text.
std::optional<std::string> required_absolute_path(const nlohmann::json& arguments, std::string& error);
// The save format a file name asks for: "png", "jpeg", "webp", or nullopt.
std::optional<std::string> format_from_path(std::string_view path);

// Files for agents: reads regular files of at most limit bytes; the system's error text on failure.
inline constexpr std::uint64_t kMaxImageFile = 256ull * 1024 * 1024;
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path, std::uint64_t limit, std::string& error);

// The built-in agent guide.
std::string_view agent_guide();

}  // namespace ossel::mcp
