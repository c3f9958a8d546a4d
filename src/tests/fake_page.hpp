#pragma once
// A page stand-in for bridge tests: it records every script the bridge queues, decodes the call
// of the automation entry, and lets the test answer through the bridge as the page would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "automation/bridge.hpp"

namespace ossel::testing {

struct PageCall {
    std::uint64_t id = 0;
    std::string command;
    nlohmann::json args;
    std::optional<long long> stop_by;  // epoch ms by which the page is to stop the command
    std::string script;
    std::function<void(std::string)> unreachable;
};

// Reads "window.__osselpaintAutomation.run(ID, COMMAND, ARGS[, STOP_BY])" back; nullopt when it
// is not that.
inline std::optional<PageCall> decode_page_script(const std::string& script) {
    static const std::string head = "window.__osselpaintAutomation.run(";
    if (script.rfind(head, 0) != 0 || script.empty() || script.back() != ')') return std::nullopt;
    PageCall call;
    call.script = script;
    std::size_t pos = head.size();
    const auto comma = script.find(", ", pos);
    if (comma == std::string::npos) return std::nullopt;
    call.id = std::stoull(script.substr(pos, comma - pos));
    // The command is a JSON string; the rest, up to the closing parenthesis, is the arguments
    // and, when the last entry is a bare number after the arguments object, the stop time.
    std::string rest = script.substr(comma + 2, script.size() - comma - 3);
    if (const auto last = rest.rfind(", "); last != std::string::npos) {
        const std::string tail = rest.substr(last + 2);
        if (!tail.empty() && tail.find_first_not_of("0123456789") == std::string::npos) {
            call.stop_by = std::stoll(tail);
            rest.resize(last);
        }
    }
    nlohmann::json::parser_callback_t none = nullptr;
    for (std::size_t split = rest.find(", "); split != std::string::npos; split = rest.find(", ", split + 1)) {
        auto name = nlohmann::json::parse(rest.substr(0, split), none, false);
        auto args = nlohmann::json::parse(rest.substr(split + 2), none, false);
        if (name.is_string() && !args.is_discarded()) {
            call.command = name.get<std::string>();
            call.args = std::move(args);
            return call;
        }
    }
    return std::nullopt;
}

// A loopback socket listening on a port the system chose; port receives that port.
inline int listen_on_free_port(std::uint16_t& port, int backlog = 16) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, backlog);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

class FakePage final : public host::AppHandle {
public:
    // answer: called on a thread of the fake page for each call; reply with bridge.deliver_reply.
    using Answer = std::function<void(const PageCall&)>;

    void run_on_main(std::function<void()> fn) override { fn(); }
    bool has_window(std::string_view label) const override {
        if (on_has_window) on_has_window();
        return window_open && label == "main";
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread; }
    std::optional<std::string> evaluate_script(std::string_view label, std::string script,
                                               std::function<void(std::string)> unreachable) override {
        if (queue_error) return queue_error;
        if (label != "main") return std::string("no such window");
        auto call = decode_page_script(script);
        if (!call) call = PageCall{0, "", nullptr, std::nullopt, script, nullptr};
        call->unreachable = std::move(unreachable);
        std::lock_guard lock(mutex);
        calls.push_back(*call);
        cv.notify_all();
        if (answer) {
            // The page answers later, never inside the evaluation request.
            std::thread([a = answer, c = *call] { a(c); }).detach();
        }
        return std::nullopt;
    }
    void exit(int code) override {
        std::lock_guard lock(mutex);
        exit_code = code;
        cv.notify_all();
    }

    // Waits until at least n calls arrived.
    bool wait_calls(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(120)) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, within, [&] { return calls.size() >= n; });
    }
    std::deque<PageCall> snapshot() {
        std::lock_guard lock(mutex);
        return calls;
    }

    bool window_open = true;
    // Runs on the caller's thread each time a call looks for the window: between the bridge's
    // ready check and its sending the call, where a page may go away.
    std::function<void()> on_has_window;
    std::optional<std::string> queue_error;
    std::thread::id main_thread;
    Answer answer;
    std::optional<int> exit_code;

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<PageCall> calls;
};

}  // namespace ossel::testing
