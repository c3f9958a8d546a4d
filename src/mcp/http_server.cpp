#include "mcp/http_server.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ossel::mcp {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_token_char(c)) return false;
    return true;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

const char* reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 202: return "Accepted";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

HttpResponse plain(int status, std::string body) {
    return HttpResponse{status, {{"Content-Type", "text/plain; charset=UTF-8"}}, std::move(body)};
}

}  // namespace

struct SocketHttpServer::Shared {
    RequestHandler handler;
    HttpServerOptions options;
    int stop_fd = -1;  // an eventfd that turns readable, for good, when the server stops
    std::atomic<std::size_t> connections{0};
    std::atomic<bool> stopping{false};
    ~Shared() {
        if (stop_fd >= 0) ::close(stop_fd);
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds for poll until deadline, rounded up so that a wait never ends early.
int poll_timeout(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

// Closes with a reset: bytes not yet sent are dropped and the peer learns at once that the
// connection is over. A plain close would leave the kernel offering them to a peer that takes
// nothing for about another minute.
void reset_and_close(int fd) {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

// Bytes handed to the kernel that the peer has not taken yet.
std::size_t unsent_bytes(int fd) {
    int n = 0;
    return ::ioctl(fd, SIOCOUTQ, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

// A connection whose peer hung up before it was accepted, having sent nothing: there is no one
// to answer, so nothing about it is worth asking.
bool arrived_closed(int fd) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Drops what a peer sent; false once the peer has ended or failed.
bool discard_input(int fd) {
    char scratch[4096];
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (n == 0) return false;
    }
    return true;
}

// One connection: its socket, the bytes read ahead, and the state of the current request.
class Connection final : public BodyReader {
public:
    Connection(int fd, std::shared_ptr<SocketHttpServer::Shared> shared)
        : fd_(fd), shared_(std::move(shared)), started_(Clock::now()) {}
    // Closing with unread bytes would reset the connection and could take the last answer with
    // it: the peer gets a moment to read it and hang up. A peer that stopped taking its answers
    // gets no such moment: it is cut off.
    ~Connection() override {
        if (abandoned_) {
            reset_and_close(fd_);
            return;
        }
        ::shutdown(fd_, SHUT_WR);
        const auto until = Clock::now() + shared_->options.refusal_linger;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {shared_->stop_fd, POLLIN, 0}};
        while (::poll(fds, 2, poll_timeout(until)) > 0 && !(fds[1].revents & POLLIN) && discard_input(fd_)) {}
        ::close(fd_);
    }

    void serve() {
        for (bool first = true; !shared_->stopping; first = false) {
            HttpRequest request;
            std::optional<HttpResponse> refusal;
            if (!read_head(request, refusal, first)) return;
            body_state_ = BodyState::Unread;
            continue_sent_ = false;
            if (refusal) {
                send(*refusal, true);
                return;
            }
            request_ = &request;
            HttpResponse response;
            try {
                response = shared_->handler(request, *this);
            } catch (...) {
                response = plain(500, "Internal error");
            }
            // The next request starts right after this body: if it was not read to its end,
            // the connection cannot stay in step and closes.
            const bool in_step = body_state_ == BodyState::Done || (body_state_ == BodyState::Unread && !has_body());
            const bool close = !in_step || wants_close(request);
            request_ = nullptr;
            if (!send(response, close) || close) return;
        }
    }

    std::optional<std::string> read(std::size_t max_bytes) override {
        if (!request_ || body_state_ != BodyState::Unread) return std::nullopt;
        body_state_ = BodyState::Failed;
        const auto length = content_length_;
        if (!chunked_ && length > max_bytes) return std::nullopt;
        if (request_->expect_continue && request_->version == "HTTP/1.1" && !continue_sent_) {
            continue_sent_ = true;
            if (!write_all("HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
        }
        std::string body;
        if (!chunked_) {
            if (!take(body, length)) return std::nullopt;
        } else if (!read_chunked(body, max_bytes)) {
            return std::nullopt;
        }
        body_state_ = BodyState::Done;
        return body;
    }

private:
    enum class BodyState { Unread, Done, Failed };

    static bool wants_close(const HttpRequest& request) {
        if (request.version != "HTTP/1.1") return true;
        for (const auto& [name, value] : request.headers)
            if (iequals(name, "connection") && value.find("close") != std::string::npos) return true;
        return false;
    }
    bool has_body() const { return chunked_ || content_length_ > 0; }

    Clock::time_point idle_deadline() const { return Clock::now() + shared_->options.idle_timeout; }

    // Reads what the socket has into the read-ahead buffer; false on time-out, stop or error.
    bool fill(Clock::time_point deadline) {
        if (!wait_readable(deadline)) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // Waits for bytes until deadline; false on time-out, stop or error.
    bool wait_readable(Clock::time_point deadline) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {shared_->stop_fd, POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, poll_timeout(deadline));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            // A stop ends idle connections; one whose request is under way finishes it.
            if ((fds[1].revents & POLLIN) && !request_) return false;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) break;
            if (fds[1].revents & POLLIN) fds[1].events = 0;
        }
        return true;
    }

    // Moves n bytes from the connection into out: what was read ahead first, the rest straight
    // from the socket into out, so that a large body is copied once. out grows with the bytes
    // that arrived, never with what a length field promised.
    bool take(std::string& out, std::size_t n) {
        constexpr std::size_t kFirstStep = 64 * 1024;
        const std::size_t part = std::min(n, buffer_.size());
        out.append(buffer_, 0, part);
        buffer_.erase(0, part);
        n -= part;
        std::size_t at = out.size();
        while (n > 0) {
            // Room for at most as much again as already arrived: the zero-filling stays in
            // proportion to the bytes received, and the copies few.
            if (at == out.size()) out.resize(at + std::min(n, std::max(kFirstStep, at)));
            if (!wait_readable(idle_deadline())) return false;
            const ssize_t got = ::recv(fd_, out.data() + at, std::min(n, out.size() - at), 0);
            if (got <= 0) return false;
            at += static_cast<std::size_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    // One CRLF-terminated line of at most max bytes.
    bool take_line(std::string& line, std::size_t max) {
        for (;;) {
            const auto end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                if (end > max) return false;
                line.assign(buffer_, 0, end);
                buffer_.erase(0, end + 2);
                return true;
            }
            if (buffer_.size() > max || !fill(idle_deadline())) return false;
        }
    }

    bool read_chunked(std::string& body, std::size_t max_bytes) {
        for (;;) {
            std::string line;
            if (!take_line(line, 1024)) return false;
            const auto semi = line.find(';');
            const auto digits = trim_ows(std::string_view(line).substr(0, semi));
            if (digits.empty() || digits.size() > 15) return false;
            std::size_t size = 0;
            for (char c : digits) {
                int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                if (v < 0) return false;
                size = size * 16 + static_cast<std::size_t>(v);
            }
            if (size == 0) break;
            if (size > max_bytes - body.size()) return false;
            if (!take(body, size)) return false;
            std::string crlf;
            if (!take(crlf, 2) || crlf != "\r\n") return false;
        }
        // Trailer fields, up to the empty line; their content is not used.
        for (std::size_t total = 0;;) {
            std::string line;
            if (!take_line(line, shared_->options.max_head)) return false;
            if (line.empty()) return true;
            total += line.size();
            if (total > shared_->options.max_head) return false;
        }
    }

    // False when the connection ends quietly; refusal set for a malformed head or one that did not
    // arrive whole in time. A kept-alive connection waits idle for the next request's first byte.
    bool read_head(HttpRequest& request, std::optional<HttpResponse>& refusal, bool first) {
        const std::size_t max = shared_->options.max_head;
        if (!first && buffer_.empty() && !await_next_request()) return false;
        const auto deadline = (first ? started_ : Clock::now()) + shared_->options.head_timeout;
        std::size_t end;
        for (;;) {
            // Blank lines before a request are ignored.
            while (buffer_.starts_with("\r\n")) buffer_.erase(0, 2);
            end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos) break;
            if (buffer_.size() > max) {
                refusal = plain(431, "Request header fields too large");
                return true;
            }
            if (!fill(deadline)) {
                if (buffer_.empty() || Clock::now() < deadline) return false;
                refusal = plain(408, "Request timeout");
                return true;
            }
        }
        if (end > max) {
            refusal = plain(431, "Request header fields too large");
            return true;
        }
        const std::string head = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        chunked_ = false;
        content_length_ = 0;

        std::size_t pos = head.find("\r\n");
        const std::string_view line = std::string_view(head).substr(0, pos);
        const auto sp1 = line.find(' ');
        const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
            refusal = plain(400, "Bad request");
            return true;
        }
        request.method = std::string(line.substr(0, sp1));
        request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
        request.version = std::string(line.substr(sp2 + 1));
        if (!is_token(request.method) || request.target.empty()) {
            refusal = plain(400, "Bad request");
            return true;
        }
        for (char c : request.target)
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
                refusal = plain(400, "Bad request");
                return true;
            }
        if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") {
            refusal = plain(request.version.starts_with("HTTP/") ? 505 : 400, "Unsupported HTTP version");
            return true;
        }
        std::optional<std::string> length_text;
        while (pos != std::string::npos) {
            const auto next = head.find("\r\n", pos + 2);
            const std::string_view field = std::string_view(head).substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            pos = next;
            const auto colon = field.find(':');
            if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) {
                refusal = plain(400, "Bad request");
                return true;
            }
            const auto value = trim_ows(field.substr(colon + 1));
            for (char c : value)
                if (c == '\r' || c == '\n' || c == '\0') {
                    refusal = plain(400, "Bad request");
                    return true;
                }
            const auto name = field.substr(0, colon);
            if (iequals(name, "content-length")) {
                if (length_text && *length_text != value) {
                    refusal = plain(400, "Bad request");
                    return true;
                }
                length_text = std::string(value);
            } else if (iequals(name, "transfer-encoding")) {
                if (!iequals(value, "chunked") || chunked_) {
                    refusal = plain(501, "Only chunked transfer coding is supported");
                    return true;
                }
                chunked_ = true;
            } else if (iequals(name, "expect") && iequals(value, "100-continue")) {
                request.expect_continue = true;
            }
            request.headers.emplace_back(std::string(name), std::string(value));
        }
        if (chunked_ && length_text) {
            refusal = plain(400, "Bad request");
            return true;
        }
        if (length_text) {
            if (length_text->empty() || length_text->size() > 18) {
                refusal = plain(length_text->empty() ? 400 : 413, length_text->empty() ? "Bad request" : "Request too large");
                return true;
            }
            for (char c : *length_text) {
                if (c < '0' || c > '9') {
                    refusal = plain(400, "Bad request");
                    return true;
                }
                content_length_ = content_length_ * 10 + static_cast<std::size_t>(c - '0');
            }
        }
        return true;
    }

