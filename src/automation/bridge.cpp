/*
 * Carries commands from automation callers to the web page in the main window and brings back
 * their answers. run_in_page waits for the page to be ready, registers a ReplySlot under a fresh
 * id in pending_, queues a script through the AppHandle, and blocks in await_reply until
 * deliver_reply, fail_request or a fail_all answers that slot, or reply_wait runs out. Page events
 * (mark_ready, page_left, page_crashed, page_responsive, reloads) change ready_, unresponsive_ and
 * page_down_ under ready_mutex_, and bump page_generation_ so that a call racing a page change is
 * withdrawn and waits again. Where both locks are held, ready_mutex_ is taken before
 * pending_mutex_. The free functions build the texts about stalls, timeouts and lost pages, parse
 * timing overrides and turn the page's JSON reply into a PageResult; the bridge also runs an
 * optional loopback HTTP server and keeps byte blobs by id.
 */
#include "automation/bridge.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <algorithm>

namespace ossel::automation {

using nlohmann::json;

namespace {

// Queue length passed to listen() for the HTTP socket.
constexpr int kListenBacklog = 128;

// No indentation and no ASCII escaping; invalid UTF-8 is replaced rather than throwing, so any
// string a caller passes can be embedded in a script.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A result that carries only an error sentence; its value stays default.
PageResult fail(std::string text) {
    PageResult r;
    r.error = std::move(text);
    return r;
}

}  // namespace

// One call's reply channel: a reply, or the reason the page cannot answer.
struct Bridge::ReplySlot {
    // The command's name, used in stall texts and by reload_on_request to spot a running run_js.
    std::string command;
    // True for a run_js cancel request; such slots are never taken as the call the page is
    // running.
    bool cancel = false;
    // Set by note_progress on the running slot; stall() reads it to tell a slow step from a silent
    // one.
    bool progress_seen = false;  // under the Bridge's pending_mutex_
    std::mutex mutex;
    std::condition_variable cv;
    // At most one of reply and failure is ever set: whichever of send or fail comes first wins.
    std::optional<json> reply;
    std::optional<std::string> failure;

