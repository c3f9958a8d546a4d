/*
 * Reads newline-delimited JSON-RPC from a descriptor, hands each non-blank line to a detached
 * thread, and writes each answer as one line. serve_stdio splits the input, and dispatch limits
 * the threads through WorkerSlots. handle_stdio_line parses the line, handles it and writes
 * through the shared LineWriter, whose lock keeps answers from interleaving. Answers leave in the
 * order the workers finish, not the order their lines arrived.
 */
#include "mcp/stdio_transport.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "lib/process_end.hpp"
#include "lib/stdio_guard.hpp"
#include "mcp/jsonrpc.hpp"

namespace ossel::mcp {

namespace {

// Lines in flight at once; the reader waits for a free place rather than refusing.
constexpr int kMaxWorkers = 64;

// The Unicode white-space code points: tab through carriage return, space, next line, no-break
// space, and the listed separators above U+1680.
bool is_space_code_point(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// A counting gate: acquire blocks while kMaxWorkers lines are running, and release wakes one
// waiter. Detached workers share it through a shared_ptr, so they can release after serve_stdio
// has returned.
class WorkerSlots {
public:
    void acquire() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return busy_ < kMaxWorkers; });
        ++busy_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            --busy_;
        }
        // Notifying after the unlock spares the woken reader a second wait on the mutex.
        cv_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int busy_ = 0;
};

}  // namespace

// The line feed is added before locking, so the whole line goes out under one lock, with a loop
// over partial writes. An error or a zero-length write drops the rest.
void LineWriter::write_line(std::string_view line) {
    std::string whole(line);
    whole.push_back('\n');
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < whole.size()) {
        const ssize_t n = ::write(fd_, whole.data() + done, whole.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Decodes UTF-8 sequences of up to three bytes: the lead byte's low bits, then six bits from each
// continuation byte. U+3000 in three bytes rebuilds as 0x3000, which counts as space.
bool is_blank_line(std::string_view line) {
    for (std::size_t i = 0; i < line.size();) {
        const auto b = static_cast<unsigned char>(line[i]);
        char32_t c;
        std::size_t len;
        if (b < 0x80) {
            c = b;
            len = 1;
        } else if ((b & 0xe0) == 0xc0) {
            c = b & 0x1f;
            len = 2;
        } else if ((b & 0xf0) == 0xe0) {
            c = b & 0x0f;
            len = 3;
        } else {
            return false;  // no white space lies beyond the BMP, and invalid bytes are not blank
        }
        // A sequence cut short at the end, or a bad continuation byte, makes the line not blank,
        // so it is parsed and answered with a parse error.
        if (i + len > line.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cont = static_cast<unsigned char>(line[i + k]);
            if ((cont & 0xc0) != 0x80) return false;
            c = (c << 6) | (cont & 0x3f);
        }
        if (!is_space_code_point(c)) return false;
        i += len;
    }
    return true;
}

void handle_stdio_line(const std::string& line, automation::Bridge& bridge, LineWriter& out) {
    auto parsed = parse_message(line);
    std::optional<nlohmann::json> answer;
    if (!parsed.value)
        answer = std::move(parsed.parse_error);
    else
        answer = handle_message(bridge, *parsed.value);
    // Notifications and peer responses produce no answer and so no line.
    if (answer) out.write_line(compact(*answer));
}

void serve_stdio(std::shared_ptr<automation::Bridge> bridge, int in_fd, std::shared_ptr<LineWriter> out,
                 const std::function<void()>& on_end) {
    auto slots = std::make_shared<WorkerSlots>();
    std::string pending;
    std::vector<char> buffer(1 << 16);
    // Blank lines are dropped before a slot is taken. The result is false only when no thread
    // could be started, which stops the reader and leads to on_end.
    const auto dispatch = [&](std::string line) {
        if (is_blank_line(line)) return true;
        slots->acquire();
        try {
            // The thread holds its own copies of the shared pointers, so bridge, writer and slots
            // outlive this function.
            std::thread([line = std::move(line), bridge, out, slots] {
                try {
                    handle_stdio_line(line, *bridge, *out);
                } catch (...) {
                    // A failed answer stays with its own line.
                }
                slots->release();
            }).detach();
        } catch (...) {
            // The slot taken for the thread that never started is given back.
            slots->release();
            return false;  // no thread: the transport stops serving
        }
        return true;
    };
    bool serving = true;
    while (serving) {
        const ssize_t n = ::read(in_fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::size_t start = 0;
        const std::size_t count = static_cast<std::size_t>(n);
        for (std::size_t i = 0; i < count && serving; ++i) {
            if (buffer[i] != '\n') continue;
            pending.append(buffer.data() + start, i - start);
            start = i + 1;
            // The terminator goes: the line feed, and one carriage return right before it.
            if (!pending.empty() && pending.back() == '\r') pending.pop_back();
            serving = dispatch(std::move(pending));
            pending.clear();
        }
        // The bytes after the last line feed wait in pending for the next read.
        pending.append(buffer.data() + start, count - start);
    }
    // A last line without its line feed still counts.
    if (serving && !pending.empty()) dispatch(std::move(pending));
    if (on_end) on_end();
}

bool start_stdio_transport(std::shared_ptr<automation::Bridge> bridge) {
    auto out = std::make_shared<LineWriter>(host::protocol_stdout_fd());
    try {
        std::thread([bridge, out] {
            // bridge here is the thread lambda's own copy, which lives until serve_stdio returns.
            serve_stdio(bridge, 0, out, [&bridge] {
                if (auto app = bridge->app_handle())
                    app->exit(0);
                else
                    host::end_process(0);
            });
        }).detach();
    } catch (...) {
        // No thread could be created, so no reader runs.
        return false;
    }
    return true;
}

}  // namespace ossel::mcp