    // A kept-alive connection idles until the next request's first byte. An answer still unsent
    // when the idle limit passes was not taken meanwhile: that peer is not reading. One that took
    // some of it, slowly, gets another idle period.
    bool await_next_request() {
        for (std::size_t unsent = unsent_bytes(fd_);;) {
            const auto deadline = idle_deadline();
            if (fill(deadline)) return true;
            // Ended by the peer, a failure or a stop: closed as usual.
            if (Clock::now() < deadline) return false;
            const std::size_t left = unsent_bytes(fd_);
            if (left == 0) return false;
            if (left >= unsent) {
                abandoned_ = true;
                return false;
            }
            unsent = left;
        }
    }

    // A peer that stops reading its answer lets go of the connection like one that stops
    // sending: the idle limit runs from the last byte it took.
    bool write_all(std::string_view data) {
        std::size_t done = 0;
        auto deadline = idle_deadline();
        while (done < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                deadline = idle_deadline();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < deadline) {
                pollfd p{fd_, POLLOUT, 0};
                if (::poll(&p, 1, poll_timeout(deadline)) >= 0 || errno == EINTR) continue;
            }
            abandoned_ = true;
            return false;
        }
        return true;
    }

    bool send(const HttpResponse& response, bool close) {
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        if (close) out += "Connection: close\r\n";
        out += "\r\n";
        if (response.body.size() < 64 * 1024) {
            out += response.body;
            return write_all(out);
        }
        return write_all(out) && write_all(response.body);
    }

    int fd_;
    std::shared_ptr<SocketHttpServer::Shared> shared_;
    const Clock::time_point started_;
    std::string buffer_;
    const HttpRequest* request_ = nullptr;
    BodyState body_state_ = BodyState::Unread;
    bool continue_sent_ = false;
    bool abandoned_ = false;  // the peer stopped taking what was sent, or the sending failed
    bool chunked_ = false;
    std::size_t content_length_ = 0;
};

