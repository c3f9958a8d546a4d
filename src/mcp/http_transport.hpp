#pragma once
// MCP over local HTTP: JSON-RPC messages POSTed to /mcp on 127.0.0.1, one JSON answer each.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "automation/bridge.hpp"
#include "mcp/http_server.hpp"

namespace ossel::mcp {

inline constexpr std::size_t kMaxHttpBody = 268'435'456;  // 256 MiB

using MessageHandler = std::function<std::optional<nlohmann::json>(const nlohmann::json&)>;

// The checks in order (Host, Origin, path, method, body size), then the message.
HttpResponse handle_http_request(const HttpRequest& request, BodyReader& body, std::uint16_t port,
                                 const MessageHandler& handle);

// What the Bridge calls to start serving a bound socket: the strict server, peers of other
// users refused, each request answered through handle_message.
automation::HttpStarter http_starter();

}  // namespace ossel::mcp