    // A second answer, such as a late reply after a failure, is dropped; notify_all wakes the
    // waiter in await_reply.
    void send(json value) {
        std::lock_guard lock(mutex);
        if (!reply && !failure) reply = std::move(value);
        cv.notify_all();
    }
    void fail(std::string text) {
        std::lock_guard lock(mutex);
        if (!reply && !failure) failure = std::move(text);
        cv.notify_all();
    }
};

// The command goes through JSON so it lands as a quoted string literal: id 7, "get_state" and {}
// give run(7, "get_state", {}).
std::string page_script(std::uint64_t id, std::string_view command, const json& args) {
    return "window.__osselpaintAutomation.run(" + std::to_string(id) + ", " + compact(json(std::string(command))) +
           ", " + compact(args) + ")";
}

// Inserts the stop time before the closing parenthesis: with 5000 the example above becomes run(7,
// "get_state", {}, 5000).
std::string page_script(std::uint64_t id, std::string_view command, const json& args, long long stop_by_epoch_ms) {
    std::string script = page_script(id, command, args);
    script.insert(script.size() - 1, ", " + std::to_string(stop_by_epoch_ms));
    return script;
}

// Only run_js with an object argument whose "cancel" is the boolean true; "cancel": 1 or a missing
// key is not a cancel.
bool is_cancel(std::string_view command, const json& args) {
    if (command != "run_js" || !args.is_object()) return false;
    const auto it = args.find("cancel");
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

namespace {

// The caller checks that args is an object before calling this.
bool wants_reload(const json& args) {
    const auto it = args.find("reload");
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

namespace {

// Asked gives the first clause; every other notice gives the "chose to wait" clause.
std::string_view person_clause(PersonNotice notice) {
    return notice == PersonNotice::Asked ? "the person was asked the same in the window"
                                         : "the person chose to wait, and is asked again while it goes on";
}

}  // namespace

namespace {

constexpr std::string_view kReloadCall = "run_js {\"reload\": true}";

// Why the page is quiet, as far as the host can tell.
std::string stall_cause(const PageStall& stall) {
    // The checks run in order: a run_js script, then a call that showed progress, then any other
    // command of the program's own, then no running call at all.
    if (stall.script()) return "an agent's run_js script in it runs without a break (an endless loop, say)";
    if (stall.progress_seen)
        return "it is busy with " + stall.command + ", which was making progress but is in a long step";
    if (stall.own_command()) return "it is busy with " + stall.command + ", a long step on a large picture or a busy machine";
    return "something in it has kept it busy for a while, or it is stuck (no agent's call is running)";
}

// What to do about it: a command of the program's own ends by itself, so only waiting is advised.
std::string stall_advice(const PageStall& stall) {
    // Own commands get only the advice to wait; every other case is also offered the reload call.
    if (stall.own_command()) return "Wait for it to finish; it answers once that step ends";
    return "Wait and try again, or end it by reloading the page with " + std::string(kReloadCall) +
           " (unsaved changes are lost)";
}

}  // namespace

// These three are treated as read-only, which picks the "changed nothing" wording in the timeout
// and not-responding texts.
bool command_only_reads(std::string_view command) {
    return command == "get_state" || command == "get_pixel" || command == "export";
}

// The sentence for a call refused before it was sent, because the page was already stalled.
std::string not_responding_text(std::string_view command, const PageStall& stall, PersonNotice notice) {
    return "The page is not responding, so " + std::string(command) + " was not sent: " + stall_cause(stall) + ". " +
           stall_advice(stall) + "; " + std::string(person_clause(notice));
}

// The sentence for a call that was sent and is answered because the page stalled behind it; the
// effect clause depends on whether it only reads.
std::string not_responding_sent_text(std::string_view command, const PageStall& stall) {
    const std::string name(command);
    const std::string effect = command_only_reads(command)
                                   ? name + " only reads, so it changed nothing and will change nothing; call it again then"
                                   : name + " was already sent, so it may still run and change the document if the page "
                                            "recovers; see get_state then";
    return "The page stopped responding before " + name + " answered: " + stall_cause(stall) + ". " + effect + ". " +
           stall_advice(stall);
}

// The window's notice for the person; it uses the same four cases in the same order as
// stall_cause.
std::string not_responding_notice(const PageStall& stall) {
    std::string text = "Ossel Paint's page is not responding.\n\n";
    if (stall.script())
        return text + "An agent's run_js script in it has been running without a break. You can wait for it to finish, "
                      "or reload the page: a reload ends the script, and the picture's unsaved changes and its undo "
                      "history are lost.";
    if (stall.progress_seen)
        return text + "It is still busy with an agent's " + stall.command + ", which was making progress; its current "
                      "step is taking long. Wait for it to finish: the page answers again once that step ends.";
    if (stall.own_command())
        return text + "It is busy with an agent's " + stall.command + ", which takes long on a large picture or a busy "
                      "machine. Wait for it to finish: the page answers again once it ends.";
    return text + "Something in it has kept it busy for a while, or it is stuck. You can wait for it to finish, or "
                  "reload the page: the picture's unsaved changes and its undo history are lost.";
}

// Comma-separated name=value entries in milliseconds; later entries win.
// "reply_ms=5000,ready_ms=abc,x" sets reply_wait to 5000 ms and leaves the rest of base as it was.
BridgeTimings timings_from_text(std::string_view text, BridgeTimings base) {
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view entry = text.substr(0, comma);
        // With no comma left the rest is empty, which ends the loop after this entry.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = entry.substr(0, eq);
        const std::string digits(entry.substr(eq + 1));
        // Only 1 to 9 decimal digits pass, so stoll cannot throw or overflow; the largest value is
        // 999,999,999 ms.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::chrono::milliseconds value{std::stoll(digits)};
        if (name == "ready_ms") base.ready_wait = value;
        else if (name == "reply_ms") base.reply_wait = value;
        else if (name == "settled_ms") base.settled = value;
        else if (name == "unresponsive_ms") base.unresponsive = value;
    }
    return base;
}

// The smaller of 10 s and a fifth of the reply wait: 30 s gives 6 s, 120 s gives 10 s.
std::chrono::milliseconds page_stop_margin(std::chrono::milliseconds reply_wait) {
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(10), reply_wait / 5);
}

// A reply succeeds only if it is an object whose "ok" is the boolean true; a non-object, or "ok":
// 1, takes the failure path.
PageResult map_reply(const json& reply) {
    PageResult out;
    const bool is_object = reply.is_object();
    const auto member = [&](const char* key) -> const json* {
        if (!is_object) return nullptr;
        const auto it = reply.find(key);
        return it == reply.end() ? nullptr : &*it;
    };
    const json* ok = member("ok");
    const json* messages = member("messages");
    if (ok && ok->is_boolean() && ok->get<bool>()) {
        const json* value = member("value");
        // A missing "value" becomes JSON null.
        out.value = value ? *value : json();
        // An empty messages array adds no extra; a summary of any type is passed on as the state.
        if (messages && messages->is_array() && !messages->empty()) out.extras["messages"] = *messages;
        if (const json* summary = member("summary")) out.extras["state"] = *summary;
        return out;
    }
    const json* error = member("error");
    // Without a string "error" the sentence is "Command failed". Non-string messages are skipped:
    // error "Bad layer" with messages ["a", 1, "b"] gives "Bad layer (a; b)".
    std::string text = error && error->is_string() ? error->get<std::string>() : "Command failed";
    std::string joined;
    if (messages && messages->is_array()) {
        for (const auto& m : *messages) {
            if (!m.is_string()) continue;
            if (!joined.empty()) joined += "; ";
            joined += m.get<std::string>();
        }
    }
    if (!joined.empty()) text += " (" + joined + ")";
    out.error = std::move(text);
    return out;
}

// The seconds come truncated from the caller, so a 1500 ms wait reads "1s".
std::string timeout_text(long long seconds, std::string_view command) {
    const std::string name(command);
    return "Timed out after " + std::to_string(seconds) + "s waiting for " + name + ": the page gave no answer" +
           (command_only_reads(command) ? "; " + name + " only reads, so it changed nothing"
                                        : ", so " + name + " may still run and change the document");
}

// The first crash always reloads. After that, a crash gives up unless ready_at_ is set and at
// least settled_ has passed since it; a reload clears ready_at_, and nothing here resets
// reloaded_.
CrashAction PageRecovery::on_crash(Clock::time_point now) {
    if (reloaded_ && (!ready_at_ || now - *ready_at_ < settled_)) return CrashAction::GiveUp;
    reloaded_ = true;
    ready_at_.reset();
    return CrashAction::Reload;
}

std::string page_left_text(std::string_view why) {
    return "The window no longer shows Ossel Paint's page: " + std::string(why) +
           " took its place, and the document went with it (unsaved changes were lost). Reload the page with "
           "run_js {\"reload\": true}; the person was asked the same in the window";
}

std::string page_load_failed_text(std::string_view why) {
    return "Ossel Paint's page could not be loaded (" + std::string(why) +
           "). Reload it with run_js {\"reload\": true}; the person was asked the same in the window";
}

std::string page_reloaded_text(std::string_view why) {
    return "The page stopped unexpectedly (" + std::string(why) + ") and was reloaded; unsaved changes were lost";
}

// The server listens on loopback only, so the URL always names 127.0.0.1.
std::string http_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }

// Copies only the display-related variables that are set and non-empty; lookup is passed in, so a
// getenv-style function or a test table can be used.
json stdio_client_env(const std::function<const char*(const char* name)>& lookup) {
    json env = json::object();
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
        if (const char* value = lookup(name); value && *value) env[name] = value;
    return env;
}

// Absent optional values are written as JSON null rather than left out.
json automation_info(const std::string& exe_path, const std::optional<std::string>& guide_path,
                     const std::optional<std::string>& http_error, bool http_running, std::uint16_t port, bool stdio,
                     json stdio_env) {
    json info = json::object();
    info["exe_path"] = exe_path;
    info["guide_path"] = guide_path ? json(*guide_path) : json();
    info["http_error"] = http_error ? json(*http_error) : json();
    info["http_running"] = http_running;
    info["http_url"] = http_url(port);
    info["stdio"] = stdio;
    info["stdio_env"] = std::move(stdio_env);
    return info;
}

// readlink does not add a NUL; a result that fills the buffer may be cut short and is treated as
// failure, which gives an empty string.
std::string executable_path() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

// AGENTS.md in the executable's directory, returned only when it exists as a regular file; an
// empty path or one without a slash gives nothing.
std::optional<std::string> guide_path_beside(const std::string& exe_path) {
    const auto slash = exe_path.rfind('/');
    if (exe_path.empty() || slash == std::string::npos) return std::nullopt;
    std::string path = exe_path.substr(0, slash + 1) + "AGENTS.md";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return path;
}

// The recovery tracker gets the settled window that on_crash measures against.
Bridge::Bridge(std::uint16_t port, bool stdio, BridgeTimings timings)
    : port_(port), stdio_(stdio), timings_(timings), recovery_(timings.settled) {}

Bridge::~Bridge() {
    // Without its Bridge the HTTP server has nothing to serve.
    if (server_) server_->unblock();
}

// Only the first handle is kept; later calls change nothing.
void Bridge::set_app_handle(std::shared_ptr<host::AppHandle> handle) {
    std::lock_guard lock(app_mutex_);
    if (!app_) app_ = std::move(handle);
}

std::shared_ptr<host::AppHandle> Bridge::app_handle() const {
    std::lock_guard lock(app_mutex_);
    return app_;
}

// Refused on the window's own thread, because this call blocks until the page answers or the wait
// ends.
PageResult Bridge::run_in_page(std::string_view command, json args) {
    if (auto app = app_handle(); app && app->on_main_thread())
        return fail("Page commands cannot wait on the window's own thread");
    const bool cancel = is_cancel(command, args);
    // One deadline covers every pass of the loop below, so retries after a page change do not
    // lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + timings_.ready_wait;
    // A reload is the host's own work, whatever state the page is in.
    if (command == "run_js" && args.is_object() && wants_reload(args)) return reload_on_request(deadline);

    // 1. Wait for the page, within one budget. A call that raced with the page going away is
    // taken back before it was sent and waits for the next page.
    for (;;) {
        // The page generation seen while ready; compared again once the slot is registered.
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(ready_mutex_);
            // Counts blocked callers, which waiting_for_page() reports.
            ++waiting_for_page_;
            ready_cv_.wait_until(lock, deadline, [this] { return ready_ || page_down_ || unresponsive_; });
            --waiting_for_page_;
            if (page_down_) return fail(*page_down_);
            // With a stalled page, a cancel gets its fixed answer and most calls are refused
            // unsent; only behind an own command does the call go on to be queued.
            if (unresponsive_) {
                const PersonNotice person = person_;
                lock.unlock();
                if (cancel) return cancel_not_responding();
                // Behind one of the program's own commands a call is sent and queued as usual.
                if (const PageStall now = stall(); !now.own_command()) return fail(not_responding_text(command, now, person));
                lock.lock();
            }
            // The deadline passed without a ready page.
            if (!ready_) return fail("Ossel Paint's window did not finish loading");
            generation = page_generation_;
        }
        // 2-3. The application and its window.
        auto app = app_handle();
        if (!app) return fail("Ossel Paint is still starting");
        if (!app->has_window(kMainWindow)) return fail("Ossel Paint's window is closed");

        // 4-5. A new id with a channel of its own.
        const std::uint64_t id = take_id();
        auto slot = std::make_shared<ReplySlot>();
        slot->command = std::string(command);
        slot->cancel = cancel;
        {
            std::lock_guard lock(pending_mutex_);
            // Registered before the script is queued, so a reply that comes back at once finds its
            // slot.
            pending_[id] = slot;
        }
        // fail_all bumps page_generation_ before it empties pending_, so a slot added after that
        // sweep sees a new generation here. It is withdrawn and the loop waits for the next page
        // instead of waiting on a page that is gone; a stall that began meanwhile is withdrawn the
        // same way.
        const bool same_page = [&] {
            std::lock_guard lock(ready_mutex_);
            return generation == page_generation_ && (!unresponsive_ || stall().own_command());
        }();
        if (!same_page) {
            std::lock_guard lock(pending_mutex_);
            pending_.erase(id);
            continue;
        }

        // 6-7. Queue the call; a window that goes before it runs fails this call at once. The page
        // stops the command itself a little before this call gives up, so that its answer can say
        // what became of the work.
        std::weak_ptr<Bridge> weak = weak_from_this();
        // Holds only a weak pointer, so a late error callback after the Bridge is gone does
        // nothing.
        auto unreachable = [weak, id](std::string error) {
            if (auto self = weak.lock()) self->fail_request(id, "Could not reach the page: " + error);
        };
        // Wall-clock time, since the page receives it as epoch milliseconds: with reply_wait 30 s
        // the page is told to stop 24 s from now, 6 s before this call gives up.
        const auto stop_by = std::chrono::system_clock::now() + timings_.reply_wait - page_stop_margin(timings_.reply_wait);
        const long long stop_by_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(stop_by.time_since_epoch()).count();
        // An error reported right away means nothing was queued: the slot is removed and the call
        // fails at once.
        if (auto error =
                app->evaluate_script(kMainWindow, page_script(id, command, args, stop_by_ms), std::move(unreachable))) {
            std::lock_guard lock(pending_mutex_);
            pending_.erase(id);
            return fail("Could not reach the page: " + *error);
        }
        return await_reply(id, std::move(slot), command);
    }
}

