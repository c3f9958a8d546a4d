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
    // A page reloaded after a crash counts as up for good once it has run this long.
    std::chrono::milliseconds settled{10'000};
    // A page that leaves a check unanswered this long counts as not responding.
    std::chrono::milliseconds unresponsive{15'000};
};

// The variable that lets tests shorten or lengthen the limits above, such as
// "reply_ms=3000,settled_ms=600000" (also ready_ms, unresponsive_ms); unknown or malformed entries are ignored.
inline constexpr std::string_view kTestLimitsVariable = "OSSELPAINT_TEST_LIMITS";
BridgeTimings timings_from_text(std::string_view text, BridgeTimings base = {});

// How long before the host gives up the page stops a command itself, so that its answer says
// what became of the work: a fifth of the reply limit, at most 10 s.
std::chrono::milliseconds page_stop_margin(std::chrono::milliseconds reply_wait);

inline constexpr std::string_view kMainWindow = "main";

// The web process that showed the page died: what the host does about it.
enum class CrashAction { Reload, GiveUp };

// Reloads a page whose web process died, but not one that dies again before the page it was
// reloaded into has been up for a while: that page would only die again, in a loop.
class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kSettled{10};
    explicit PageRecovery(std::chrono::milliseconds settled = kSettled) : settled_(settled) {}

    CrashAction on_crash(Clock::time_point now);
    // The page reported ready.
    void on_ready(Clock::time_point now) { ready_at_ = now; }
    // The person asked for the page again after the host gave up.
    void on_reopened() { ready_at_.reset(); }

private:
    std::chrono::milliseconds settled_;
    bool reloaded_ = false;  // the page on show came from a reload after a crash
    std::optional<Clock::time_point> ready_at_;
};

// What agents are told when the window's main frame shows something other than the page (why: what
// it shows, or why the page could not be loaded).
std::string page_left_text(std::string_view why);
std::string page_load_failed_text(std::string_view why);

// What agents are told when the page's web process died.
std::string page_reloaded_text(std::string_view why);
inline constexpr std::string_view kPageStoppedAgain =
    "The page stopped again right after it was reloaded, so it was not reloaded again (unsaved changes were "
    "lost); the person can reload it from the message in the window, or restart Ossel Paint";
// What the person is told then, beside the buttons to close the message or reload the page.
inline constexpr std::string_view kPageStoppedAgainNotice =
    "The page stopped again right after it was reloaded, so it was not reloaded again. Unsaved changes were lost.";

// What the page was running for agents when it stopped answering the host's checks: the call it
// runs (the oldest one sent; "" when none) and whether that call had reported progress.
struct PageStall {
    std::string command;
    bool progress_seen = false;

    bool script() const { return command == "run_js"; }
    // One of the program's own commands: it ends by itself (each has a time limit), so calls wait
    // behind it rather than fail.
    bool own_command() const { return !command.empty() && !script(); }
};

// What the person sees meanwhile: the question to wait or reload, or nothing (they chose to wait and
// are asked again if it goes on).
enum class PersonNotice { Asked, Waiting };

// What agents are told while the page does not respond: a call that was not sent, one that was
// sent before (the page may still run it), and a cancel. Only a running run_js is named as the
// cause, and a reload is advised only where no command of the program's own is at work.
std::string not_responding_text(std::string_view command, const PageStall& stall,
                                PersonNotice notice = PersonNotice::Asked);
std::string not_responding_sent_text(std::string_view command, const PageStall& stall);
// Page commands that only read the document: one left unanswered changed nothing.
bool command_only_reads(std::string_view command);
inline constexpr std::string_view kCancelNotResponding =
    "The cancel could not end the running script: the page is not responding, because a script in it runs "
    "without a break (an endless loop, say) and nothing else can run there until it ends. Wait, or end it by "
    "reloading the page with run_js {\"cancel\": true, \"reload\": true} (unsaved changes are lost)";
inline constexpr std::string_view kReloadedOnRequest =
    "The page was reloaded on request (run_js with reload: true); unsaved changes were lost";
// A reload answered before the reloaded page reported ready.
inline constexpr std::string_view kReloadNotReady =
    "The page was reloaded, but Ossel Paint's window did not finish loading it";
inline constexpr std::string_view kReloadedToEndScript =
    "The page was reloaded to end a script that kept it from responding; unsaved changes were lost";
// What the person is told while the page does not respond, beside the buttons to wait or reload.
std::string not_responding_notice(const PageStall& stall);

