#pragma once
// The MCP message layer: classifies one parsed JSON-RPC value (request, notification, peer
// response, batch, invalid), runs the method and gives back what to send, if anything. Stateless.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "automation/bridge.hpp"

namespace ossel::mcp {

inline constexpr const char* kServerVersion = "1.0.2";

std::optional<nlohmann::json> handle_message(automation::Bridge& bridge, const nlohmann::json& message);
std::optional<nlohmann::json> handle_request(automation::Bridge& bridge, const nlohmann::json& message);
nlohmann::json error_response(const nlohmann::json& id, int code, std::string message);
std::string negotiate_protocol_version(std::string_view requested);

// Parses one whole message (white space may surround it). On failure, the -32700 answer.
struct Parsed {
    std::optional<nlohmann::json> value;
    nlohmann::json parse_error;  // the error response when value is empty
};
Parsed parse_message(std::string_view text);

// Compact JSON, keys sorted, invalid UTF-8 replaced: what every transport writes.
std::string compact(const nlohmann::json& value);

}  // namespace ossel::mcp