PageResult Bridge::cancel_not_responding() { return fail(std::string(kCancelNotResponding)); }

// The requester is copied under its lock and run after releasing it.
PageResult Bridge::reload_on_request(std::chrono::steady_clock::time_point deadline) {
    std::function<void()> requester;
    {
        std::lock_guard lock(reload_mutex_);
        requester = reload_requester_;
    }
    if (!requester) return fail("This build cannot reload the page");
    bool script_ran = false;
    {
        std::lock_guard lock(pending_mutex_);
        // Any pending run_js that is not a cancel counts as a script the reload ends; the answer
        // reports it as cancelled.
        script_ran = std::any_of(pending_.begin(), pending_.end(), [](const auto& entry) {
            return entry.second->command == "run_js" && !entry.second->cancel;
        });
    }
    bool stuck = false;
    {
        // A stall and an earlier page loss are cleared before the reload, so waiters are not
        // refused for the old page's state.
        std::lock_guard lock(ready_mutex_);
        stuck = unresponsive_;
        unresponsive_ = false;
        page_down_.reset();
        recovery_.on_reopened();
    }
    // From now on calls wait for the reloaded page, even before the old one is gone.
    fail_all(std::string(stuck ? kReloadedToEndScript : kReloadedOnRequest), true);
    // Waiters re-check their condition; with ready_ false and no page_down_ they keep waiting for
    // the new page.
    ready_cv_.notify_all();
    requester();
    // The reload's work is done once the new page is there.
    std::unique_lock lock(ready_mutex_);
    ++waiting_for_page_;
    ready_cv_.wait_until(lock, deadline, [this] { return ready_ || page_down_; });
    --waiting_for_page_;
    if (page_down_) return fail(*page_down_);
    if (!ready_) return fail(std::string(kReloadNotReady));
    PageResult r;
    r.value = json{{"cancelled", script_ran}, {"reloaded", true}};
    return r;
}

