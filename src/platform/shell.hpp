#pragma once
// Our desktop shell over GTK 3 and WebKitGTK: one web context, custom schemes, the window with
// its web view, the command bridge and script evaluation on the main thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lib/app_config.hpp"
#include "lib/app_handle.hpp"
#include "router/commands.hpp"
#include "lib/invoke_rules.hpp"
#include "lib/page_watch.hpp"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace ossel::platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request body, read into memory that grows without being cleared first.
class BodyBytes {
public:
    BodyBytes() = default;
    ~BodyBytes();
    BodyBytes(BodyBytes&& other) noexcept;
    BodyBytes& operator=(BodyBytes&& other) noexcept;
    BodyBytes(const BodyBytes&) = delete;
    BodyBytes& operator=(const BodyBytes&) = delete;

    // Room for at least `more` bytes after the end; false when memory cannot be had.
    bool reserve_more(std::size_t more);
    std::uint8_t* end() { return data_ + size_; }
    void grow(std::size_t n) { size_ += n; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

struct BodyRead {
    enum class Outcome { Whole, OverLimit, Failed };
    Outcome outcome = Outcome::Whole;
    BodyBytes body;     // Whole: the body; otherwise what was read (never to be used as the body)
    std::string error;  // Failed: why
};

// Reads the body on the main loop without blocking it, at most limit + 1 bytes; done is called
// once, on the main thread.
using BodyReader = std::function<void(std::size_t limit, std::function<void(BodyRead)> done)>;

struct SchemeRequest {
    std::string uri;
    std::string path;   // without the query
    std::string query;  // without the "?"; empty when none
    std::string method;
    std::optional<std::string> origin;
    std::optional<std::string> referer;
    BodyReader read_body;  // the body is read only when a handler asks for it
};

struct SchemeReply {
    int status = 200;
    std::string content_type = "application/octet-stream";
    Headers headers;  // sent in this order, after Content-Type
    // Either owned bytes or a view of bytes that outlive the reply (embedded assets).
    std::vector<std::uint8_t> body;
    std::span<const std::uint8_t> static_body;
    bool use_static_body = false;
};

// Called on the main thread; reply must be called exactly once, on the main thread.
using SchemeReplyFn = std::function<void(SchemeReply)>;
using SchemeHandler = std::function<void(SchemeRequest, SchemeReplyFn)>;

struct AssetBytes {
    std::span<const std::uint8_t> view;
    std::shared_ptr<const std::vector<std::uint8_t>> owner;  // null when the view is static
};
// Looks an asset up by its absolute path ("/index.html").
using AssetSource = std::function<std::optional<AssetBytes>(std::string_view path)>;

// Command calls from the page: false when the name is not a command (the shell rejects it). The
// body's owner may be kept past the call, to parse a large one off the event loop.
using CommandSink = std::function<bool(std::string_view name, host::CommandBody body, std::string_view window_label,
                                       host::Responder respond)>;

struct WindowOptions {
    std::string label = "main";
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    std::string url;  // first page
};

struct ShellOptions {
    std::string app_scheme;        // serves the assets
    std::string page_origin;       // the only origin the command bridge admits
    std::string data_dir;          // the web context's persistent data
    std::string cache_dir;
    WindowOptions window;
    std::vector<std::string> navigation_prefixes;  // the only URIs the view may show
    // The only documents the main frame may show (each with any query or fragment); empty: any
    // of navigation_prefixes. Anything else on show counts as the page gone.
    std::vector<std::string> main_frame_pages;
    GdkPixbuf* default_icon = nullptr;             // taken over by the shell
    bool console_to_stdout = false;
    bool answer_dialogs = false;  // alert/confirm/prompt are logged and answered at once (test runs)
    std::vector<std::string> start_scripts;  // run at document start in our own page (test runs)
};

// GTK without argv, so that it takes no option of ours; the error text, or nullopt.
std::optional<std::string> init_gtk();

// Runs fn on the main loop from any thread.
void post_to_main(std::function<void()> fn);

class Shell final : public host::AppHandle, public std::enable_shared_from_this<Shell> {
public:
    explicit Shell(ShellOptions options);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Before build().
    void register_scheme(std::string name, bool secure, SchemeHandler handler);
    void set_assets(AssetSource source);
    void set_command_sink(CommandSink sink);
    void add_script_message_handler(std::string name, std::function<void(std::string)> handler);
    void on_ready(std::function<void()> hook);
    void on_web_process_gone(std::function<void(std::string)> hook);
    // The page's process no longer answers (false), or answers again, as the shell's own check
    // finds it (see watch_page).
    void on_responsiveness(std::function<void(bool)> hook);
    // While should_check() says so, asks the page every second to run an empty script; one left
    // unanswered for limit makes the page count as not responding until an answer comes. The web
    // view itself checks only around a person's input, so calls from agents alone go unnoticed.
    void watch_page(std::function<bool()> should_check, std::chrono::milliseconds limit);
    // The page said that its own work may hold its thread for up to at_most (zero: it ended);
    // a check left unanswered meanwhile asks nobody, and on_own_work_held hears of it once.
    void own_work(std::chrono::milliseconds at_most);
    void on_own_work_held(std::function<void()> hook);
    // A load of the main frame failed (a cancel of our own is no failure).
    void on_load_failed(std::function<void(std::string)> hook);
    // The main frame committed a document that is not one of main_frame_pages (its address): the
    // page is gone, though its web process lives on.
    void on_page_left(std::function<void(std::string)> hook);
    // A navigation that would have taken the page's place was refused or stopped (its address).
    void on_page_kept(std::function<void(std::string)> hook);
    // The person is shown the not-responding question (true), or chose to wait (false).
    void on_person_asked(std::function<void(bool)> hook);
    // The main frame committed a new page (the first load, a reload): the old page is gone.
    void on_page_committed(std::function<void()> hook);
    void on_window_closed(std::function<void()> hook);

    // Creates the web context, the window and its web view, and starts loading the page.
    std::optional<std::string> build();
    // Runs the event loop until exit() or the window is closed; the exit code.
    int run();

    // Loads uri into the web view, on the main thread (a page whose web process died comes back).
    // The only way a new document of the page comes (see window_navigation_allowed).
    void load_page(const std::string& uri);
    // Tells the person, beside the window, that the page is gone; on_reload runs on the main thread
    // when they ask for it again.
    void show_page_stopped(const std::string& text, std::function<void()> on_reload);
    // Tells the person that the page does not respond, with a choice to wait or to reload it;
    // on_reload runs on the main thread if they ask for the reload. Closed by hide_page_not_responding.
    // After Wait they are asked again, a check's limit later or at their next input, while the
    // page stays silent.
    void show_page_not_responding(const std::string& text, std::function<void()> on_reload);
    void hide_page_not_responding();
    // The person chose Wait on the not-responding question.
    void person_waits();
    // Asks the not-responding question again if the person chose to wait and the page is still silent.
    void ask_again_if_waiting();
    // Asks it again while the page is silent and no question is up.
    void ask_again();
    // The shell's own check finds the page not answering.
    bool page_unresponsive() const { return watch_.unresponsive(); }
    // Ends the page's web process; the web view then reports it gone ("was terminated").
    void end_web_process();

    // Test-only loads: show html as if it came from base_uri.
    void load_html(const std::string& html, const std::string& base_uri);

    // Unminimise, show, focus; activation: the launch's token or startup id, empty when none.
    void present_window(std::string_view activation = {});
    GtkWidget* window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

    // AppHandle
    void run_on_main(std::function<void()> fn) override;
    bool has_window(std::string_view window_label) const override;
    bool on_main_thread() const override;
    std::optional<std::string> evaluate_script(std::string_view window_label, std::string script,
                                               std::function<void(std::string)> unreachable) override;
    void exit(int code) override;

    // Internal: signal handlers reach these.
    void handle_app_scheme(void* request);
    // A command from the page's web process (a WebKitUserMessage), answered by a reply to it.
    void handle_invoke_message(void* message);
    void handle_custom_scheme(std::size_t index, void* request);
    // form: the navigation sends a form.
    bool navigation_allowed(std::string_view uri, bool form) const;
    // The web view asks about a navigation: navigation_allowed, and the program's own load is taken.
    bool navigation_decided(std::string_view uri, bool form);
    // A navigation was refused, or a main-frame load stopped, before it replaced the page.
    void navigation_refused(std::string_view uri);
    bool clipboard_allowed(std::string_view view_uri) const { return host::grants_clipboard(view_uri, options_.page_origin); }
    void window_destroyed();
    // The window's close button: true keeps the window open while the page is asked.
    bool close_requested();
    void close_answered(std::optional<std::string> answer);
    // The page left a close request unanswered: the person decides, told what a close loses.
    void close_unanswered();
    void close_question_answered(bool close);
    // Closes the window without asking the page again (its answer, or no answer in time).
    void close_window();
    void page_title_changed(std::string_view page_title);
    void web_process_gone(std::string reason);
    void responsiveness_changed(bool responsive);
    void ping_tick();
    // Asks the page to run an empty script, unless such a request is still unanswered.
    void ping_page();
    void ping_answered(std::uint64_t generation);
    void ping_failed(std::uint64_t generation);
    // Anything the page sends shows that it runs: the check starts its count again.
    void page_alive();
    void load_failed(std::string message);
    // The answer to the main frame's load came from uri: false when it is refused (the page stays).
    bool main_frame_answered(std::string_view uri);
    // Whether a load of uri that failed was the one main_frame_answered refused (no failure then).
    bool main_frame_refused(std::string_view uri);
    // The main frame committed a document; uri: what it shows.
    void main_frame_committed(std::string_view uri);
    // The main frame no longer shows the page (what: what it shows instead).
    void page_left(std::string_view what);
    bool main_frame_allowed(std::string_view uri) const;
    void page_committed();
    void script_message(const std::string& name, std::string text);

private:
    struct CustomScheme {
        std::string name;
        bool secure;
        SchemeHandler handler;
        Shell* shell;
        std::size_t index;
    };
    struct MessageHandler {
        std::string name;
        std::function<void(std::string)> handler;
        Shell* shell;
    };

    void answer_command(void* message, host::CommandAnswer answer);

    ShellOptions options_;
    std::string dialog_title_ = std::string(host::kProductName);
    AssetSource assets_;
    CommandSink commands_;
    std::vector<std::unique_ptr<CustomScheme>> schemes_;
    std::vector<std::unique_ptr<MessageHandler>> message_handlers_;
    std::function<void()> ready_hook_;
    std::function<void(std::string)> gone_hook_;
    std::function<void(bool)> responsive_hook_;
    std::function<void()> own_work_held_hook_;
    void set_busy_cursor(bool busy);

    GtkWidget* not_responding_ = nullptr;  // the message shown while the page does not respond
    std::string not_responding_text_;      // its text and reload, for asking again
    std::function<void()> not_responding_reload_;
    std::function<void(bool)> person_asked_hook_;
    GtkWidget* close_question_ = nullptr;  // a close the page could not answer, put to the person
    std::function<bool()> should_ping_;
    host::PageWatch watch_;
    std::function<void(std::string)> load_failed_hook_;
    std::function<void(std::string)> page_left_hook_;
    std::function<void(std::string)> page_kept_hook_;
    std::function<void()> committed_hook_;
    std::function<void()> closed_hook_;
    std::atomic<bool> window_open_{false};
    const std::thread::id main_thread_ = std::this_thread::get_id();
    WebKitWebContext* context_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    void* loop_ = nullptr;
    int exit_code_ = 0;
    bool exit_requested_ = false;
    unsigned close_timeout_ = 0;  // GLib source waiting for the page's answer to a close request
    bool close_held_ = false;     // the page answered "asking": it lets the window go itself
    bool close_pending_ = false;  // a close request's answer is still to come, in time or late
    std::string own_load_;        // the load started here that the web view has not asked about yet
    std::string refused_answer_;  // the main-frame answer refused last, until its load has failed
};

// Reads a scheme request's head into our own record; the body waits for read_body.
SchemeRequest read_scheme_request(void* webkit_request);
// Answers a scheme request; takes over nothing but the reply.
void finish_scheme_request(void* webkit_request, SchemeReply reply);

}  // namespace ossel::platform
