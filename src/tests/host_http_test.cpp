#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fake_page.hpp"
#include "mcp/http_server.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/jsonrpc.hpp"

using namespace ossel::mcp;
using nlohmann::json;
using ossel::automation::Bridge;
using ossel::testing::FakePage;

namespace {

constexpr const char* kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

struct Reply {
    int status = 0;
    std::string head;  // status line and fields
    std::string body;
    bool has(std::string_view field) const { return head.find(field) != std::string::npos; }
};

// One response from a connection; buffer keeps what was read beyond it. status 0 on end of stream.
Reply read_reply(int fd, std::string& buffer, int timeout_ms = 20000) {
    Reply r;
    const auto fill = [&] {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return r;
    r.head = buffer.substr(0, end + 2);
    buffer.erase(0, end + 4);
    r.status = std::stoi(r.head.substr(9, 3));
    std::size_t length = 0;
    if (const auto at = r.head.find("Content-Length: "); at != std::string::npos) length = std::stoul(r.head.substr(at + 16));
    while (buffer.size() < length)
        if (!fill()) break;
    r.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return r;
}

bool at_end(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, 0) == 0;
}

std::string request(std::string_view method, std::string_view target, const std::vector<std::string>& fields,
                    std::string_view body) {
    std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    for (const auto& f : fields) out += f + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

struct Endpoint {
    std::shared_ptr<Bridge> bridge =
        std::make_shared<Bridge>(0, false, ossel::automation::BridgeTimings{std::chrono::seconds(30), std::chrono::seconds(30)});
    std::shared_ptr<FakePage> page = std::make_shared<FakePage>();
    Endpoint() {
        bridge->set_app_handle(page);
        bridge->mark_ready();
        bridge->set_http_starter(http_starter());
        EXPECT_EQ(bridge->set_http(true), std::nullopt);
    }
    ~Endpoint() { bridge->set_http(false); }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(bridge->port()); }
    std::string port() const { return std::to_string(bridge->port()); }
    // Big bodies take their time on a loaded machine: the answer may come minutes later.
    Reply once(const std::string& raw, int timeout_ms = 20000) {
        const int fd = connect_to(bridge->port());
        std::string buffer;
        send_all(fd, raw);
        auto r = read_reply(fd, buffer, timeout_ms);
        ::close(fd);
        return r;
    }
};

}  // namespace