void Bridge::person_notice(PersonNotice notice) {
    std::lock_guard lock(ready_mutex_);
    person_ = notice;
}

// page_down_ makes every waiter and later caller fail with this text until a reload or
// page_reopened clears it.
void Bridge::page_left(std::string text) {
    {
        std::lock_guard lock(ready_mutex_);
        unresponsive_ = false;
        page_down_ = text;
    }
    ready_cv_.notify_all();
    fail_all(text, true);
}

void Bridge::set_reload_requester(std::function<void()> requester) {
    std::lock_guard lock(reload_mutex_);
    reload_requester_ = std::move(requester);
}

// Ends the stall and answers every pending call, but leaves page_down_ as it is.
void Bridge::page_ended_on_request() {
    {
        std::lock_guard lock(ready_mutex_);
        unresponsive_ = false;
    }
    fail_all(std::string(kReloadedToEndScript), true);
}

// A report that does not change the state returns early, so pending calls are not answered twice;
// each change resets the person notice to Asked.
void Bridge::page_responsive(bool responsive) {
    {
        std::lock_guard lock(ready_mutex_);
        if (unresponsive_ == !responsive) return;
        unresponsive_ = !responsive;
        person_ = PersonNotice::Asked;
    }
    ready_cv_.notify_all();
    if (responsive) return;
    // The oldest call is the one the page runs (it runs them in the order sent): it goes on waiting,
    // as it may be slow rather than stuck; a reload or its limit ends that wait. The calls behind
    // it are answered now.
    // Behind one of the program's own commands, which ends by itself, the calls stay queued.
    std::map<std::uint64_t, std::shared_ptr<ReplySlot>> lost;
    PageStall now;
    {
        std::lock_guard lock(pending_mutex_);
        // Everything is taken out, then the lowest-id call that is not a cancel is put back to
        // keep waiting.
        lost.swap(pending_);
        const auto running = std::find_if(lost.begin(), lost.end(), [](const auto& entry) { return !entry.second->cancel; });
        if (running != lost.end()) {
            now = PageStall{running->second->command, running->second->progress_seen};
            pending_.insert(lost.extract(running));
        }
        // Behind an own command, every call that is not a cancel is put back, so only cancels are
        // answered.
        if (now.own_command()) {
            for (auto it = lost.begin(); it != lost.end();) {
                auto next = std::next(it);
                if (!it->second->cancel) pending_.insert(lost.extract(it));
                it = next;
            }
        }
    }
    // Answered after pending_mutex_ is released; each slot takes only its own lock.
    for (auto& [id, slot] : lost) {
        if (slot->cancel) slot->fail(std::string(kCancelNotResponding));
        else slot->fail(not_responding_sent_text(slot->command, now));
    }
}

