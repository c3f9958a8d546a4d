/*
 * Serves the MCP endpoint over HTTP: each request passes Host, Origin, path and method checks,
 * then its body is parsed as JSON-RPC and handed to the Bridge. The result becomes a JSON reply,
 * or 202 when there is none. http_starter wraps this in a SocketHttpServer that admits only peers
 * run by the current user.
 */
#include "mcp/http_transport.hpp"

#include <unistd.h>

#include <string>

#include "mcp/jsonrpc.hpp"

namespace ossel::mcp {

namespace {

// Only the header name is lowercased, so wanted must already be lowercase: "Host" matches "host",
// but "Host" as wanted never matches.
bool is_named(const std::string& name, std::string_view wanted) {
    if (name.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != wanted[i]) return false;
    }
    return true;
}

// The first matching header wins; later duplicates are ignored.
const std::string* first_header(const HttpRequest& request, std::string_view lower_name) {
    for (const auto& [name, value] : request.headers)
        if (is_named(name, lower_name)) return &value;
    return nullptr;
}

HttpResponse text(int status, const char* body) {
    return HttpResponse{status, {{"Content-Type", "text/plain; charset=UTF-8"}}, body};
}

}  // namespace

HttpResponse handle_http_request(const HttpRequest& request, BodyReader& body, std::uint16_t port,
                                 const MessageHandler& handle) {
    const std::string p = std::to_string(port);
    const std::string* host = first_header(request, "host");
    // A missing Host is refused. With port 8080, "localhost:8080" passes but "localhost" without a
    // port does not.
    if (!host || (*host != "127.0.0.1:" + p && *host != "localhost:" + p)) return text(403, "Forbidden host");
    const std::string* origin = first_header(request, "origin");
    // Origin is optional, but when present it must name the http scheme and the same port.
    if (origin && *origin != "http://127.0.0.1:" + p && *origin != "http://localhost:" + p)
        return text(403, "Forbidden origin");
    // The query string is dropped, so "/mcp?x=1" counts as "/mcp".
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path != "/" && path != "/mcp") return text(404, "Ossel Paint's MCP endpoint is /mcp");
    if (request.method != "POST") {
        auto r = text(405, "POST JSON-RPC messages to /mcp");
        r.headers.emplace_back("Allow", "POST");
        return r;
    }
    // The body is read only after every check passes, so a refused request never gets a 100
    // Continue.
    auto bytes = body.read(kMaxHttpBody);
    if (!bytes) return text(413, "Request too large");
    auto parsed = parse_message(*bytes);
    // Frees the raw body before the handler runs.
    bytes.reset();
    std::optional<nlohmann::json> answer;
    if (!parsed.value)
        answer = std::move(parsed.parse_error);
    else
        answer = handle(*parsed.value);
    // A message that needs no answer gets 202 with an empty body.
    if (!answer) return HttpResponse{202, {}, {}};
    return HttpResponse{200, {{"Content-Type", "application/json"}}, compact(*answer)};
}

automation::HttpStarter http_starter() {
    return [](std::shared_ptr<automation::Bridge> bridge, int fd, std::string& error)
               -> std::shared_ptr<automation::HttpServer> {
        // The server holds the Bridge only weakly: switching off or the end of the process lets go.
        std::weak_ptr<automation::Bridge> weak = bridge;
        HttpServerOptions options;
        options.peer_uid = loopback_peer_uid;
        options.own_uid = ::getuid();
        auto handler = [weak](const HttpRequest& request, BodyReader& body) {
            // The lock is taken per request: once the Bridge is gone, every request is answered
            // 503.
            auto b = weak.lock();
            if (!b) return HttpResponse{503, {{"Content-Type", "text/plain; charset=UTF-8"}}, "Shutting down"};
            return handle_http_request(request, body, b->port(),
                                       [&b](const nlohmann::json& message) { return handle_message(*b, message); });
        };
        return SocketHttpServer::start(fd, std::move(handler), std::move(options), error);
    };
}

}  // namespace ossel::mcp
