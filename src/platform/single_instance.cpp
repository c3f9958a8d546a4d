#include "platform/single_instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <unordered_set>

namespace ossel::platform {

namespace {

constexpr int kConnectTries = 40;
constexpr auto kConnectPause = std::chrono::milliseconds(25);
constexpr auto kDeliveryTimeout = std::chrono::milliseconds(10'000);
constexpr guint kReceiveTimeoutS = 10;
// Hand-offs in progress at once; more are refused at once, so that peers that never finish
// cannot use up the running copy's file descriptors.
constexpr std::size_t kMaxConnections = 32;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Only this user may reach into the folder: then nobody else can hold the lock, answer on the
// socket or connect to ours, whatever modes the files inside get.
bool check_private_folder(const std::string& folder, std::string& error) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        error = errno_text(("cannot inspect " + folder).c_str());
        return false;
    }
    // Someone else's folder, or a link, could let another user answer our launches.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        error = folder + " is not a private folder of this user";
        return false;
    }
    return true;
}

bool make_own_folder(const std::string& folder, std::string& error) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errno_text(("cannot create " + folder).c_str());
        return false;
    }
    return check_private_folder(folder, error);
}

sockaddr_un socket_address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size(), sizeof(addr.sun_path) - 1));
    return addr;
}

using Clock = std::chrono::steady_clock;