// The caller must hold pending_mutex_; the running call is the lowest-id slot that is not a
// cancel.
std::shared_ptr<Bridge::ReplySlot> Bridge::running_locked() const {
    const auto running = std::find_if(pending_.begin(), pending_.end(), [](const auto& entry) { return !entry.second->cancel; });
    return running == pending_.end() ? nullptr : running->second;
}

void Bridge::note_progress() {
    std::lock_guard lock(pending_mutex_);
    if (auto slot = running_locked()) slot->progress_seen = true;
}

PageStall Bridge::stall() const {
    std::lock_guard lock(pending_mutex_);
    const auto slot = running_locked();
    return slot ? PageStall{slot->command, slot->progress_seen} : PageStall{};
}

// The entry is erased even on timeout, so a reply arriving later finds no slot in deliver_reply
// and is dropped.
PageResult Bridge::await_reply(std::uint64_t id, std::shared_ptr<ReplySlot> slot, std::string_view command) {
    // 8. Wait for the reply.
    std::optional<json> reply;
    std::optional<std::string> failure;
    {
        std::unique_lock lock(slot->mutex);
        slot->cv.wait_for(lock, timings_.reply_wait, [&] { return slot->reply || slot->failure; });
        reply = std::move(slot->reply);
        failure = std::move(slot->failure);
    }
    // 9. The entry goes, whether or not a value came.
    {
        std::lock_guard lock(pending_mutex_);
        pending_.erase(id);
    }
    // A failure takes priority; with neither set the wait ran out.
    if (failure) return fail(std::move(*failure));
    // 10-11.
    if (!reply)
        return fail(timeout_text(std::chrono::duration_cast<std::chrono::seconds>(timings_.reply_wait).count(), command));
    return map_reply(*reply);
}