constexpr std::string_view kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 20\r\n"
    "Connection: close\r\n\r\nToo many connections";
constexpr std::string_view kForeign =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 14\r\n"
    "Connection: close\r\n\r\nForbidden user";

// The accepting thread's work: the owner's connections up to the cap each get a thread; the
// others get their answer at once, before anything of theirs is read. A refused connection is
// then drained for a moment, because closing one with unread bytes resets it and its peer
// would lose the answer. Refusing must cost less than connecting costs the peer, or a loop of
// connections could fill the queue and keep the owner waiting: the queue is taken in batches,
// and a connection that hung up before it was accepted is closed without a question.
class Acceptor {
public:
    // Takes over both descriptors; spare is held in reserve for running out of descriptors.
    Acceptor(int listen_fd, int spare, std::shared_ptr<SocketHttpServer::Shared> shared)
        : listen_fd_(listen_fd), shared_(std::move(shared)), spare_(spare) {
        ::fcntl(listen_fd_, F_SETFL, ::fcntl(listen_fd_, F_GETFL) | O_NONBLOCK);
    }
    ~Acceptor() {
        for (const auto& r : refused_) ::close(r.fd);
        if (spare_ >= 0) ::close(spare_);
        ::close(listen_fd_);
    }
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    void run() {
        std::vector<pollfd> fds;
        while (!shared_->stopping && !failed_) {
            // The reserve went to a peer that heard 503: it is taken again once a descriptor is free.
            if (spare_ < 0) spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            const bool paused = Clock::now() < paused_until_;
            fds.assign({{shared_->stop_fd, POLLIN, 0}, {paused ? -1 : listen_fd_, POLLIN, 0}});
            for (const auto& r : refused_) fds.push_back({r.fd, POLLIN, 0});
            auto wake = paused ? paused_until_ : Clock::time_point::max();
            if (!refused_.empty()) wake = std::min(wake, refused_.front().until);
            const int n = ::poll(fds.data(), fds.size(), wake == Clock::time_point::max() ? -1 : poll_timeout(wake));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (fds[0].revents & POLLIN)) break;
            drain(fds);
            if (fds[1].revents & POLLIN) accept_ready();
        }
    }

