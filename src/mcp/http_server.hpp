#pragma once
// A small, strict HTTP/1.1 server for the MCP endpoint on a listening socket that the caller
// bound: one accepting thread, one thread per connection, bounded heads and bodies, keep-alive
// only while the connection is in step, 100 Continue only when the handler reads the body.
// Another user's peer is refused at accept; a request head must arrive whole within a deadline,
// and an answer the peer stops taking ends the connection at the idle limit; connections beyond
// the cap are answered 503, so slow or foreign peers cannot lock the owner out.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "automation/bridge.hpp"
#include "mcp/peer_lookup.hpp"

namespace ossel::mcp {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target;
    std::string version;  // "HTTP/1.1" or "HTTP/1.0"
    HeaderList headers;   // in the order sent
    bool expect_continue = false;
};

struct HttpResponse {
    int status = 200;
    HeaderList headers;  // Content-Length and Connection are the server's
    std::string body;
};

class BodyReader {
public:
    virtual ~BodyReader() = default;
    // The whole body; nullopt when it cannot be read or is longer than max_bytes. The first read
    // of a request that asked for it sends the interim 100 Continue.
    virtual std::optional<std::string> read(std::size_t max_bytes) = 0;
};

using RequestHandler = std::function<HttpResponse(const HttpRequest&, BodyReader&)>;

struct HttpServerOptions {
    std::size_t max_connections = 16;  // each may hold a body of up to 256 MiB
    std::size_t max_head = 64 * 1024;
    // The whole head of a request, from the connection's start or the request's first byte.
    std::chrono::milliseconds head_timeout{10'000};
    // A kept-alive connection waiting for its next request, and a body that stops arriving.
    std::chrono::milliseconds idle_timeout{60'000};
    // How long a refused connection is read and its bytes dropped, so that it sees the answer
    // rather than a reset.
    std::chrono::milliseconds refusal_linger{2'000};
    // The user that owns the other end of a loopback connection. Not found or another user is
    // refused 403; a lookup that failed (out of descriptors) is answered 503 like a full server.
    std::function<PeerLookup(int fd)> peer_uid;
    uid_t own_uid = 0;
    // Takes the next pending connection like accept4; a seam for tests of running out of descriptors.
    std::function<int(int listen_fd)> accept_connection;
};

class SocketHttpServer final : public automation::HttpServer {
public:
    // Takes over listen_fd; null and error on failure (the socket is closed then).
    static std::shared_ptr<SocketHttpServer> start(int listen_fd, RequestHandler handler, HttpServerOptions options,
                                                   std::string& error);
    ~SocketHttpServer() override;
    void unblock() override;

    struct Shared;

private:
    SocketHttpServer() = default;
    std::shared_ptr<Shared> shared_;
    std::thread accept_thread_;
    std::atomic<bool> stopped_{false};
};

}  // namespace ossel::mcp
