#include "mcp/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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

// One connection: its socket, the bytes read ahead, and the state of the current request.
class Connection final : public BodyReader {
public:
    Connection(int fd, std::shared_ptr<SocketHttpServer::Shared> shared) : fd_(fd), shared_(std::move(shared)) {}
    ~Connection() override { ::close(fd_); }

    void serve() {
        bool peer_refused = false;
        if (shared_->options.peer_uid) {
            const auto uid = shared_->options.peer_uid(fd_);
            peer_refused = !uid || *uid != shared_->options.own_uid;
        }
        while (!shared_->stopping) {
            HttpRequest request;
            std::optional<HttpResponse> refusal;
            if (!read_head(request, refusal)) return;
            body_state_ = BodyState::Unread;
            continue_sent_ = false;
            if (refusal) {
                send(*refusal, true);
                return;
            }
            request_ = &request;
            HttpResponse response;
            if (peer_refused) {
                response = plain(403, "Forbidden user");
            } else {
                try {
                    response = shared_->handler(request, *this);
                } catch (...) {
                    response = plain(500, "Internal error");
                }
            }
            // The next request starts right after this body: if it was not read to its end,
            // the connection cannot stay in step and closes.
            const bool in_step = body_state_ == BodyState::Done || (body_state_ == BodyState::Unread && !has_body());
            const bool close = peer_refused || !in_step || wants_close(request);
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
            body.reserve(length);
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

    // Reads what the socket has into the read-ahead buffer; false on time-out, stop or error.
    bool fill() {
        if (!wait_readable()) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // Waits for bytes; false on time-out, stop or error.
    bool wait_readable() {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {shared_->stop_fd, POLLIN, 0}};
        for (;;) {
            const int timeout = static_cast<int>(shared_->options.idle_timeout.count());
            const int n = ::poll(fds, 2, timeout);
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
    // from the socket into out, so that a large body is copied once.
    bool take(std::string& out, std::size_t n) {
        const std::size_t part = std::min(n, buffer_.size());
        out.append(buffer_, 0, part);
        buffer_.erase(0, part);
        n -= part;
        std::size_t at = out.size();
        out.resize(at + n);
        while (n > 0) {
            if (!wait_readable()) return false;
            const ssize_t got = ::recv(fd_, out.data() + at, n, 0);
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
            if (buffer_.size() > max || !fill()) return false;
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

    // False when the connection ends quietly; refusal set for a malformed head.
    bool read_head(HttpRequest& request, std::optional<HttpResponse>& refusal) {
        const std::size_t max = shared_->options.max_head;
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
            if (!fill()) {
                return false;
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

    bool write_all(std::string_view data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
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
    std::string buffer_;
    const HttpRequest* request_ = nullptr;
    BodyState body_state_ = BodyState::Unread;
    bool continue_sent_ = false;
    bool chunked_ = false;
    std::size_t content_length_ = 0;
};

void refuse_busy(int fd) {
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 20\r\n"
        "Connection: close\r\n\r\nToo many connections";
    (void)!::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL);
    ::close(fd);
}

}  // namespace

std::optional<uid_t> find_socket_uid(std::string_view text, std::uint32_t local_addr, std::uint16_t local_port,
                                     std::uint32_t remote_addr, std::uint16_t remote_port) {
    std::istringstream lines{std::string(text)};
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        const auto parse = [](const std::string& field, std::uint32_t& addr, std::uint16_t& port) {
            const auto colon = field.find(':');
            if (colon != 8 || field.size() != 13) return false;
            addr = static_cast<std::uint32_t>(std::stoul(field.substr(0, 8), nullptr, 16));
            port = static_cast<std::uint16_t>(std::stoul(field.substr(9), nullptr, 16));
            return true;
        };
        std::uint32_t la, ra;
        std::uint16_t lp, rp;
        try {
            if (!parse(local, la, lp) || !parse(remote, ra, rp)) continue;
        } catch (...) {
            continue;
        }
        if (la == local_addr && lp == local_port && ra == remote_addr && rp == remote_port) return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> loopback_peer_uid(int fd) {
    sockaddr_in mine{}, peer{};
    socklen_t len = sizeof mine;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len) != 0 || mine.sin_family != AF_INET) return std::nullopt;
    len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) return std::nullopt;
    std::ifstream file("/proc/net/tcp");
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    // The kernel prints each address as the 32-bit value in memory, and the port in host order.
    return find_socket_uid(text.str(), peer.sin_addr.s_addr, ntohs(peer.sin_port), mine.sin_addr.s_addr,
                           ntohs(mine.sin_port));
}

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
    std::shared_ptr<SocketHttpServer> server(new SocketHttpServer());
    server->shared_ = shared;
    try {
        server->accept_thread_ = std::thread([shared, listen_fd] {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {shared->stop_fd, POLLIN, 0}};
            while (!shared->stopping) {
                const int n = ::poll(fds, 2, -1);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 || (fds[1].revents & POLLIN)) break;
                if (!(fds[0].revents & POLLIN)) continue;
                const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
                    if (errno == EMFILE || errno == ENFILE) continue;
                    break;
                }
                if (shared->connections.fetch_add(1) >= shared->options.max_connections) {
                    shared->connections.fetch_sub(1);
                    refuse_busy(fd);
                    continue;
                }
                try {
                    std::thread([fd, shared] {
                        {
                            Connection connection(fd, shared);
                            connection.serve();
                        }
                        shared->connections.fetch_sub(1);
                    }).detach();
                } catch (...) {
                    shared->connections.fetch_sub(1);
                    ::close(fd);
                }
            }
            ::close(listen_fd);
        });
    } catch (const std::exception& e) {
        error = e.what();
        ::close(listen_fd);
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