// A second blob under the same id replaces the first; take_blob hands each one out once.
void Bridge::put_blob(std::uint64_t id, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(blobs_mutex_);
    blobs_[id] = std::move(bytes);
}

std::optional<std::vector<std::uint8_t>> Bridge::take_blob(std::uint64_t id) {
    std::lock_guard lock(blobs_mutex_);
    auto node = blobs_.extract(id);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

void Bridge::set_http_starter(HttpStarter starter) {
    std::lock_guard lock(http_mutex_);
    starter_ = std::move(starter);
}

// Disabling moves the server out, clears server_, unblocks the server and clears the last error;
// enabling while a server runs changes nothing.
std::optional<std::string> Bridge::set_http(bool enabled) {
    std::lock_guard lock(http_mutex_);
    if (!enabled) {
        if (auto server = std::move(server_)) {
            server_.reset();
            server->unblock();
        }
        http_error_.reset();
        return std::nullopt;
    }
    if (server_) return std::nullopt;

    // A stored port of 0 lets the system choose one, which is read back after bind.
    const std::uint16_t port = port_.load();
    // Records the error in http_error_, which http_state() reports, and returns it.
    const auto unavailable = [&](const std::string& why) {
        http_error_ = "Port " + std::to_string(port) + " is unavailable: " + why;
        return http_error_;
    };
    if (!starter_) return unavailable("the MCP HTTP server is not part of this build");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return unavailable(std::strerror(errno));
    // Connections of an earlier server still in TIME_WAIT must not keep the port from a quick
    // off and on; a socket that is still listening keeps it all the same.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the socket is closed and errno, saved before close, names the reason.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kListenBacklog) != 0) {
        const int err = errno;
        ::close(fd);
        return unavailable(std::strerror(err));
    }
    if (port == 0) {
        // The port the system chose is the one the Host check and the URL name from now on.
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_.store(ntohs(addr.sin_port));
    }
    std::string error;
    // The starter is called with http_mutex_ held and gets the listening descriptor; a null result
    // with an empty error gets a generic sentence.
    auto server = starter_(shared_from_this(), fd, error);
    if (!server) return unavailable(error.empty() ? "the HTTP server could not start" : error);
    server_ = std::move(server);
    http_error_.reset();
    return std::nullopt;
}