private:
    struct Refused {
        int fd;
        Clock::time_point until;
    };
    // Refused peers held at once, each for a moment: a bound on the descriptors another user can
    // make this process hold.
    static constexpr std::size_t kMaxRefused = 256;
    // Connections taken from the queue before the refused ones are drained again.
    static constexpr int kAcceptBatch = 1024;

    // Drops what refused peers sent; lets go of those that ended or ran out of time.
    void drain(const std::vector<pollfd>& fds) {
        const auto now = Clock::now();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < refused_.size(); ++i) {
            bool done = now >= refused_[i].until;
            if (!done && fds[2 + i].revents) done = !discard_input(refused_[i].fd);
            if (done)
                ::close(refused_[i].fd);
            else
                refused_[kept++] = refused_[i];
        }
        refused_.resize(kept);
    }

    void accept_ready() {
        for (int i = 0; i < kAcceptBatch; ++i) {
            const int fd = accept_one();
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                if (errno == EMFILE || errno == ENFILE) {
                    out_of_descriptors();
                } else if (errno == ENOBUFS || errno == ENOMEM) {
                    pause();
                } else {
                    failed_ = true;
                }
                return;
            }
            if (arrived_closed(fd)) {
                ::close(fd);
                continue;
            }
            if (shared_->options.peer_uid) {
                const auto peer = shared_->options.peer_uid(fd);
                if (peer.failed) {
                    refuse(fd, kBusy);
                    continue;
                }
                if (peer.uid != shared_->options.own_uid) {
                    refuse(fd, kForeign);
                    continue;
                }
            }
            if (shared_->connections >= shared_->options.max_connections) {
                refuse(fd, kBusy);
                continue;
            }
            admit(fd);
        }
    }

    void admit(int fd) {
        shared_->connections.fetch_add(1);
        try {
            std::thread([fd, shared = shared_] {
                {
                    Connection connection(fd, shared);
                    connection.serve();
                }
                shared->connections.fetch_sub(1);
            }).detach();
        } catch (...) {
            shared_->connections.fetch_sub(1);
            refuse(fd, kBusy);
        }
    }

    void refuse(int fd, std::string_view answer) {
        (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_WR);
        if (refused_.size() >= kMaxRefused) {
            ::close(refused_.front().fd);
            refused_.erase(refused_.begin());
        }
        refused_.push_back({fd, Clock::now() + shared_->options.refusal_linger});
    }

    // The pending connection stays in the queue while accept fails, so the listening socket stays
    // readable: a descriptor kept in reserve lets one peer in to hear 503, and the socket is left
    // out of the wait for a moment rather than polled in a busy loop.
    void out_of_descriptors() {
        if (spare_ >= 0) {
            ::close(spare_);
            spare_ = -1;
            const int fd = accept_one();
            if (fd >= 0) refuse(fd, kBusy);
        }
        pause();
    }

    int accept_one() {
        if (shared_->options.accept_connection) return shared_->options.accept_connection(listen_fd_);
        return ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

    void pause() { paused_until_ = Clock::now() + std::chrono::milliseconds(100); }

    const int listen_fd_;
    std::shared_ptr<SocketHttpServer::Shared> shared_;
    int spare_;
    std::vector<Refused> refused_;
    Clock::time_point paused_until_{};
    bool failed_ = false;
};

