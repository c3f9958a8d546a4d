#pragma once
// The process's one shared automation state, created at start-up and shared by reference count:
// runs page commands for agents and waits for their replies, holds image blobs until the page
// takes them, and switches the MCP HTTP server on and off.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_handle.hpp"

namespace ossel::automation {

class Bridge;

// A running MCP HTTP server, as the switch sees it.
class HttpServer {
public:
    virtual ~HttpServer() = default;
    // Stops accepting and closes the listening socket before it returns; requests already taken
    // still finish and answer.
    virtual void unblock() = 0;
};

// Takes over a bound, listening socket and starts serving it. Null, with error filled, on failure
// (the socket is then closed).
using HttpStarter =
    std::function<std::shared_ptr<HttpServer>(std::shared_ptr<Bridge> bridge, int listen_fd, std::string& error)>;

// What one page command gave back: the value with its extras ("messages", "state"), or an error.
struct PageResult {
    std::optional<std::string> error;
    nlohmann::json value;
    nlohmann::json extras = nlohmann::json::object();

    bool ok() const { return !error; }
};

struct BridgeTimings {
    std::chrono::milliseconds ready_wait{60'000};
    std::chrono::milliseconds reply_wait{180'000};
};

inline constexpr std::string_view kMainWindow = "main";

// Pure rules, apart from the Bridge so that tests reach them directly.
std::string page_script(std::uint64_t id, std::string_view command, const nlohmann::json& args);
PageResult map_reply(const nlohmann::json& reply);
std::string timeout_text(long long seconds, std::string_view command);
// "http://127.0.0.1:{port}/mcp"
std::string http_url(std::uint16_t port);
// The AutomationInfo object; exe_path "" when unknown, guide_path null when there is none.
nlohmann::json automation_info(const std::string& exe_path, const std::optional<std::string>& guide_path,
                               const std::optional<std::string>& http_error, bool http_running, std::uint16_t port,
                               bool stdio);
// The running executable's full path ("" when it cannot be read), and AGENTS.md beside it.
std::string executable_path();
std::optional<std::string> guide_path_beside(const std::string& exe_path);

class Bridge : public std::enable_shared_from_this<Bridge> {
public:
    Bridge(std::uint16_t port, bool stdio, BridgeTimings timings = {});
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // The MCP HTTP port: the configured one, or the one the system gave when 0 was configured.
    std::uint16_t port() const { return port_.load(); }
    bool stdio() const { return stdio_; }

    // Stored once; a later handle is ignored.
    void set_app_handle(std::shared_ptr<host::AppHandle> handle);
    std::shared_ptr<host::AppHandle> app_handle() const;

    // Runs one page command and waits for its reply. Never on the event-loop thread.
    PageResult run_in_page(std::string_view command, nlohmann::json args);

    // One counter for request and blob ids; ids never repeat.
    std::uint64_t take_id() { return next_id_.fetch_add(1); }

    // The blob store: bytes wait here until the page takes them, once.
    void put_blob(std::uint64_t id, std::vector<std::uint8_t> bytes);
    std::optional<std::vector<std::uint8_t>> take_blob(std::uint64_t id);

    // Who starts the HTTP server; set once at assembly, before the first set_http.
    void set_http_starter(HttpStarter starter);
    // Switches the MCP HTTP server; the error text on failure.
    std::optional<std::string> set_http(bool enabled);
    struct HttpState {
        std::optional<std::string> error;
        bool running = false;
    };
    HttpState http_state() const;

    // The page commands.
    void mark_ready();
    // Hands a reply to its waiting call; an unknown id is dropped.
    void deliver_reply(std::uint64_t id, nlohmann::json reply);
    // The page went away (reload, crashed web process, closed window): every waiting call fails at
    // once with "Could not reach the page: {reason}". After a reload or a crash the new page must
    // report ready again.
    void page_lost(const std::string& reason, bool reset_ready);

    std::size_t pending_count() const;

private:
    struct ReplySlot;
    void fail_request(std::uint64_t id, std::string text);

    std::atomic<std::uint16_t> port_;
    const bool stdio_;
    const BridgeTimings timings_;

    mutable std::mutex app_mutex_;
    std::shared_ptr<host::AppHandle> app_;

    std::atomic<std::uint64_t> next_id_{1};

    mutable std::mutex pending_mutex_;
    std::map<std::uint64_t, std::shared_ptr<ReplySlot>> pending_;

    std::mutex blobs_mutex_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> blobs_;

    mutable std::mutex http_mutex_;
    HttpStarter starter_;
    std::optional<std::string> http_error_;
    std::shared_ptr<HttpServer> server_;

    std::mutex ready_mutex_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
};

}  // namespace ossel::automation
