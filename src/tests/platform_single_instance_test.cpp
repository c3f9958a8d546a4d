// The hand-off over the real Unix socket: the second copy's time limits, and a running copy
// that keeps serving after peers that send garbage or never finish.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/single_instance.hpp"

namespace {

using namespace std::chrono_literals;
using ossel::platform::HandoffDelivery;
using Clock = std::chrono::steady_clock;

struct TempFolder {
    std::string path;
    TempFolder() {
        char tmpl[] = "/tmp/ossel-si-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

int connect_to(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int listen_on(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd, 1), 0);
    return fd;
}

long long millis_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST(HandoffDelivery, NoSocketMeansAllTriesThenGiveUp) {
    TempFolder dir;
    const std::vector<std::uint8_t> frame(16, 1);
    const auto start = Clock::now();
    EXPECT_EQ(ossel::platform::deliver_handoff(dir.path + "/missing", frame, 4, 25ms, 10'000ms),
              HandoffDelivery::NoListener);
    EXPECT_GE(millis_since(start), 4 * 25);
}

TEST(HandoffDelivery, ARunningCopyThatNeverReadsCannotHoldTheSecondCopy) {
    TempFolder dir;
    const std::string path = dir.path + "/stuck";
    const int listener = listen_on(path);
    // Larger than any socket buffer: without a bound the send would block for ever.
    const std::vector<std::uint8_t> frame(8 << 20, 7);
    const auto start = Clock::now();
    EXPECT_EQ(ossel::platform::deliver_handoff(path, frame, 40, 25ms, 300ms), HandoffDelivery::NotDelivered);
    EXPECT_LT(millis_since(start), 3000);

    // A copy that reads everything but never acknowledges is bounded the same way.
    std::thread reader([listener] {
        const int fd = accept(listener, nullptr, nullptr);
        std::uint8_t buf[4096];
        while (recv(fd, buf, sizeof buf, 0) > 0) {
        }
        close(fd);
    });
    const std::vector<std::uint8_t> small(64, 7);
    const auto again = Clock::now();
    EXPECT_EQ(ossel::platform::deliver_handoff(path, small, 40, 25ms, 300ms), HandoffDelivery::NotDelivered);
    EXPECT_LT(millis_since(again), 3000);
    shutdown(listener, SHUT_RDWR);
    close(listener);
    reader.join();
}

TEST(SingleInstanceListener, BadPeersDoNotStopTheRealHandoff) {
    TempFolder dir;
    ossel::host::InstancePaths paths{dir.path, false, dir.path + "/id-sim", dir.path + "/id-siw"};
    std::vector<std::string> got_args;
    std::string got_cwd;
    int calls = 0;
    std::unique_ptr<ossel::platform::SingleInstance> instance;
    std::string error;
    const auto outcome = ossel::platform::SingleInstance::start(
        paths, {"/unused", {"first"}},
        [&](std::vector<std::string> args, std::string cwd) {
            ++calls;
            got_args = std::move(args);
            got_cwd = std::move(cwd);
            throw std::runtime_error("a failing callback stays inside the listener");
        },
        instance, error);
    ASSERT_EQ(outcome, ossel::platform::SingleInstance::Outcome::Primary) << error;

    const int silent = connect_to(paths.socket);  // connects and never sends a byte
    const int half = connect_to(paths.socket);    // starts a frame and never finishes it
    const int garbage = connect_to(paths.socket);
    const int oversized = connect_to(paths.socket);
    ASSERT_GE(silent, 0);
    ASSERT_GE(half, 0);
    ASSERT_GE(garbage, 0);
    ASSERT_GE(oversized, 0);
    ASSERT_EQ(send(half, "OSSH\x10\x00", 6, MSG_NOSIGNAL), 6);
    ASSERT_EQ(send(garbage, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL), 18);
    ASSERT_EQ(send(oversized, "OSSH\xff\xff\xff\xff", 8, MSG_NOSIGNAL), 8);

    const auto frame = ossel::host::encode_handoff({"/work/here", {"/usr/bin/osselpaint", "--agent"}});
    ASSERT_TRUE(frame);
    HandoffDelivery delivered = HandoffDelivery::NoListener;
    std::thread second([&] { delivered = ossel::platform::deliver_handoff(paths.socket, *frame, 40, 25ms, 5000ms); });
    const auto start = Clock::now();
    while (calls == 0 && millis_since(start) < 5000) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
    second.join();
    EXPECT_EQ(delivered, HandoffDelivery::Delivered);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got_cwd, "/work/here");
    EXPECT_EQ(got_args, (std::vector<std::string>{"/usr/bin/osselpaint", "--agent"}));

    // The garbage peers were dropped; the silent ones are still waiting for their time limit.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    char byte;
    EXPECT_EQ(recv(garbage, &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(recv(oversized, &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(recv(silent, &byte, 1, MSG_DONTWAIT), -1);
    for (int fd : {silent, half, garbage, oversized}) close(fd);
}

TEST(SingleInstanceListener, PeersThatNeverFinishAreCapped) {
    TempFolder dir;
    ossel::host::InstancePaths paths{dir.path, false, dir.path + "/id-sim", dir.path + "/id-siw"};
    std::unique_ptr<ossel::platform::SingleInstance> instance;
    std::string error;
    ASSERT_EQ(ossel::platform::SingleInstance::start(paths, {"/", {"first"}}, [](auto, auto) {}, instance, error),
              ossel::platform::SingleInstance::Outcome::Primary);
    // Let connections of earlier tests, closed by their peers, be dropped first.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    std::vector<int> peers;
    for (int i = 0; i < 40; ++i) {
        peers.push_back(connect_to(paths.socket));
        ASSERT_GE(peers.back(), 0);
        g_main_context_iteration(nullptr, FALSE);
    }
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    int kept = 0;
    char byte;
    for (int fd : peers) kept += recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    EXPECT_EQ(kept, 32);
    for (int fd : peers) close(fd);
}

}  // namespace
