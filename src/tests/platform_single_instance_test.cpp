// The hand-off over the real Unix socket: the second copy's time limits, and a running copy
// that keeps serving after peers that send garbage or never finish.
#include <gtest/gtest.h>
#include <glib.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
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

// A scratch directory for socket and lock files; mkdtemp creates it with mode 0700, which the
// start tests rely on, and the destructor deletes it with everything inside through the shell.
struct TempFolder {
    std::string path;
    TempFolder() {
        char tmpl[] = "/tmp/ossel-si-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// Opens a client connection to the Unix socket at the path, or returns -1 with the socket closed
// when nobody listens there; the path is cut to fit sun_path.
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

// Binds and listens with a backlog of 1, so the test itself can play a running copy whose
// behaviour it controls.
int listen_on(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd, 1), 0);
    return fd;
}

// Elapsed wall time in whole milliseconds on the monotonic clock, used for the lower and upper
// bounds on delivery time.
long long millis_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST(HandoffDelivery, NoSocketMeansAllTriesThenGiveUp) {
    TempFolder dir;
    const std::vector<std::uint8_t> frame(16, 1);
    const auto start = Clock::now();
    // As the lower bound shows, the numbers are tries and the pause between them: with no socket
    // each of the 4 tries fails, so the call takes at least 4 × 25 = 100 ms before answering
    // NoListener.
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
    // Nothing accepts or reads, so the 8 MiB frame fills the socket buffers and the 300 ms limit
    // has to end the send; a listener exists, so the answer is NotDelivered rather than
    // NoListener.
    EXPECT_EQ(ossel::platform::deliver_handoff(path, frame, 40, 25ms, 300ms), HandoffDelivery::NotDelivered);
    // Far past the 300 ms limit, for a loaded machine; without a bound the send never returns.
    EXPECT_LT(millis_since(start), 30000);

    // A copy that reads everything but never acknowledges is bounded the same way.
    std::thread reader([listener] {
        // The reader accepts one connection and drains it until the peer closes or the socket is
        // shut down, never writing a reply.
        const int fd = accept(listener, nullptr, nullptr);
        std::uint8_t buf[4096];
        while (recv(fd, buf, sizeof buf, 0) > 0) {
        }
        close(fd);
    });
    const std::vector<std::uint8_t> small(64, 7);
    const auto again = Clock::now();
    // This frame is read in full, yet with no acknowledgement the delivery still fails within the
    // limit.
    EXPECT_EQ(ossel::platform::deliver_handoff(path, small, 40, 25ms, 300ms), HandoffDelivery::NotDelivered);
    EXPECT_LT(millis_since(again), 30000);
    // Shutting the listener down wakes the reader's accept if no connection ever came, so the join
    // below returns.
    shutdown(listener, SHUT_RDWR);
    close(listener);
    reader.join();
}

