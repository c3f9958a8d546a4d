// The update feed's GET against a plain local server that sends no cross-origin header, as a
// static file host would. The address is given directly here; the program itself only ever
// fetches the https feed address of its update site.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/update_feed.hpp"

namespace {

using ossel::platform::FeedLimits;
using ossel::platform::fetch_update_feed;

// Answers each connection with the canned response for its path and keeps the request heads.
class StaticServer {
public:
    // Binds to the loopback address with port 0 so the kernel picks a free port, which getsockname
    // then reads back; the serving thread starts last, once port_ is known.
    explicit StaticServer(std::map<std::string, std::string> responses) : responses_(std::move(responses)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StaticServer() {
        // stop_ is set before the socket is shut down so that serve, woken from accept with an
        // error or between clients, leaves its loop; trickle checks it between bytes too.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int trickled_whole() const { return trickled_whole_; }
    std::vector<std::string> heads() {
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    // Serves one client at a time: reads the request head byte by byte up to the blank line,
    // records it, takes the path between the first two spaces and answers from the canned entry,
    // with an empty 404 for an unknown path.
    void serve() {
        while (!stop_) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string head;
            char c;
            while (head.find("\r\n\r\n") == std::string::npos && ::read(client, &c, 1) == 1) head += c;
            {
                std::lock_guard lock(mutex_);
                heads_.push_back(head);
            }
            const auto space = head.find(' ');
            // For "GET /api/updates/ HTTP/1.1" the first space is at 3 and the next at 17, so the
            // path is the 13 characters from index 4.
            const std::string path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
            const auto it = responses_.find(path);
            // hang sends nothing for 3 s and then closes, longer than the 1 s limit its test
            // gives.
            if (it != responses_.end() && it->second == "hang") {
                ::sleep(3);
            } else if (it != responses_.end() && it->second.starts_with("trickle")) {
                // The text after the seven letters of trickle, " head" or " body", picks the
                // variant.
                trickle(client, it->second.substr(7));
            } else {
                const std::string reply = it != responses_.end() ? it->second
                                                                 : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                ::write(client, reply.data(), reply.size());
            }
            ::close(client);
        }
    }

    // Sends the answer a byte every 100 ms, for 20 s at most; a head ends in "\r\n\r\n"
    // only at its last byte, a body keeps coming long after its head.
    void trickle(int client, const std::string& what) {
        const std::string head_first = "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n";
        // The head variant is a head of over 200 bytes whose blank line comes only at its end; the
        // body variant has a complete head followed by a 200-byte body.
        const std::string reply = what == " head" ? std::string("HTTP/1.1 200 OK\r\nX-Slow: ") + std::string(200, 'a') + "\r\n\r\n"
                                                  : head_first + std::string(200, ' ');
        // In the body variant at starts past the head, so the whole head goes in one send and only
        // the body trickles.
        std::size_t at = what == " head" ? 0 : head_first.size();
        if (at > 0 && ::send(client, reply.data(), at, MSG_NOSIGNAL) != static_cast<ssize_t>(at)) return;
        for (; at < reply.size() && !stop_; ++at) {
            if (::send(client, reply.data() + at, 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Reached only when every byte went out, which at 100 ms a byte takes about 20 s; a failed
        // send or stop_ returns before this.
        ++trickled_whole_;
    }

    std::map<std::string, std::string> responses_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> trickled_whole_{0};
    std::mutex mutex_;
    std::vector<std::string> heads_;
    std::thread thread_;
};

// Wraps the body in a 200 response with its exact Content-Length and Connection: close.
std::string ok_with(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

TEST(UpdateFeedFetch, ReadsAStaticFeedWithoutCrossOriginHeaders) {
    const std::string feed = R"({"schema_version":1,"releases":{}})";
    StaticServer server({{"/api/updates/", ok_with(feed)}});
    const auto answer = fetch_update_feed(server.url("/api/updates/"));
    ASSERT_FALSE(answer.error) << *answer.error;
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, feed);
    const auto heads = server.heads();
    ASSERT_EQ(heads.size(), 1u);
    // rfind at position 0 tests that the head begins with this request line; the next checks show
    // no cookie or authorization header was sent.
    EXPECT_EQ(heads[0].rfind("GET /api/updates/ HTTP/1.1\r\n", 0), 0u) << heads[0];
    EXPECT_EQ(heads[0].find("Cookie"), std::string::npos);
    EXPECT_EQ(heads[0].find("Authorization"), std::string::npos);
}

TEST(UpdateFeedFetch, StatusesComeBackAndRedirectsAreNotFollowed) {
    StaticServer server({{"/moved/", "HTTP/1.1 302 Found\r\nLocation: /api/updates/\r\nContent-Length: 0\r\n\r\n"},
                         {"/api/updates/", ok_with("{}")}});
    const auto moved = fetch_update_feed(server.url("/moved/"));
    ASSERT_FALSE(moved.error) << *moved.error;
    EXPECT_EQ(moved.status, 302);
    // Only one head arrived, so the Location was never requested; the 302 comes back as the
    // status, without an error.
    EXPECT_EQ(server.heads().size(), 1u) << "the redirect was followed";
    const auto missing = fetch_update_feed(server.url("/nothing/"));
    ASSERT_FALSE(missing.error) << *missing.error;
    EXPECT_EQ(missing.status, 404);
}

TEST(UpdateFeedFetch, ABodyOverTheLimitASilentServerAndNoServerAreErrors) {
    StaticServer server({{"/big/", ok_with(std::string(5000, ' '))}, {"/slow/", "hang"}});
    // From these rows the limits are a time in seconds and a size in bytes: 5000 bytes against
    // 4096 give the error and an empty body, while exactly 5000 against 5000 is accepted.
    const auto big = fetch_update_feed(server.url("/big/"), FeedLimits{15, 4096});
    ASSERT_TRUE(big.error);
    EXPECT_EQ(*big.error, "The update feed is larger than 4096 bytes");
    EXPECT_TRUE(big.body.empty());
    EXPECT_TRUE(fetch_update_feed(server.url("/big/"), FeedLimits{15, 5000}).body.size() == 5000);

    // The hang path stays silent for 3 s, past the 1 s limit, so the fetch ends with an error.
    EXPECT_TRUE(fetch_update_feed(server.url("/slow/"), FeedLimits{1, 4096}).error);
    // Binds to get a free loopback port, never listens and closes it at once, so a connection
    // there is refused.
    const int closed_port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        return ntohs(addr.sin_port);
    }();
    EXPECT_TRUE(fetch_update_feed("http://127.0.0.1:" + std::to_string(closed_port) + "/api/updates/").error);
}

// Bytes that keep coming, too slowly for the whole to arrive in time, are cut at the total
// deadline: while the head trickles in, and while the body does.
TEST(UpdateFeedFetch, AFeedThatTricklesInIsCutAtTheDeadline) {
    StaticServer server({{"/head/", "trickle head"}, {"/body/", "trickle body"}});
    for (const std::string path : {"/head/", "/body/"}) {
        // Within 1 s neither the slow head nor the 200 body bytes at 100 ms each can arrive whole.
        const auto answer = fetch_update_feed(server.url(path), FeedLimits{1, 4096});
        ASSERT_TRUE(answer.error) << path << " arrived whole: " << answer.body.size() << " bytes";
        EXPECT_EQ(*answer.error, "The update feed did not arrive within 1 s") << path;
        EXPECT_TRUE(answer.body.empty());
    }
    // The count stays 0 only if neither fetch waited about 20 s for a whole answer.
    EXPECT_EQ(server.trickled_whole(), 0) << "a fetch waited for the whole answer";
}

}  // namespace
