#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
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
            seen = loopback_peer_uid(fd).uid;
            return PeerLookup{::getuid() + 1};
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
    // reads: whether the client waits for the answer, or closes as soon as its request is sent.
    OtherUserClient(uid_t uid, std::uint16_t port, std::string_view raw, bool reads = true) {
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
            if (!reads) ::_exit(0);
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
std::shared_ptr<SocketHttpServer> guarded_server(std::uint16_t& port, std::function<PeerLookup(int)> peer_uid,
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
    EXPECT_EQ(loopback_peer_uid(fd).uid, std::optional<uid_t>(kNobody));
    ::close(fd);
    client.finish();

    // A client that sent its request and closed before it was accepted: its socket is held by no
    // process. What the remnant reports (uid 0 once it is only a time-wait entry, which would pass
    // for a root owner) names no one.
    OtherUserClient gone(kNobody, port, "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", false);
    ASSERT_GT(gone.pid, 0);
    gone.finish();
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    const int closed = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(closed, 0);
    const auto remnant = loopback_peer_uid(closed);
    EXPECT_EQ(remnant.uid, std::nullopt);
    EXPECT_FALSE(remnant.failed);
    ::close(closed);
    ::close(listener);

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

// A peer whose user is unknown is refused like one of another user; a lookup that could not be
// made (out of descriptors) is answered busy, not as a stranger. The handler never runs.
TEST(HttpServer, PeersWhoseUserCannotBeFoundAreRefused) {
    struct Case {
        const char* label;
        PeerLookup found;
        int status;
    };
    for (const auto& c : {Case{"no user found", {}, 403}, Case{"another user", {::getuid() + 1}, 403},
                          Case{"lookup failed", {std::nullopt, true}, 503}}) {
        std::uint16_t port = 0;
        std::atomic<bool> served = false;
        auto server = guarded_server(port, [found = c.found](int) { return found; }, served);
        ASSERT_TRUE(server);
        const int fd = connect_to(port);
        std::string buffer;
        send_all(fd, "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
        const auto r = read_reply(fd, buffer);
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_EQ(r.body, c.status == 403 ? "Forbidden user" : "Too many connections") << c.label;
        EXPECT_FALSE(served) << c.label;
        ::close(fd);
        server->unblock();
    }
}

namespace {

struct DiagReply {
    nlmsghdr header;
    inet_diag_msg message;
};

std::vector<std::uint8_t> bytes_of(const auto& value) {
    std::vector<std::uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

}  // namespace

TEST(PeerLookup, AsksForTheOneSocketAndReadsItsOwner) {
    const SocketEnds ends{htonl(INADDR_LOOPBACK), htons(54321), htonl(INADDR_LOOPBACK), htons(47816)};
    const auto request = sock_diag_request(ends, 7);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } sent;
    ASSERT_EQ(request.size(), sizeof sent);
    std::memcpy(&sent, request.data(), sizeof sent);
    EXPECT_EQ(sent.header.nlmsg_len, sizeof sent);
    EXPECT_EQ(sent.header.nlmsg_type, SOCK_DIAG_BY_FAMILY);
    EXPECT_EQ(sent.header.nlmsg_flags, NLM_F_REQUEST) << "a lookup by the ends, never a walk over every socket";
    EXPECT_EQ(sent.header.nlmsg_seq, 7u);
    EXPECT_EQ(sent.body.sdiag_family, AF_INET);
    EXPECT_EQ(sent.body.sdiag_protocol, IPPROTO_TCP);
    EXPECT_EQ(sent.body.id.idiag_src[0], ends.local_addr);
    EXPECT_EQ(sent.body.id.idiag_sport, ends.local_port);
    EXPECT_EQ(sent.body.id.idiag_dst[0], ends.remote_addr);
    EXPECT_EQ(sent.body.id.idiag_dport, ends.remote_port);
    EXPECT_EQ(sent.body.id.idiag_cookie[0], INET_DIAG_NOCOOKIE);
    EXPECT_EQ(sent.body.id.idiag_cookie[1], INET_DIAG_NOCOOKIE);

    const auto found = [&](std::uint32_t seq, std::uint8_t state, unsigned inode, SocketEnds of) {
        DiagReply r{};
        r.header.nlmsg_len = sizeof r;
        r.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        r.header.nlmsg_seq = seq;
        r.message.idiag_family = AF_INET;
        r.message.idiag_state = state;
        r.message.id.idiag_src[0] = of.local_addr;
        r.message.id.idiag_sport = of.local_port;
        r.message.id.idiag_dst[0] = of.remote_addr;
        r.message.id.idiag_dport = of.remote_port;
        r.message.idiag_uid = 1001;
        r.message.idiag_inode = inode;
        return bytes_of(r);
    };
    const auto error = [](std::uint32_t seq, int code) {
        struct {
            nlmsghdr header;
            nlmsgerr error;
        } r{};
        r.header.nlmsg_len = sizeof r;
        r.header.nlmsg_type = NLMSG_ERROR;
        r.header.nlmsg_seq = seq;
        r.error.error = code;
        return bytes_of(r);
    };
    const auto joined = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const SocketEnds other{ends.local_addr, htons(54322), ends.remote_addr, ends.remote_port};
    const auto established = found(7, 1, 4242, ends);
    struct Case {
        const char* label;
        std::vector<std::uint8_t> reply;
        PeerLookup expected;
    };
    const std::vector<Case> cases = {
        {"the socket", established, {1001u}},
        {"an older reply first", joined(found(6, 1, 4242, other), established), {1001u}},
        {"no such socket", error(7, -ENOENT), {}},
        // Closed, or a remnant that reports uid 0 whoever owned it: held by no process.
        {"held by no process", found(7, 6, 0, ends), {}},
        {"another socket", found(7, 1, 4242, other), {std::nullopt, true}},
        {"refused", error(7, -EPERM), {std::nullopt, true}},
        {"cut short", std::vector<std::uint8_t>(established.begin(), established.end() - 8), {std::nullopt, true}},
        {"nothing", {}, {std::nullopt, true}},
    };
    for (const auto& c : cases) {
        const auto got = read_sock_diag_reply(c.reply, ends, 7);
        EXPECT_EQ(got.uid, c.expected.uid) << c.label;
        EXPECT_EQ(got.failed, c.expected.failed) << c.label;
    }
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

// Asks until a request is served rather than answered busy: the one slot came free.
Reply ask_until_served(std::uint16_t port) {
    Reply served;
    for (int i = 0; i < 600 && served.status != 200; ++i) {
        served = ask(port);
        if (served.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return served;
}

// The loopback address at port.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

std::size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

}  // namespace

TEST(HttpServer, SlowHeadsAndIdleConnectionsLetGoOfTheirSlots) {
    std::uint16_t port = 0;
    HttpServerOptions options;
    options.max_connections = 2;
    // Short enough to wait out, long enough that a loaded machine's next step comes before them.
    options.head_timeout = std::chrono::seconds(2);
    options.idle_timeout = std::chrono::seconds(3);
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

namespace {

// The socket's pending error: 0 when it ended cleanly, EPIPE or ECONNRESET after a reset.
int socket_error(int fd) {
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    return error;
}

}  // namespace

// A refused peer still sending when its answer came must not be reset: it is read until it ends,
// however much it sends, so it keeps the answer and hangs up cleanly.
TEST(HttpServer, RefusedPeersAreReadUntilTheyEnd) {
    struct Case {
        const char* label;
        PeerLookup peer;
        int status;
    };
    for (const auto& c : {Case{"another user", {::getuid() + 1}, 403}, Case{"lookup failed", {std::nullopt, true}, 503},
                          Case{"no slot", {::getuid()}, 503}}) {
        std::uint16_t port = 0;
        HttpServerOptions options;
        options.own_uid = ::getuid();
        options.peer_uid = [peer = c.peer](int) { return peer; };
        options.max_connections = 1;
        options.head_timeout = std::chrono::seconds(120);
        options.refusal_linger = std::chrono::seconds(120);
        auto server = small_server(port, options);
        // Holds the one slot when the peer is the owner.
        const int holder = c.status == 503 && !c.peer.failed ? connect_to(port) : -1;
        if (holder >= 0) {
            send_all(holder, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
            std::string held;
            ASSERT_EQ(read_reply(holder, held).status, 200) << c.label;
        }
        const int fd = connect_to(port);
        std::string buffer;
        const auto r = read_reply(fd, buffer);
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_TRUE(at_end(fd)) << c.label;
        // More than the kernel's buffers hold: it is all sent only if the server reads it.
        const std::string bulk(32 << 20, 'x');
        EXPECT_TRUE(send_all(fd, "POST /mcp HTTP/1.1\r\nContent-Length: " + std::to_string(bulk.size()) + "\r\n\r\n" + bulk))
            << c.label;
        ::shutdown(fd, SHUT_WR);
        EXPECT_EQ(socket_error(fd), 0) << c.label;
        ::close(fd);
        if (holder >= 0) ::close(holder);
        server->unblock();
    }
}

// A client that sends requests and never reads the answers loses its connection, and with it
// its slot, once the idle limit has passed since it last took a byte.
TEST(HttpServer, AClientThatStopsReadingLetsGoOfItsSlot) {
    std::uint16_t port = 0;
    HttpServerOptions options;
    options.max_connections = 1;
    options.idle_timeout = std::chrono::milliseconds(300);
    std::string error;
    const std::string big(4 << 20, 'g');
    auto server = SocketHttpServer::start(
        ossel::testing::listen_on_free_port(port),
        [&big](const HttpRequest&, BodyReader& body) {
            body.read(1024);
            return HttpResponse{200, {}, big};
        },
        options, error);
    ASSERT_TRUE(server) << error;
    const int stuck = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stuck, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string pipelined;
    for (int i = 0; i < 8; ++i) pipelined += "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(send_all(stuck, pipelined));
    // Busy while the stuck client holds the slot, served once it is let go.
    EXPECT_EQ(ask_until_served(port).status, 200) << "the slot came free";
    ::close(stuck);
    server->unblock();
}

TEST(HttpServer, RunningOutOfDescriptorsAnswersBusy) {
    std::uint16_t port = 0;
    HttpServerOptions options;
    options.own_uid = ::getuid();
    options.peer_uid = loopback_peer_uid;
    auto server = small_server(port, options);
    // The clients' sockets exist before the descriptors run out; connecting needs none more.
    std::vector<int> clients;
    for (int i = 0; i < 2; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
    // The first is accepted into the last free descriptor and its user cannot be looked up; the
    // second finds none free and is let in on the reserve. Both hear busy, and a clean end.
    ::close(fillers.back());
    fillers.pop_back();
    std::vector<int> statuses;
    for (int fd : clients) {
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        send_all(fd, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
        std::string buffer;
        statuses.push_back(read_reply(fd, buffer).status);
        EXPECT_TRUE(at_end(fd));
        EXPECT_EQ(socket_error(fd), 0) << "busy, never a reset";
    }
    for (int fd : clients) ::close(fd);
    for (int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(statuses, std::vector<int>(2, 503));
    EXPECT_EQ(ask(port).status, 200) << "served again once descriptors are free";
    server->unblock();
}

// While accepting fails for want of descriptors and the reserve cannot help, the waiting
// connection keeps the listening socket readable: the accepting thread steps back between
// attempts rather than spinning on it.
TEST(HttpServer, OutOfDescriptorsTheAcceptingThreadPausesBetweenAttempts) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::chrono::steady_clock::time_point> attempts;
    bool starved = true;
    std::uint16_t port = 0;
    HttpServerOptions options;
    options.accept_connection = [&](int listen_fd) {
        {
            std::lock_guard lock(mutex);
            attempts.push_back(std::chrono::steady_clock::now());
            changed.notify_all();
            if (starved) {
                errno = EMFILE;
                return -1;
            }
        }
        return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    };
    auto server = small_server(port, options);
    const int waiting = connect_to(port);
    constexpr std::size_t kAttempts = 6;
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return attempts.size() >= kAttempts; }));
        // An attempt and one on the reserve, then a pause of 100 ms: six attempts span two pauses.
        const auto span = attempts[kAttempts - 1] - attempts[0];
        EXPECT_GE(span, std::chrono::milliseconds(150))
            << kAttempts << " attempts in " << std::chrono::duration<double, std::milli>(span).count() << " ms";
        starved = false;
    }
    std::string buffer;
    send_all(waiting, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(read_reply(waiting, buffer).status, 200) << "the waiting connection is served once descriptors are free";
    ::close(waiting);
    server->unblock();
}

namespace {

// A client socket connected to port with a receive buffer of the given size, so that a client
// that reads little fills it soon.
int connect_with_window(std::uint16_t port, int receive_buffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A server that answers every request with body, sending through a small buffer when asked.
std::shared_ptr<SocketHttpServer> answering_server(std::uint16_t& port, HttpServerOptions options, const std::string& body,
                                                   int send_buffer = 0) {
    if (send_buffer > 0)
        options.accept_connection = [send_buffer](int listen_fd) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
            return fd;
        };
    std::string error;
    auto server = SocketHttpServer::start(
        ossel::testing::listen_on_free_port(port),
        [&body](const HttpRequest&, BodyReader& reader) {
            reader.read(1024);
            return HttpResponse{200, {}, body};
        },
        std::move(options), error);
    EXPECT_TRUE(server) << error;
    return server;
}

// Reads an answer of body_size bytes of body from fd slowly: at most chunk_size bytes a read
// and a pause of 5 ms after each. What arrived, and the whole answer's size once its head was in.
std::pair<std::string, std::size_t> read_slowly(int fd, std::size_t chunk_size, std::size_t body_size) {
    std::string received;
    std::size_t wanted = std::string::npos;
    std::vector<char> chunk(chunk_size);
    while (received.size() < wanted) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) break;
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) break;
        received.append(chunk.data(), static_cast<std::size_t>(n));
        if (const auto at = received.find("\r\n\r\n"); wanted == std::string::npos && at != std::string::npos)
            wanted = at + 4 + body_size;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {received, wanted};
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace

// When the server lets go of a client that stopped reading, the connection ends on the client's
// side at once: closed with bytes still unsent, it would linger in the kernel, offered to the
// client for about another minute.
TEST(HttpServer, AClientThatStopsReadingIsCutOffAtTheIdleLimit) {
    struct Case {
        const char* label;
        std::size_t answer;
    };
    // The first answer stalls while being sent; the second is all handed to the kernel and waits
    // there, unread, while the connection idles.
    for (const auto& c : {Case{"answer larger than the buffers", 16u << 20}, Case{"answer within the buffers", 256u << 10}}) {
        std::uint16_t port = 0;
        HttpServerOptions options;
        options.max_connections = 1;
        options.idle_timeout = std::chrono::milliseconds(300);
        const std::string body(c.answer, 'g');
        auto server = answering_server(port, options, body);
        ASSERT_TRUE(server);
        const int stuck = connect_with_window(port, 4096);
        ASSERT_GE(stuck, 0);
        ASSERT_TRUE(send_all(stuck, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
        EXPECT_EQ(ask_until_served(port).status, 200) << c.label << ": the slot came free";
        pollfd p{stuck, 0, 0};
        EXPECT_EQ(::poll(&p, 1, 20000), 1) << c.label << ": the client's connection ended";
        EXPECT_TRUE(p.revents & (POLLHUP | POLLERR)) << c.label;
        EXPECT_EQ(socket_error(stuck), ECONNRESET) << c.label;
        ::close(stuck);
        server->unblock();
    }
}

// The idle limit of an answer being sent runs from the last byte the peer took: a reader that
// keeps taking, slowly, gets the whole answer however long it takes.
TEST(HttpServer, ASlowReaderThatKeepsTakingGetsTheWholeAnswer) {
    std::uint16_t port = 0;
    HttpServerOptions options;
    options.idle_timeout = std::chrono::milliseconds(1000);
    // Small buffers at both ends: the server's sending moves on in small steps, each soon after a read.
    const std::string body(8u << 20, 's');
    auto server = answering_server(port, options, body, 64 * 1024);
    ASSERT_TRUE(server);
    const int fd = connect_with_window(port, 64 * 1024);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    // At most 16 KiB a read and a pause of 5 ms after each: at least 2.5 s in all, well past the
    // idle limit, while no pause comes near it.
    const auto [received, wanted] = read_slowly(fd, 16 * 1024, body.size());
    EXPECT_EQ(received.size(), wanted) << "the whole answer arrived";
    ::close(fd);
    server->unblock();
}

// Another user's connections that stay open are answered and held for a moment, so they read the
// answer rather than a reset; how many are held at once is bounded, or that user could take the
// owner's descriptors.
TEST(HttpServer, RefusedPeersHoldBoundedDescriptors) {
    std::uint16_t port = 0;
    HttpServerOptions options;
    options.own_uid = ::getuid();
    options.peer_uid = [](int) { return PeerLookup{::getuid() + 1}; };
    options.refusal_linger = std::chrono::seconds(120);
    auto server = small_server(port, options);
    ASSERT_TRUE(server);
    const std::size_t before = open_descriptors();
    constexpr std::size_t kClients = 400;
    std::vector<int> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
        clients.push_back(connect_to(port));
        ASSERT_GE(clients.back(), 0);
        std::string buffer;
        ASSERT_EQ(read_reply(clients.back(), buffer).status, 403);
    }
    // Every client has its answer: the server has refused them all.
    const std::size_t held = open_descriptors() - before - kClients;
    EXPECT_LE(held, 300u) << "descriptors held for " << kClients << " refused peers";
    // The earliest were let go to make room, with their answer read and a clean end.
    EXPECT_TRUE(at_end(clients.front()));
    EXPECT_EQ(socket_error(clients.front()), 0);
    for (int fd : clients) ::close(fd);
    server->unblock();
}

// The descriptor kept in reserve for running out is taken again once descriptors are free, so
// the next time they run out a peer still hears busy instead of waiting unanswered.
TEST(HttpServer, TheReserveDescriptorServesEveryTimeDescriptorsRunOut) {
    std::uint16_t port = 0;
    HttpServerOptions options;
    options.own_uid = ::getuid();
    options.peer_uid = [](int) { return PeerLookup{::getuid()}; };
    options.refusal_linger = std::chrono::milliseconds(0);
    auto server = small_server(port, options);
    std::vector<int> clients;
    for (int i = 0; i < 2; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr = loopback(port);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(clients.back() + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> kept;  // served connections, held open so that their descriptors stay taken
    for (int episode = 0; episode < 2; ++episode) {
        std::vector<int> fillers;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
        ASSERT_EQ(errno, EMFILE);
        const int fd = clients[static_cast<std::size_t>(episode)];
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        std::string buffer;
        EXPECT_EQ(read_reply(fd, buffer).status, 503) << "episode " << episode;
        EXPECT_TRUE(at_end(fd));
        ::close(fd);
        for (int f : fillers) ::close(f);
        // Two connections served after the descriptors came free: the second was accepted after
        // the accepting thread had gone round with descriptors to spare.
        for (int i = 0; i < 2; ++i) {
            kept.push_back(connect_to(port));
            std::string served;
            send_all(kept.back(), "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
            EXPECT_EQ(read_reply(kept.back(), served).status, 200) << "episode " << episode;
        }
    }
    ::setrlimit(RLIMIT_NOFILE, &before);
    for (int fd : kept) ::close(fd);
    server->unblock();
}

// Connections that closed before they were accepted (another user's loop that connects and
// hangs up at once) are let go without asking who made them, and the queue of connections waiting
// to be accepted is deep enough that such a burst leaves room for the owner.
TEST(HttpServer, ConnectionsClosedBeforeTheirAcceptAreDroppedUnasked) {
    std::mutex mutex;
    std::condition_variable opened;
    bool gate_open = false;
    std::atomic<int> lookups = 0;
    std::uint16_t port = 0;
    HttpServerOptions options;
    options.own_uid = ::getuid();
    options.peer_uid = [&](int) {
        ++lookups;
        return PeerLookup{::getuid()};
    };
    // The accepting thread waits until the burst is queued.
    options.accept_connection = [&](int listen_fd) {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return gate_open; });
        return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    };
    auto server = small_server(port, options);
    // More than the queue of the socket as it was handed over (256).
    constexpr int kBurst = 600;
    sockaddr_in addr = loopback(port);
    const auto connect_queued = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) return -1;
        // Made, though not yet accepted: it waits in the queue. A full queue leaves it unmade.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 20000) != 1 || socket_error(fd) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    int made = 0;
    for (int i = 0; i < kBurst; ++i) {
        const int fd = connect_queued();
        if (fd < 0) break;
        ++made;
        ::close(fd);
    }
    EXPECT_EQ(made, kBurst) << "connections queued before one was accepted";
    const int owner = connect_queued();
    EXPECT_GE(owner, 0) << "the owner's connection was queued behind them";
    if (owner >= 0) {
        ::fcntl(owner, F_SETFL, ::fcntl(owner, F_GETFL) & ~O_NONBLOCK);
        send_all(owner, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    }
    {
        std::lock_guard lock(mutex);
        gate_open = true;
    }
    opened.notify_all();
    if (owner >= 0) {
        std::string buffer;
        EXPECT_EQ(read_reply(owner, buffer).status, 200);
        EXPECT_EQ(lookups, 1) << "only the owner's connection, still open, was looked up";
        ::close(owner);
    }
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

// An answer handed to the kernel whole can still be on its way while the connection waits for its
// next request: a reader that keeps taking it, slowly, past the idle limit is not cut off, and its
// next request on the same connection is served.
TEST(HttpServer, AKeptAliveReaderStillTakingItsAnswerKeepsTheConnection) {
    std::uint16_t port = 0;
    HttpServerOptions options;
    options.idle_timeout = std::chrono::milliseconds(1000);
    // A large send buffer and a small window: once the server has sent everything, hundreds of
    // KiB still wait in its kernel for the reader.
    const std::string body(640u << 10, 'k');
    auto server = answering_server(port, options, body, 4 << 20);
    ASSERT_TRUE(server);
    const int fd = connect_with_window(port, 4096);
    ASSERT_GE(fd, 0);
    const std::string ask_again = "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(send_all(fd, ask_again));
    // At most 1 KiB a read and a pause of 5 ms after each: what waits in the kernel takes seconds
    // to read, past the idle limit, while no pause comes near it.
    const auto [received, wanted] = read_slowly(fd, 1024, body.size());
    EXPECT_EQ(received.size(), wanted) << "the whole answer arrived; socket error " << socket_error(fd);
    ASSERT_TRUE(send_all(fd, ask_again));
    std::string buffer;
    const auto again = read_reply(fd, buffer);
    EXPECT_EQ(again.status, 200) << "the kept-alive connection served its next request";
    EXPECT_EQ(again.body.size(), body.size());
    ::close(fd);
    server->unblock();
}

// Connections already waiting are all taken before the accepting thread turns to anything else:
// with a round of its wait, and of the refused peers' draining, between every two accepts,
// refusing would cost more than connecting and a loop of another user's connections could keep
// the queue full.
TEST(HttpServer, WaitingConnectionsAreTakenInOneBatch) {
    std::mutex mutex;
    std::condition_variable opened;
    bool gate_open = false;
    std::vector<int> accepted;
    int unread_of_first = -1;  // what the first refused peer had sent, still unread at the next accept
    std::uint16_t port = 0;
    HttpServerOptions options;
    options.own_uid = ::getuid();
    options.peer_uid = [](int) { return PeerLookup{::getuid() + 1}; };
    options.refusal_linger = std::chrono::seconds(120);
    // The accepting thread waits until both connections are queued.
    options.accept_connection = [&](int listen_fd) {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return gate_open; });
        if (accepted.size() == 1) ::ioctl(accepted[0], FIONREAD, &unread_of_first);
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) accepted.push_back(fd);
        return fd;
    };
    auto server = small_server(port, options);
    const int first = connect_to(port), second = connect_to(port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(send_all(first, "hello"));
    {
        std::lock_guard lock(mutex);
        gate_open = true;
    }
    opened.notify_all();
    for (int fd : {first, second}) {
        std::string buffer;
        EXPECT_EQ(read_reply(fd, buffer).status, 403);
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(accepted.size(), 2u);
        EXPECT_EQ(unread_of_first, 5) << "the second connection was taken before the first one's input was drained";
    }
    ::close(first);
    ::close(second);
    server->unblock();
}