TEST(HttpTransport, ChecksInOrderAndTheirAnswers) {
    Endpoint e;
    const std::string p = e.port();
    struct Case {
        std::string method, target;
        std::vector<std::string> fields;
        std::string body;
        int status;
        std::string answer;
    };
    const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
    const std::vector<Case> cases = {
        {"POST", "/mcp", {"Host: 127.0.0.1:" + p}, kPing, 200, pong},
        {"POST", "/mcp", {"host: localhost:" + p, "Content-Type: text/plain"}, kPing, 200, pong},
        {"POST", "/mcp", {"Host: LOCALHOST:" + p}, kPing, 403, "Forbidden host"},
        {"POST", "/mcp", {"Host: 127.0.0.1"}, kPing, 403, "Forbidden host"},
        {"POST", "/mcp", {}, kPing, 403, "Forbidden host"},
        {"POST", "/mcp", {"Host: 127.0.0.1:" + p + "0"}, kPing, 403, "Forbidden host"},
        {"POST", "/mcp", {"Host: evil.example", "Host: 127.0.0.1:" + p}, kPing, 403, "Forbidden host"},
        {"POST", "/mcp", {"Host: 127.0.0.1:" + p, "Origin: http://localhost:" + p}, kPing, 200, pong},
        {"POST", "/mcp", {"Host: 127.0.0.1:" + p, "Origin: https://localhost:" + p}, kPing, 403, "Forbidden origin"},
        {"POST", "/mcp", {"Host: 127.0.0.1:" + p, "Origin: null"}, kPing, 403, "Forbidden origin"},
        {"POST", "/", {"Host: 127.0.0.1:" + p}, kPing, 200, pong},
        {"POST", "/mcp?x=1", {"Host: 127.0.0.1:" + p}, kPing, 200, pong},
        {"POST", "/mcp/", {"Host: 127.0.0.1:" + p}, kPing, 404, "Ossel Paint's MCP endpoint is /mcp"},
        {"POST", "/MCP", {"Host: 127.0.0.1:" + p}, kPing, 404, "Ossel Paint's MCP endpoint is /mcp"},
        {"OPTIONS", "/mcp", {"Host: 127.0.0.1:" + p, "Origin: http://127.0.0.1:" + p}, "", 405, "POST JSON-RPC messages to /mcp"},
        {"OPTIONS", "/mcp", {"Host: 127.0.0.1:" + p, "Origin: https://example.com"}, "", 403, "Forbidden origin"},
        {"GET", "/mcp", {"Host: 127.0.0.1:" + p}, "", 405, "POST JSON-RPC messages to /mcp"},
        {"GET", "/other", {"Host: 127.0.0.1:" + p}, "", 404, "Ossel Paint's MCP endpoint is /mcp"},
        {"GET", "/other", {"Host: other:" + p}, "", 403, "Forbidden host"},
        {"POST", "/mcp", {"Host: 127.0.0.1:" + p}, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
        {"POST", "/mcp", {"Host: 127.0.0.1:" + p}, "x", 200, ""},
    };
    for (const auto& c : cases) {
        const auto r = e.once(request(c.method, c.target, c.fields, c.body));
        const std::string label = c.method + " " + c.target + " " + (c.fields.empty() ? "" : c.fields[0]);
        EXPECT_EQ(r.status, c.status) << label;
        if (c.status == 200 && c.answer.empty()) {
            const auto j = json::parse(r.body);
            EXPECT_EQ(j["error"]["code"], -32700) << label;
            EXPECT_EQ(j["id"], nullptr);
        } else {
            EXPECT_EQ(r.body, c.answer) << label;
        }
        EXPECT_FALSE(r.has("Access-Control")) << label;
        EXPECT_TRUE(r.has("Content-Length: ")) << label;
        if (c.status == 200) {
            EXPECT_TRUE(r.has("Content-Type: application/json\r\n")) << label;
        }
        if (c.status == 202) {
            EXPECT_FALSE(r.has("Content-Type")) << label;
        }
        if (c.status == 403 || c.status == 404) {
            EXPECT_TRUE(r.has("Content-Type: text/plain; charset=UTF-8\r\n")) << label;
        }
        if (c.status == 405) {
            EXPECT_TRUE(r.has("Allow: POST\r\n")) << label;
        }
    }
}

TEST(HttpTransport, BodyLimitIsExactly256MiB) {
    Endpoint e;
    std::string body = kPing;
    body.resize(kMaxHttpBody, ' ');
    const auto ok = e.once(request("POST", "/mcp", {e.host()}, body), 240000);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
    body.clear();
    body.shrink_to_fit();

    // One byte more is refused from its length alone, before any body is sent.
    const int fd = connect_to(e.bridge->port());
    std::string buffer;
    send_all(fd, "POST /mcp HTTP/1.1\r\n" + e.host() + "\r\nContent-Length: " + std::to_string(kMaxHttpBody + 1) + "\r\n\r\n");
    const auto big = read_reply(fd, buffer);
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body, "Request too large");
    EXPECT_TRUE(at_end(fd));
    ::close(fd);

    // A chunked body that grows past the limit is refused as well.
    const int chunked = connect_to(e.bridge->port());
    buffer.clear();
    send_all(chunked, "POST /mcp HTTP/1.1\r\n" + e.host() + "\r\nTransfer-Encoding: chunked\r\n\r\n10000001\r\n");
    EXPECT_EQ(read_reply(chunked, buffer).status, 413);
    ::close(chunked);
    const auto small_chunks = e.once("POST /mcp HTTP/1.1\r\n" + e.host() + "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"id\"\r\n" +
                                     "1e\r\n:1,\"method\":\"ping\",\"x\":\"\\r\\n\"}\r\n0\r\n\r\n");
    EXPECT_EQ(small_chunks.status, 200);
    EXPECT_EQ(small_chunks.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

TEST(HttpTransport, ContinueOnlyAfterTheChecksAndKeepAliveInStep) {
    Endpoint e;
    const std::string body = kPing;
    {
        const int fd = connect_to(e.bridge->port());
        std::string buffer;
        send_all(fd, "POST /mcp HTTP/1.1\r\n" + e.host() + "\r\nExpect: 100-continue\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n");
        EXPECT_EQ(read_reply(fd, buffer).status, 100) << "the interim answer comes before the body is sent";
        send_all(fd, body);
        EXPECT_EQ(read_reply(fd, buffer).status, 200);
        // The same connection serves the next two requests, sent back to back.
        send_all(fd, request("POST", "/mcp", {e.host()}, body) + request("GET", "/mcp", {e.host()}, ""));
        EXPECT_EQ(read_reply(fd, buffer).status, 200);
        EXPECT_EQ(read_reply(fd, buffer).status, 405);
        send_all(fd, request("POST", "/mcp", {e.host()}, body));
        EXPECT_EQ(read_reply(fd, buffer).status, 200);
        ::close(fd);
    }
    {
        const int fd = connect_to(e.bridge->port());
        std::string buffer;
        send_all(fd, "POST /mcp HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
        const auto r = read_reply(fd, buffer);
        EXPECT_EQ(r.status, 403) << "no 100 for a refused request";
        EXPECT_TRUE(r.has("Connection: close"));
        EXPECT_TRUE(at_end(fd));
        ::close(fd);
    }
    {
        // A refused request whose body was never read: the connection closes rather than reading
        // that body as the next request.
        const int fd = connect_to(e.bridge->port());
        std::string buffer;
        const std::string smuggled = request("POST", "/mcp", {e.host()}, body);
        send_all(fd, request("POST", "/mcp", {"Host: x"}, smuggled));
        EXPECT_EQ(read_reply(fd, buffer).status, 403);
        EXPECT_TRUE(at_end(fd));
        EXPECT_TRUE(buffer.empty());
        ::close(fd);
    }
    {
        // A refusal without a body keeps the connection.
        const int fd = connect_to(e.bridge->port());
        std::string buffer;
        send_all(fd, request("GET", "/x", {e.host()}, "") + request("POST", "/mcp", {e.host()}, body));
        EXPECT_EQ(read_reply(fd, buffer).status, 404);
        EXPECT_EQ(read_reply(fd, buffer).status, 200);
        ::close(fd);
    }
    for (const std::string bad : {"NOT HTTP\r\n\r\n", "POST /mcp HTTP/2.0\r\n\r\n",
                                  "POST /mcp HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
                                  "POST /mcp HTTP/1.1\r\nBad Field: x\r\n\r\n",
                                  "POST /mcp HTTP/1.1\r\nContent-Length: -1\r\n\r\n"}) {
        const auto r = e.once(bad);
        EXPECT_GE(r.status, 400) << bad;
        EXPECT_TRUE(r.has("Connection: close")) << bad;
    }
    EXPECT_EQ(e.once("POST /mcp HTTP/1.1\r\n" + std::string(70 * 1024, 'x') + "\r\n\r\n").status, 431);
}

TEST(HttpTransport, AClientThatLeavesMidCallAndConcurrentCalls) {
    Endpoint e;
    const std::string call = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"get_state"}})";
    {
        const int fd = connect_to(e.bridge->port());
        send_all(fd, request("POST", "/mcp", {e.host()}, call));
        ASSERT_TRUE(e.page->wait_calls(1));
        ::close(fd);
    }
    // The slow call still waits; a ping is answered meanwhile.
    EXPECT_EQ(e.once(request("POST", "/mcp", {e.host()}, kPing)).status, 200);
    EXPECT_EQ(e.bridge->pending_count(), 1u);
    auto waiting = std::async(std::launch::async, [&] { return e.once(request("POST", "/mcp", {e.host()}, call)); });
    ASSERT_TRUE(e.page->wait_calls(2));
    for (const auto& c : e.page->snapshot()) e.bridge->deliver_reply(c.id, json{{"ok", true}, {"value", {{"n", 1}}}});
    const auto answered = waiting.get();
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(answered.body, R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"{\"n\":1}","type":"text"}]}})");
    EXPECT_EQ(e.once(request("POST", "/mcp", {e.host()}, kPing)).status, 200) << "the server lives on";
}