constexpr int kListenBacklog = 65535;

}  // namespace

std::shared_ptr<SocketHttpServer> SocketHttpServer::start(int listen_fd, RequestHandler handler,
                                                          HttpServerOptions options, std::string& error) {
    auto shared = std::make_shared<Shared>();
    shared->handler = std::move(handler);
    shared->options = std::move(options);
    shared->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->stop_fd < 0) {
        error = std::strerror(errno);
        ::close(listen_fd);
        return nullptr;
    }
    // A deep queue of connections waiting to be accepted (the kernel caps it at its own limit),
    // so that a burst of another user's connections does not overflow it and make the owner's
    // connection requests wait for TCP's retries.
    ::listen(listen_fd, kListenBacklog);
    std::shared_ptr<SocketHttpServer> server(new SocketHttpServer());
    server->shared_ = shared;
    // The reserve is taken now, while descriptors are surely to be had.
    const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    try {
        server->accept_thread_ = std::thread([shared, listen_fd, spare] {
            try {
                Acceptor(listen_fd, spare, shared).run();
            } catch (...) {
                // Out of memory while accepting: the server stops, the process lives on.
            }
        });
    } catch (const std::exception& e) {
        error = e.what();
        ::close(listen_fd);
        if (spare >= 0) ::close(spare);
        return nullptr;
    }
    return server;
}

void SocketHttpServer::unblock() {
    if (stopped_.exchange(true)) return;
    shared_->stopping = true;
    const std::uint64_t one = 1;
    (void)!::write(shared_->stop_fd, &one, sizeof one);
    // The listening socket is closed when this returns, so the port is free at once.
    if (accept_thread_.joinable()) accept_thread_.join();
}

SocketHttpServer::~SocketHttpServer() { unblock(); }

}  // namespace ossel::mcp