// Pure rules, apart from the Bridge so that tests reach them directly.
std::string page_script(std::uint64_t id, std::string_view command, const nlohmann::json& args);
// With the time, in milliseconds since the Unix epoch, by which the page stops the command itself.
std::string page_script(std::uint64_t id, std::string_view command, const nlohmann::json& args,
                        long long stop_by_epoch_ms);
PageResult map_reply(const nlohmann::json& reply);
std::string timeout_text(long long seconds, std::string_view command);
// run_js {"cancel": true}: the page ends a waiting run_js; reload also asks for the page to be
// reloaded when it does not respond.
bool is_cancel(std::string_view command, const nlohmann::json& args);
// "http://127.0.0.1:{port}/mcp"
std::string http_url(std::uint16_t port);
// What a client that starts "osselpaint --mcp" must pass on for the program to find the desktop:
// standard clients pass only a few variables of their own, and GTK opens no display without
// these. Of this program's own environment (lookup), those set and not empty, as an object.
nlohmann::json stdio_client_env(const std::function<const char*(const char* name)>& lookup);
// The AutomationInfo object; exe_path "" when unknown, guide_path null when there is none.
nlohmann::json automation_info(const std::string& exe_path, const std::optional<std::string>& guide_path,
                               const std::optional<std::string>& http_error, bool http_running, std::uint16_t port,
                               bool stdio, nlohmann::json stdio_env = nlohmann::json::object());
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
    // The page went away (reload, closed window): every waiting call fails at once with
    // "Could not reach the page: {reason}". After a reload the new page must report ready again.
    void page_lost(const std::string& reason, bool reset_ready);
    // The web process died (why: "the web process crashed" and the like). Every waiting call fails
    // at once and the page counts as not ready. Reload: the caller reloads the page, and calls wait
    // for it. GiveUp: the caller shows the person why; every call fails at once until page_reopened.
    CrashAction page_crashed(std::string_view why);
    // The person asked for the page again after a GiveUp; calls wait for it to report ready.
    void page_reopened();
    // The window no longer shows the page (another document took its place, or the page could not
    // be loaded): every call fails at once with text until a reload brings it back.
    void page_left(std::string text);

    // Whether the page's process answers. While it does not, calls fail at once with a text that
    // says so instead of waiting out their limits: new ones and those queued behind the one the
    // page runs, which goes on waiting (it may be slow rather than stuck).
    void page_responsive(bool responsive);
    // The page says that the command it runs is making progress.
    void note_progress();
    // What the page runs for agents now (see PageStall).
    PageStall stall() const;
    // Who ends the page and loads it again, when an agent asks for it with run_js {"reload": true}
    // (whatever state the page is in: not responding, gone, or answering); set once at assembly.
    // Runs on any thread.
    void set_reload_requester(std::function<void()> requester);
    // Whether the person is shown the not-responding question now, or chose to wait.
    void person_notice(PersonNotice notice);
    // The host ended the page's process on request: waiting calls fail with kReloadedToEndScript,
    // later ones wait for the reloaded page (this is no crash, so it never counts toward giving up).
    void page_ended_on_request();

    std::size_t pending_count() const;
    const BridgeTimings& timings() const { return timings_; }
    // Calls waiting for the page to report ready (tests wait on it).
    std::size_t waiting_for_page() const;

private:
    struct ReplySlot;
    void fail_request(std::uint64_t id, std::string text);
    PageResult await_reply(std::uint64_t id, std::shared_ptr<ReplySlot> slot, std::string_view command);
    // Fails every waiting call with text; with reset_ready, the page must report ready again.
    void fail_all(const std::string& text, bool reset_ready);
    // A cancel on a page that does not respond: says so.
    PageResult cancel_not_responding();
    // run_js with reload: true. Answers once the reloaded page reports ready.
    PageResult reload_on_request(std::chrono::steady_clock::time_point deadline);
    // The call the page runs: the oldest sent that is no cancel. Under pending_mutex_.
    std::shared_ptr<ReplySlot> running_locked() const;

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

    mutable std::mutex ready_mutex_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    bool unresponsive_ = false;  // the web view reports that the page's process does not answer
    PersonNotice person_ = PersonNotice::Asked;
    std::size_t waiting_for_page_ = 0;
    // Counts the pages that went away, so that a call that raced with one is not sent to the next.
    std::uint64_t page_generation_ = 0;
    std::optional<std::string> page_down_;  // set while the host has given up on the page
    PageRecovery recovery_;

    std::mutex reload_mutex_;
    std::function<void()> reload_requester_;
};

}  // namespace ossel::automation