TEST(HttpTransport, SwitchingOffAndOnServesTheSamePort) {
    Endpoint e;
    const auto port = e.bridge->port();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(e.bridge->set_http(false), std::nullopt);
        EXPECT_EQ(connect_to(port), -1) << "nothing listens once switched off";
        ASSERT_EQ(e.bridge->set_http(true), std::nullopt);
        ASSERT_EQ(e.once(request("POST", "/mcp", {e.host()}, kPing)).status, 200) << "round " << i;
    }
}

TEST(HttpServer, PeersOfAnotherUserAreRefusedAndConnectionsAreCapped) {
    const auto listen_on = [](std::uint16_t& port) { return ossel::testing::listen_on_free_port(port); };
    const auto ok = [](const HttpRequest&, BodyReader& body) {
        body.read(1024);
        return HttpResponse{200, {}, "fine"};
    };
    std::optional<uid_t> seen;
    {
        std::uint16_t port = 0;
        HttpServerOptions options;
        options.own_uid = ::getuid();
        options.peer_uid = [&](int fd) {
            seen = loopback_peer_uid(fd);
            return std::optional<uid_t>(::getuid() + 1);
        };
        std::string error;
        auto server = SocketHttpServer::start(listen_on(port), ok, options, error);
        ASSERT_TRUE(server) << error;
        // The answer comes at accept, before the peer has sent anything, and a request sent
        // meanwhile does not turn it into a reset.
        for (const bool sends : {false, true}) {
            const int fd = connect_to(port);
            std::string buffer;
            if (sends) send_all(fd, "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
            const auto r = read_reply(fd, buffer);
            EXPECT_EQ(r.status, 403) << sends;
            EXPECT_EQ(r.body, "Forbidden user");
            EXPECT_TRUE(r.has("Connection: close"));
            EXPECT_TRUE(at_end(fd));
            ::close(fd);
        }
        server->unblock();
    }
    ASSERT_TRUE(seen) << "the real lookup finds the peer of a loopback connection";
    EXPECT_EQ(*seen, ::getuid());
    {
        std::uint16_t port = 0;
        HttpServerOptions options;
        options.max_connections = 2;
        std::string error;
        auto server = SocketHttpServer::start(listen_on(port), ok, options, error);
        const int a = connect_to(port), b = connect_to(port);
        std::string buffer;
        // Both are being served: each answers a request.
        for (int fd : {a, b}) {
            send_all(fd, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
            EXPECT_EQ(read_reply(fd, buffer).status, 200);
        }
        const int c = connect_to(port);
        const auto busy = read_reply(c, buffer);
        EXPECT_EQ(busy.status, 503);
        EXPECT_EQ(busy.body, "Too many connections");
        for (int fd : {a, b, c}) ::close(fd);
        server->unblock();
    }
}

namespace {

constexpr uid_t kNobody = 65534;

// A client played by another user: a child process that drops to uid, connects to port, sends
// raw and hands back through the returned pipe whatever it reads until the server closes.
struct OtherUserClient {
    pid_t pid = -1;
    int output = -1;
    OtherUserClient(uid_t uid, std::uint16_t port, std::string_view raw) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            // Only system calls from here: the parent has threads.
            ::close(pipe_fds[0]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A server that keeps the connection open ends the read after a while.
            const timeval wait{20, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
            if (::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(raw.size())) ::_exit(4);
            char chunk[4096];
            ssize_t n;
            while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) (void)!::write(pipe_fds[1], chunk, static_cast<std::size_t>(n));
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        output = pipe_fds[0];
    }
    // What the client read, once it is done.
    std::string finish() {
        std::string out;
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(output, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(n));
        ::close(output);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's client ran to its end";
        return out;
    }
};

// A server that answers "document state" and notes whether it ever did, with the peer lookup given.
std::shared_ptr<SocketHttpServer> guarded_server(std::uint16_t& port, std::function<std::optional<uid_t>(int)> peer_uid,
                                                 std::atomic<bool>& served) {
    HttpServerOptions options;
    options.own_uid = ::getuid();
    options.peer_uid = std::move(peer_uid);
    std::string error;
    auto server = SocketHttpServer::start(
        ossel::testing::listen_on_free_port(port),
        [&served](const HttpRequest&, BodyReader&) {
            served = true;
            return HttpResponse{200, {}, "document state"};
        },
        options, error);
    EXPECT_TRUE(server) << error;
    return server;
}

}  // namespace

// The real lookup must name the client's user, not the owner of the server's own end of the
// connection (both ends are in the kernel's table, with the same two addresses swapped).
TEST(HttpServer, TheRealLookupNamesAnotherUsersClient) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play a second user";
    std::uint16_t port = 0;
    const int listener = ossel::testing::listen_on_free_port(port);
    OtherUserClient client(kNobody, port, "x");
    ASSERT_GT(client.pid, 0);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    char byte;
    ASSERT_EQ(::recv(fd, &byte, 1, 0), 1) << "the client is connected";
    EXPECT_EQ(loopback_peer_uid(fd), std::optional<uid_t>(kNobody));
    ::close(fd);
    ::close(listener);
    client.finish();

    // And the server with the real lookup refuses that user's request.
    std::atomic<bool> served = false;
    auto server = guarded_server(port, loopback_peer_uid, served);
    ASSERT_TRUE(server);
    OtherUserClient other(kNobody, port, "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    const std::string reply = other.finish();
    EXPECT_EQ(reply.find("document state"), std::string::npos) << reply;
    EXPECT_FALSE(served);
    server->unblock();
}

// A peer whose user is unknown is refused like one of another user; the handler never runs.
TEST(HttpServer, PeersWhoseUserCannotBeFoundAreRefused) {
    for (const auto found : {std::optional<uid_t>(), std::optional<uid_t>(::getuid() + 1)}) {
        std::uint16_t port = 0;
        std::atomic<bool> served = false;
        auto server = guarded_server(port, [found](int) { return found; }, served);
        ASSERT_TRUE(server);
        const int fd = connect_to(port);
        std::string buffer;
        send_all(fd, "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
        const auto r = read_reply(fd, buffer);
        const std::string label = found ? "another user" : "no user found";
        EXPECT_NE(r.status, 200) << label;
        EXPECT_FALSE(served) << label;
        ::close(fd);
        server->unblock();
    }
}

TEST(HttpServer, PeerLookupReadsTheKernelTable) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:BAC8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0 100 0 0 10 0\n"
        "   1: 0100007F:D431 0100007F:BAC8 01 00000000:00000000 00:00000000 00000000  1001        0 2 1 0 20 4 30 10 -1\n"
        "   2: 0100007F:BAC8 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 3 1 0 20 4 30 10 -1\n"
        "   3: garbage\n";
    const std::uint32_t lo = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(find_socket_uid(table, lo, 0xD431, lo, 0xBAC8), 1001u);
    EXPECT_EQ(find_socket_uid(table, lo, 0xBAC8, lo, 0xD431), 0u);
    EXPECT_EQ(find_socket_uid(table, lo, 0xD432, lo, 0xBAC8), std::nullopt);
}

namespace {

std::shared_ptr<SocketHttpServer> small_server(std::uint16_t& port, HttpServerOptions options) {
    const auto ok = [](const HttpRequest&, BodyReader& body) {
        body.read(1024);
        return HttpResponse{200, {}, "fine"};
    };
    std::string error;
    auto server = SocketHttpServer::start(ossel::testing::listen_on_free_port(port, 256), ok, std::move(options), error);
    EXPECT_TRUE(server) << error;
    return server;
}

// Sends one byte of a head that never ends every 50 ms until the server lets go.
struct Trickler {
    int fd;
    std::thread thread;
    explicit Trickler(std::uint16_t port) : fd(connect_to(port)) {
        thread = std::thread([fd = fd] {
            send_all(fd, "POST / HTTP/1.1\r\nX-Slow: ");
            for (int i = 0; i < 2000 && send_all(fd, "a"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
    }
    ~Trickler() {
        ::shutdown(fd, SHUT_RDWR);
        thread.join();
        ::close(fd);
    }
};

Reply ask(std::uint16_t port) {
    const int fd = connect_to(port);
    std::string buffer;
    send_all(fd, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    auto r = read_reply(fd, buffer);
    ::close(fd);
    return r;
}

std::size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

double process_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

TEST(HttpServer, SlowHeadsAndIdleConnectionsLetGoOfTheirSlots) {
    std::uint16_t port = 0;
    HttpServerOptions options;
    options.max_connections = 2;
    options.head_timeout = std::chrono::milliseconds(400);
    options.idle_timeout = std::chrono::milliseconds(600);
    auto server = small_server(port, options);
    {
        Trickler a(port), b(port);
        // While both slots are held the owner hears 503, not a reset.
        const auto busy = ask(port);
        EXPECT_EQ(busy.status, 503);
        EXPECT_EQ(busy.body, "Too many connections");
        // Each slow head is cut at its deadline with 408, however steadily its bytes arrive.
        for (int fd : {a.fd, b.fd}) {
            std::string buffer;
            const auto r = read_reply(fd, buffer);
            EXPECT_EQ(r.status, 408);
            EXPECT_TRUE(r.has("Connection: close"));
            EXPECT_TRUE(at_end(fd));
        }
    }
    Reply served;
    for (int i = 0; i < 200 && served.status != 200; ++i) {
        served = ask(port);
        if (served.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(served.status, 200) << "the slots came free";
    server->unblock();

    // A kept-alive connection that goes quiet, and one that never sends, are closed quietly.
    server = small_server(port, options);
    const int idle = connect_to(port), silent = connect_to(port);
    std::string buffer;
    send_all(idle, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(read_reply(idle, buffer).status, 200);
    for (int fd : {idle, silent}) {
        EXPECT_TRUE(at_end(fd));
        ::close(fd);
    }
    EXPECT_TRUE(buffer.empty());
    server->unblock();
}

TEST(HttpServer, ClientsBeyondTheCapHearBusyRatherThanAReset) {
    std::uint16_t port = 0;
    HttpServerOptions options;
    options.max_connections = 2;
    auto server = small_server(port, options);
    const int a = connect_to(port), b = connect_to(port);
    std::string buffer;
    for (int fd : {a, b}) {
        send_all(fd, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(read_reply(fd, buffer).status, 200);
    }
    // Half the extra clients send their request at once, half only once the answer is there;
    // each must read the answer and then a clean end, not a reset.
    std::vector<std::future<Reply>> extra;
    for (int i = 0; i < 100; ++i)
        extra.push_back(std::async(std::launch::async, [port, late = i % 2 == 1] {
            const int fd = connect_to(port);
            if (late) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 20000);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            send_all(fd, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
            std::string buffer;
            auto r = read_reply(fd, buffer);
            if (!at_end(fd)) r.status = 0;
            ::close(fd);
            return r;
        }));
    int busy = 0;
    for (auto& f : extra) busy += f.get().status == 503;
    EXPECT_EQ(busy, 100);
    for (int fd : {a, b}) ::close(fd);
    server->unblock();
}

TEST(HttpServer, RunningOutOfDescriptorsAnswersBusyWithoutSpinning) {
    std::uint16_t port = 0;
    auto server = small_server(port, {});
    // The clients' sockets exist before the descriptors run out; connecting needs none more.
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(clients.back() + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    ASSERT_EQ(errno, EMFILE);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> statuses;
    const double cpu_before = process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    for (int fd : clients) {
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        std::string buffer;
        statuses.push_back(read_reply(fd, buffer).status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu = process_cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();

    for (int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &before);
    for (int fd : clients) ::close(fd);
    EXPECT_EQ(statuses, std::vector<int>(3, 503));
    EXPECT_LT(cpu, wall / 2) << "the accepting thread waits rather than spins";
    EXPECT_EQ(ask(port).status, 200) << "served again once descriptors are free";
    server->unblock();
}

TEST(HttpTransport, ALengthAloneAllocatesNothing) {
    Endpoint e;
    const std::size_t before = resident_bytes();
    // Three bodies announced at the limit, of which one byte arrives: two by length, one chunked.
    std::vector<int> fds;
    for (const std::string& framing : {"Content-Length: " + std::to_string(kMaxHttpBody) + "\r\n\r\n{",
                                      "Content-Length: " + std::to_string(kMaxHttpBody) + "\r\n\r\n{",
                                      std::string("Transfer-Encoding: chunked\r\n\r\n10000000\r\n{")}) {
        fds.push_back(connect_to(e.bridge->port()));
        send_all(fds.back(), "POST /mcp HTTP/1.1\r\n" + e.host() + "\r\n" + framing);
    }
    std::size_t most = before;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        most = std::max(most, resident_bytes());
    }
    EXPECT_LT(most - before, 64u << 20) << "resident memory grew by " << ((most - before) >> 20) << " MiB";
    for (int fd : fds) ::close(fd);
    EXPECT_EQ(e.once(request("POST", "/mcp", {e.host()}, kPing)).status, 200);
}