TEST(SingleInstanceListener, BadPeersDoNotStopTheRealHandoff) {
    TempFolder dir;
    // Fields are filled positionally with the folder first; the socket and lock_file paths used
    // later come from this struct.
    ossel::host::InstancePaths paths{dir.path, false, dir.path + "/id-sim", dir.path + "/id-siw"};
    std::vector<std::string> got_args;
    std::string got_cwd;
    int calls = 0;
    std::unique_ptr<ossel::platform::SingleInstance> instance;
    std::string error;
    // start makes this process the running copy and fills instance and error; the callback counts
    // each hand-off and keeps what it got, then throws, showing that an exception from it does not
    // stop the listener.
    const auto outcome = ossel::platform::SingleInstance::start(
        paths, {"/unused", {"first"}, ""},
        [&](ossel::host::Handoff handoff) -> ossel::host::HandoffReply {
            ++calls;
            got_args = std::move(handoff.args);
            got_cwd = std::move(handoff.cwd);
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

    // The real hand-off a second copy would send, its working folder and arguments encoded into a
    // frame that is checked before use.
    const auto frame = ossel::host::encode_handoff({"/work/here", {"/usr/bin/osselpaint", "--agent"}, ""});
    ASSERT_TRUE(frame);
    HandoffDelivery delivered = HandoffDelivery::NoListener;
    // Delivery runs on its own thread because the listener only acts while this thread turns the
    // GLib main loop; a blocking call here would wait on itself.
    std::thread second([&] { delivered = ossel::platform::deliver_handoff(paths.socket, *frame, 40, 25ms, 5000ms); });
    const auto start = Clock::now();
    while (calls == 0 && millis_since(start) < 5000) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
    second.join();
    EXPECT_EQ(delivered, HandoffDelivery::Delivered);
    // Exactly one call: none of the bad peers reached the callback, and the thrown exception did
    // not keep the second copy from hearing Delivered.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got_cwd, "/work/here");
    EXPECT_EQ(got_args, (std::vector<std::string>{"/usr/bin/osselpaint", "--agent"}));

    // The garbage peers were dropped; the silent ones are still waiting for their time limit.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    char byte;
    // recv returning 0 means the running copy closed that connection; -1 with nothing to read
    // means the silent peer is still held open.
    EXPECT_EQ(recv(garbage, &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(recv(oversized, &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(recv(silent, &byte, 1, MSG_DONTWAIT), -1);
    for (int fd : {silent, half, garbage, oversized}) close(fd);
}

TEST(SingleInstanceListener, TheSecondCopyHearsWhatTheRunningCopyAnswered) {
    TempFolder dir;
    ossel::host::InstancePaths paths{dir.path, false, dir.path + "/id-sim", dir.path + "/id-siw"};
    std::unique_ptr<ossel::platform::SingleInstance> instance;
    std::string error;
    // The answer the callback gives; the second copy must get the same values back through the
    // reply pointer.
    const ossel::host::HandoffReply served{47816, ""};
    ASSERT_EQ(ossel::platform::SingleInstance::start(paths, {"/", {"first"}, ""}, [&](auto) { return served; },
                                                     instance, error),
              ossel::platform::SingleInstance::Outcome::Primary);
    const auto frame = ossel::host::encode_handoff({"/", {"/usr/bin/osselpaint", "--agent"}, ""});
    ASSERT_TRUE(frame);
    std::atomic<bool> done{false};
    HandoffDelivery delivered = HandoffDelivery::NoListener;
    ossel::host::HandoffReply reply;
    std::thread second([&] {
        // The extra last argument receives what the running copy answered.
        delivered = ossel::platform::deliver_handoff(paths.socket, *frame, 40, 25ms, 10'000ms, &reply);
        done = true;
    });
    while (!done) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
    second.join();
    EXPECT_EQ(delivered, HandoffDelivery::Delivered);
    EXPECT_EQ(reply, served);
}

TEST(SingleInstanceListener, PeersThatNeverFinishAreCapped) {
    TempFolder dir;
    ossel::host::InstancePaths paths{dir.path, false, dir.path + "/id-sim", dir.path + "/id-siw"};
    std::unique_ptr<ossel::platform::SingleInstance> instance;
    std::string error;
    ASSERT_EQ(ossel::platform::SingleInstance::start(paths, {"/", {"first"}, ""}, [](auto) { return ossel::host::HandoffReply{}; }, instance, error),
              ossel::platform::SingleInstance::Outcome::Primary);
    // Let connections of earlier tests, closed by their peers, be dropped first.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    std::vector<int> peers;
    // Forty connections, turning the loop after each so the listener can accept it.
    for (int i = 0; i < 40; ++i) {
        peers.push_back(connect_to(paths.socket));
        ASSERT_GE(peers.back(), 0);
        g_main_context_iteration(nullptr, FALSE);
    }
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    int kept = 0;
    char byte;
    // A connection still open with nothing to read fails with EAGAIN, so counting those gives how
    // many peers the listener keeps waiting.
    for (int fd : peers) kept += recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    // Of the 40, exactly 32 still count as waiting; the other 8 do not.
    EXPECT_EQ(kept, 32);
    for (int fd : peers) close(fd);
}

}  // namespace

namespace {

constexpr uid_t kOtherUid = 65534;  // "nobody"

}  // namespace

// Played with a second user, which needs root: a listener of another user gets nothing.
TEST(HandoffDelivery, AListenerOfAnotherUserReceivesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    TempFolder dir;
    // Open to every user so the other user can create its socket inside.
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    const std::string path = dir.path + "/foreign";
    int ready[2], report[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The group is dropped before the user, since after setresuid the child could no longer
        // change its group; exit code 3 marks a failed switch.
        if (setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 || setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) _exit(3);
        const int listener = listen_on(path);
        chmod(path.c_str(), 0777);
        (void)!write(ready[1], "r", 1);
        // The child counts every byte it receives until the connection closes and reports the
        // total through the second pipe.
        const int fd = accept(listener, nullptr, nullptr);
        std::uint8_t buf[4096];
        long total = 0;
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) total += n;
        (void)!write(report[1], &total, sizeof total);
        _exit(0);
    }
    char byte;
    // Reading the ready byte keeps delivery from starting before the child listens.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    const std::vector<std::uint8_t> frame(64, 7);
    // ForeignListener with a total of 0 bytes below shows the owner is checked before any byte of
    // the frame is sent.
    EXPECT_EQ(ossel::platform::deliver_handoff(path, frame, 4, 25ms, 2000ms), HandoffDelivery::ForeignListener);
    long received = -1;
    ASSERT_EQ(read(report[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
    EXPECT_EQ(received, 0);
    int status = 0;
    waitpid(child, &status, 0);
    // Exit status 0 means the child switched users, accepted, counted and reported.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {ready[0], ready[1], report[0], report[1]}) close(fd);
}

TEST(SingleInstanceStart, RefusesAnotherUsersLockFileAndAnOpenFolder) {
    TempFolder dir;
    ossel::host::InstancePaths paths{dir.path, false, dir.path + "/id-sim", dir.path + "/id-siw"};
    std::unique_ptr<ossel::platform::SingleInstance> instance;
    std::string error;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    // At 0755 the folder is open to group and others, so start answers Unavailable with an error
    // naming the folder as not private.
    EXPECT_EQ(ossel::platform::SingleInstance::start(paths, {"/", {"x"}, ""}, [](auto) { return ossel::host::HandoffReply{}; }, instance, error),
              ossel::platform::SingleInstance::Outcome::Unavailable);
    EXPECT_NE(error.find("is not a private folder of this user"), std::string::npos) << error;
    EXPECT_FALSE(ossel::platform::is_private_folder(dir.path));
    ASSERT_EQ(chmod(dir.path.c_str(), 0700), 0);
    // At 0700 the same folder counts as private, so the next start can fail only on the lock
    // file's owner.
    EXPECT_TRUE(ossel::platform::is_private_folder(dir.path));

    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the lock file to another user";
    // The lock file is created at the path start uses and then handed to the other user.
    const int fd = open(paths.lock_file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchown(fd, kOtherUid, kOtherUid), 0);
    close(fd);
    error.clear();
    EXPECT_EQ(ossel::platform::SingleInstance::start(paths, {"/", {"x"}, ""}, [](auto) { return ossel::host::HandoffReply{}; }, instance, error),
              ossel::platform::SingleInstance::Outcome::Unavailable);
    EXPECT_NE(error.find("is not a lock file of this user"), std::string::npos) << error;
}