// Bounds the next blocking call on fd (connect and send use SO_SNDTIMEO) by the deadline.
bool limit_to(int fd, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    timeval tv{static_cast<time_t>(left / 1'000'000), static_cast<suseconds_t>(left % 1'000'000)};
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool send_all(int fd, std::span<const std::uint8_t> bytes, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (!limit_to(fd, deadline)) return false;
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;  // EAGAIN: the running copy stopped reading and the deadline passed
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The acknowledgement, then whatever the running copy says until it closes (a copy that says
// nothing closes right after the acknowledgement).
bool await_ack(int fd, Clock::time_point deadline, std::string& said) {
    bool acked = false;
    char buf[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return acked;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return acked;
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return acked;
        std::size_t from = 0;
        if (!acked) {
            if (static_cast<std::uint8_t>(buf[0]) != host::kHandoffAck) return false;
            acked = true;
            from = 1;
        }
        said.append(buf + from, static_cast<std::size_t>(n) - from);
        if (said.size() > host::kMaxHandoffReplyBytes) return acked;
    }
}

// The second copy: reach the running one, hand over, wait for its word. What went wrong, or
// empty when the running copy acknowledged the launch.
std::string hand_over(const host::InstancePaths& paths, const host::Handoff& self, bool& foreign,
                      host::HandoffReply* reply) {
    const auto frame = host::encode_handoff(self);
    if (!frame)
        return "the launch was not handed to the running copy: more than " +
               std::to_string(host::kMaxHandoffStrings - 2) + " arguments or " +
               std::to_string(host::kMaxHandoffBytes) + " bytes";
    switch (deliver_handoff(paths.socket, *frame, kConnectTries, kConnectPause, kDeliveryTimeout, reply)) {
        case HandoffDelivery::Delivered: return {};
        case HandoffDelivery::NoListener: return "the running copy does not listen for launches at " + paths.socket;
        case HandoffDelivery::ForeignListener:
            foreign = true;
            return "another user listens on " + paths.socket + "; this launch runs on its own";
        case HandoffDelivery::NotDelivered: break;
    }
    return "the running copy did not acknowledge the launch (it refused it or is busy)";
}

std::optional<unsigned> peer_uid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return static_cast<unsigned>(cred.uid);
}

}  // namespace

struct Connection;

// The running copy's listener: its callback and the hand-off connections still in progress,
// which end with it (none keeps a pointer to a callback that is gone).
struct SingleInstance::Listener {
    SecondLaunchFn callback;
    std::unordered_set<Connection*> open;
};

// One hand-off connection, read as its bytes come in on the main loop.
struct Connection {
    int fd;
    guint watch = 0;
    guint timeout = 0;
    host::HandoffReader reader;
    SingleInstance::Listener* listener;
};

namespace {

void close_connection(Connection* c) {
    if (c->watch) g_source_remove(c->watch);
    if (c->timeout) g_source_remove(c->timeout);
    close(c->fd);
    c->listener->open.erase(c);
    delete c;
}

gboolean on_connection_timeout(gpointer data) {
    auto* c = static_cast<Connection*>(data);
    c->timeout = 0;
    close_connection(c);
    return G_SOURCE_REMOVE;
}

// What one read of a hand-off connection leads to.
enum class Step { Wait, Close, Deliver };

Step read_some(Connection* c) {
    std::uint8_t buf[16384];
    const ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Step::Wait;
    if (n <= 0 || c->reader.feed({buf, static_cast<std::size_t>(n)}) == host::HandoffReader::State::Invalid)
        return Step::Close;
    return c->reader.state() == host::HandoffReader::State::Done ? Step::Deliver : Step::Wait;
}

// Nothing may unwind into GLib: a peer's bytes or a failing callback never end the running copy.
gboolean on_connection_input(gint fd, GIOCondition, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    Step step;
    try {
        step = read_some(c);
    } catch (...) {
        step = Step::Close;  // out of memory for this peer's frame
    }
    if (step == Step::Wait) return G_SOURCE_CONTINUE;
    c->watch = 0;
    if (step == Step::Close) {
        close_connection(c);
        return G_SOURCE_REMOVE;
    }
    // The running copy acts on the launch first, so that its answer can say what came of it.
    SingleInstance::Listener* listener = c->listener;
    std::string answer(1, static_cast<char>(host::kHandoffAck));
    try {
        answer += host::encode_handoff_reply(listener->callback(c->reader.handoff()));
    } catch (...) {
        answer.resize(1);
    }
    (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close_connection(c);
    return G_SOURCE_REMOVE;
}

gboolean on_accept(gint listen_fd, GIOCondition, gpointer data) {
    auto* listener = static_cast<SingleInstance::Listener*>(data);
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return G_SOURCE_CONTINUE;
    if (listener->open.size() >= kMaxConnections ||
        !host::peer_is_allowed(peer_uid(fd), static_cast<unsigned>(getuid()))) {
        close(fd);
        return G_SOURCE_CONTINUE;
    }
    Connection* c = nullptr;
    try {
        c = new Connection{fd, 0, 0, {}, listener};
        listener->open.insert(c);
    } catch (...) {
        delete c;
        close(fd);
        return G_SOURCE_CONTINUE;
    }
    c->watch = g_unix_fd_add(fd, G_IO_IN, on_connection_input, c);
    c->timeout = g_timeout_add_seconds(kReceiveTimeoutS, on_connection_timeout, c);
    return G_SOURCE_CONTINUE;
}

}  // namespace

bool is_private_folder(const std::string& path) {
    std::string ignored;
    return check_private_folder(path, ignored);
}

HandoffDelivery deliver_handoff(const std::string& socket_path, std::span<const std::uint8_t> frame, int tries,
                                std::chrono::milliseconds pause, std::chrono::milliseconds delivery,
                                host::HandoffReply* reply) {
    const sockaddr_un addr = socket_address(socket_path);
    for (int attempt = 0; attempt < tries; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return HandoffDelivery::NotDelivered;
        // One deadline covers connecting (a full backlog blocks), sending and the acknowledgement.
        const auto deadline = Clock::now() + delivery;
        if (!limit_to(fd, deadline)) {
            close(fd);
            return HandoffDelivery::NotDelivered;
        }
        int rc;
        do {
            rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            // The launch's folder and arguments go to a copy of our own user only.
            if (!host::peer_is_allowed(peer_uid(fd), static_cast<unsigned>(getuid()))) {
                close(fd);
                return HandoffDelivery::ForeignListener;
            }
            std::string said;
            const bool done = send_all(fd, frame, deadline) && await_ack(fd, deadline, said);
            close(fd);
            if (done && reply) *reply = host::parse_handoff_reply(said);
            return done ? HandoffDelivery::Delivered : HandoffDelivery::NotDelivered;
        }
        const int err = errno;
        close(fd);
        if (err == EAGAIN || err == ETIMEDOUT) return HandoffDelivery::NotDelivered;
        std::this_thread::sleep_for(pause);
    }
    return HandoffDelivery::NoListener;
}

SingleInstance::Outcome SingleInstance::start(const host::InstancePaths& paths, const host::Handoff& self,
                                              SecondLaunchFn callback, std::unique_ptr<SingleInstance>& out,
                                              std::string& error, host::HandoffReply* reply) {
    if (paths.own_folder ? !make_own_folder(paths.folder, error) : !check_private_folder(paths.folder, error))
        return Outcome::Unavailable;
    const int lock_fd = open(paths.lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) {
        error = errno_text(("cannot open " + paths.lock_file).c_str());
        return Outcome::Unavailable;
    }
    struct stat lock_stat {};
    if (fstat(lock_fd, &lock_stat) != 0 || !S_ISREG(lock_stat.st_mode) || lock_stat.st_uid != getuid()) {
        close(lock_fd);
        error = paths.lock_file + " is not a lock file of this user";
        return Outcome::Unavailable;
    }
    while (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        close(lock_fd);
        if (err == EWOULDBLOCK) {
            bool foreign = false;
            error = hand_over(paths, self, foreign, reply);
            return foreign ? Outcome::Unavailable : Outcome::HandedOver;
        }
        errno = err;
        error = errno_text(("cannot lock " + paths.lock_file).c_str());
        return Outcome::Unavailable;
    }

    // We hold the lock, so whatever socket is there was left by a copy that has ended.
    unlink(paths.socket.c_str());
    const int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un addr = socket_address(paths.socket);
    // No umask switch (it is process-wide and other threads may run): the folder is private.
    const bool bound = listen_fd >= 0 && bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (!bound || listen(listen_fd, 8) != 0) {
        error = errno_text(("cannot listen on " + paths.socket).c_str());
        if (listen_fd >= 0) close(listen_fd);
        close(lock_fd);
        return Outcome::Unavailable;
    }
    auto instance = std::unique_ptr<SingleInstance>(new SingleInstance());
    instance->lock_fd_ = lock_fd;
    instance->listen_fd_ = listen_fd;
    instance->socket_path_ = paths.socket;
    instance->listener_ = std::make_unique<Listener>(Listener{std::move(callback), {}});
    instance->watch_ = g_unix_fd_add(listen_fd, G_IO_IN, on_accept, instance->listener_.get());
    out = std::move(instance);
    return Outcome::Primary;
}

SingleInstance::~SingleInstance() {
    if (watch_) g_source_remove(watch_);
    while (listener_ && !listener_->open.empty()) close_connection(*listener_->open.begin());
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) close(lock_fd_);
}

}  // namespace ossel::platform