Bridge::HttpState Bridge::http_state() const {
    std::lock_guard lock(http_mutex_);
    return HttpState{http_error_, server_ != nullptr};
}

// Records readiness with the recovery tracker under the same lock, so the settle time starts when
// ready_ turns true.
void Bridge::mark_ready() {
    {
        std::lock_guard lock(ready_mutex_);
        ready_ = true;
        recovery_.on_ready(PageRecovery::Clock::now());
    }
    ready_cv_.notify_all();
}

// An unknown id (timed out, withdrawn or already answered) is ignored; erasing the entry makes a
// second delivery a no-op.
void Bridge::deliver_reply(std::uint64_t id, json reply) {
    std::lock_guard lock(pending_mutex_);
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;
    it->second->send(std::move(reply));
    pending_.erase(it);
}

void Bridge::fail_request(std::uint64_t id, std::string text) {
    std::lock_guard lock(pending_mutex_);
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;
    it->second->fail(std::move(text));
    pending_.erase(it);
}

// The generation is bumped before pending_ is emptied; run_in_page's same_page check relies on
// this order.
void Bridge::fail_all(const std::string& text, bool reset_ready) {
    if (reset_ready) {
        std::lock_guard lock(ready_mutex_);
        ready_ = false;
        ++page_generation_;
    }
    std::map<std::uint64_t, std::shared_ptr<ReplySlot>> lost;
    {
        std::lock_guard lock(pending_mutex_);
        lost.swap(pending_);
    }
    for (auto& [id, slot] : lost) slot->fail(text);
}

void Bridge::page_lost(const std::string& reason, bool reset_ready) {
    fail_all("Could not reach the page: " + reason, reset_ready);
}

// On GiveUp, page_down_ is set and waiters are woken so they fail now; on Reload they keep
// waiting, as ready_ goes false until the reloaded page is ready.
CrashAction Bridge::page_crashed(std::string_view why) {
    CrashAction action;
    {
        std::lock_guard lock(ready_mutex_);
        action = recovery_.on_crash(PageRecovery::Clock::now());
        unresponsive_ = false;  // a dead page is not a stuck one
        if (action == CrashAction::GiveUp) page_down_ = std::string(kPageStoppedAgain);
    }
    // Calls waiting for the page learn at once that it is gone for good.
    if (action == CrashAction::GiveUp) ready_cv_.notify_all();
    fail_all(action == CrashAction::Reload ? page_reloaded_text(why) : std::string(kPageStoppedAgain), true);
    return action;
}

// Clears the page loss so callers wait for the page again; ready_ is not set here.
void Bridge::page_reopened() {
    std::lock_guard lock(ready_mutex_);
    page_down_.reset();
    recovery_.on_reopened();
}

std::size_t Bridge::waiting_for_page() const {
    std::lock_guard lock(ready_mutex_);
    return waiting_for_page_;
}

std::size_t Bridge::pending_count() const {
    std::lock_guard lock(pending_mutex_);
    return pending_.size();
}

}  // namespace ossel::automation
