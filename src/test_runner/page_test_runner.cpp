// osselpaint-page-tests: runs the page's test modules (or benchmarks) inside the real web view,
// on the same shell as osselpaint, with the real ossel-core endpoint and command handler.
#include <glib.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "automation/bridge.hpp"
#include "image_export/image_files.hpp"
#include "lib/app_config.hpp"
#include "lib/assets.hpp"
#include "lib/launch_options.hpp"
#include "lib/blocking_pool.hpp"
#include "router/commands.hpp"
#include "platform/core_scheme.hpp"
#include "platform/icon.hpp"
#include "platform/shell.hpp"
#include "test_runner/runner_options.hpp"

namespace fs = std::filesystem;
using namespace ossel;

namespace {

// The start-up mode's own limit. The run uses the smaller of this and the general timeout, so a
// 300 s timeout gives a start-up failure after 60 s, and a 20 s timeout gives one after 20 s.
constexpr unsigned kStartupLimitSeconds = 60;

// Milliseconds on CLOCK_BOOTTIME, the clock that /proc gives the process start time on, so the two
// can be subtracted. For example, 12 s and 500000000 ns give 12500 ms.
double boottime_ms() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// When the kernel started this process, on the boot clock (10 ms resolution).
double process_start_ms() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or ')', so fields are counted from
    // the last ')'. Without one the current time is used, and "after process start" then comes out
    // near zero.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return boottime_ms();
    // Skips the closing parenthesis and the space after it, so the first field read is the state.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Field 3 (state) is first here; starttime is field 22.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    // If the line is too short, the read fails and ticks ends up 0, which puts the start at boot.
    unsigned long long ticks = 0;
    fields >> ticks;
    // starttime is in clock ticks since boot. With 100 ticks per second, 123456 ticks give 1234560
    // ms.
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Serves the page bundle from a folder on disk. A path that safe_relative_path turns down, or a
// file that cannot be opened, gets nullopt.
platform::AssetSource folder_source(fs::path root) {
    return [root = std::move(root)](std::string_view path) -> std::optional<platform::AssetBytes> {
        const auto relative = host::safe_relative_path(path);
        if (!relative) return std::nullopt;
        std::ifstream in(root / *relative, std::ios::binary);
        if (!in) return std::nullopt;
        // The bytes live in a shared vector whose pointer goes along as the owner, so the span
        // stays valid after the lambda returns, for as long as the shell keeps the answer.
        auto bytes = std::make_shared<std::vector<std::uint8_t>>((std::istreambuf_iterator<char>(in)),
                                                                 std::istreambuf_iterator<char>());
        return platform::AssetBytes{std::span<const std::uint8_t>(*bytes), bytes};
    };
}

// Serves the assets built into the program. No owner is passed, so the span points straight into
// the entry that find_asset returned.
platform::AssetSource embedded_source() {
    return [](std::string_view path) -> std::optional<platform::AssetBytes> {
        const auto* a = host::find_asset(host::embedded_assets(), path);
        if (!a) return std::nullopt;
        return platform::AssetBytes{a->bytes, nullptr};
    };
}

// Prints each line of a multi-line text, such as a failure's error, four spaces in under its FAIL
// line.
void print_indented(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) std::cout << "    " << line << "\n";
}

// Tracks one run's outcome from the page's messages and ends the shell with the exit code. finish
// and fail act only the first time, so late timers, errors or a second done message change
// nothing.
class Run {
public:
    explicit Run(const runner::RunnerOptions& options) : options_(options) {}

    // The runner's own results, from the page's messages.
    void message(const std::string& text) {
        // Parsed without exceptions: malformed text gives a discarded value, which is not an
        // object and is ignored.
        const auto m = nlohmann::json::parse(text, nullptr, false);
        if (!m.is_object()) return;
        const std::string type = m.value("type", "");
        if (type == "start") {
            started_ = true;
            // A start message that counts zero modules is only reported. The run goes on until
            // done or a timeout.
            if (m.value("modules", 0) == 0)
                std::cout << "no " << (options_.bench ? "bench" : "test") << " modules match\n";
        } else if (type == "begin") {
            running_ = m.value("name", "?");
            // Recorded so that the one-second watchdog in main can fail a test that runs longer
            // than test_timeout_seconds.
            running_since_ = g_get_monotonic_time();
        } else if (type == "result") {
            running_.clear();
            const std::string name = m.value("name", "?");
            // A result counts as failed when it has an error that is not null. A string error is
            // printed as it is, and any other value as its JSON text.
            if (m.contains("error") && !m["error"].is_null()) {
                ++failed_;
                std::cout << "FAIL " << name << "\n";
                print_indented(m["error"].is_string() ? m["error"].get<std::string>() : m["error"].dump());
            } else {
                ++passed_;
                std::cout << "ok   " << name << "\n";
            }
            // Kept so that a later failure can name the last finished test when none is running.
            last_ = name;
        } else if (type == "line") {
            std::cout << m.value("text", "") << "\n";
        } else if (type == "console") {
            std::cerr << "console." << m.value("level", "log") << ": " << m.value("text", "") << "\n";
        } else if (type == "done") {
            // In bench mode the page's own passed count replaces the one counted from results. Any
            // failure, from the page or counted here, gives exit code 1.
            if (options_.bench) {
                passed_ = m.value("passed", 0);
                finish(m.value("failed", 0) > 0 || failed_ > 0 ? 1 : 0);
            } else {
                // The larger of the two failure counts, so 2 counted here and 3 reported give 3.
                // When nothing passed or failed, the empty run is reported before tests_exit_code
                // picks the code.
                const int failed = std::max(failed_, m.value("failed", 0));
                if (passed_ + failed == 0) std::cout << "ERROR no test ran\n";
                finish(runner::tests_exit_code(passed_, failed));
            }
        } else if (type == "fatal") {
            // A fatal message ends the run through fail, so its exit code is 2.
            fail("the runner page failed: " + m.value("error", "unknown error"));
        }
        // Flushed after each message, so output shows up as messages arrive and not only at exit.
        std::cout.flush();
    }

    // Reports the reason together with the running test or, failing that, the last finished one.
    // It counts one more failure and ends with code 2, and does nothing once the run has ended.
    void fail(const std::string& why) {
        if (done_) return;
        std::cout << "ERROR " << why << "\n";
        if (!running_.empty())
            std::cout << "    (while running: " << running_ << ")\n";
        else if (!last_.empty())
            std::cout << "    (last finished test: " << last_ << ")\n";
        ++failed_;
        finish(2);
    }

    void finish(int code) {
        if (done_) return;
        done_ = true;
        // The counts line is printed only in tests and bench modes; probe and start-up runs end
        // without it.
        if (options_.mode == runner::Mode::Tests || options_.mode == runner::Mode::Bench)
            std::cout << (options_.bench ? "bench: " : "") << passed_ << " passed, " << failed_ << " failed" << std::endl;
        code_ = code;
        // Without a shell yet, the code is only kept, and main returns it after the loop.
        if (shell_) shell_->exit(code);
    }

    void set_shell(std::shared_ptr<platform::Shell> shell) { shell_ = std::move(shell); }
    bool done() const { return done_; }
    bool started() const { return started_; }
    int code() const { return code_; }

private:
    // Held by reference, so the options must outlive the Run, as main's local options do.
    const runner::RunnerOptions& options_;
    std::shared_ptr<platform::Shell> shell_;
    int passed_ = 0;
    int failed_ = 0;
    int code_ = 0;
    bool done_ = false;
    bool started_ = false;
    std::string last_;

public:
    // Public so that the watchdog timer in main can read the running test's name and start time
    // directly.
    std::string running_;
    // Microseconds on the monotonic clock, from g_get_monotonic_time.
    gint64 running_since_ = 0;
};

// The heap-held callback of a one-shot timer. The destroy notify given in after frees it once the
// source is gone.
struct TimerData {
    std::function<void()> fn;
};

gboolean on_timer(gpointer data) {
    static_cast<TimerData*>(data)->fn();
    // One shot: the source is removed after the first call, and that runs the destroy notify.
    return G_SOURCE_REMOVE;
}

// Runs fn once on the main loop after the given number of seconds. It may fire after the run is
// done, where fail and finish do nothing.
void after(unsigned seconds, std::function<void()> fn) {
    g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, seconds, on_timer, new TimerData{std::move(fn)},
                               [](gpointer d) { delete static_cast<TimerData*>(d); });
}

// Builds a page loaded at a chosen origin. It posts a four-byte body synchronously to the core
// endpoint and reports the status or the refusal, and whether the fast channel exists there. The
// origin goes in as JSON string text escaped by dump.
std::string probe_page(const std::string& origin) {
    return R"(<!doctype html><html><body><script>
const xhr = new XMLHttpRequest();
let outcome;
try {
  xhr.open('POST', 'ossel-core://localhost/call', false);
  xhr.send(new Uint8Array([0, 0, 0, 0]));
  outcome = 'status ' + xhr.status;
} catch (err) {
  outcome = 'refused: ' + err.message;
}
outcome += '; fast channel: ' + typeof window.__osselpaintCore;
window.webkit.messageHandlers.osselTestRunner.postMessage(JSON.stringify({type: 'probe', origin: )" +
           nlohmann::json(origin).dump() + R"(, outcome}));
</script></body></html>)";
}

// A page of ours holding the command sender sends the main frame to a page that never arrives, and
// calls the sender while the old document still runs: it must refuse once the page is no longer ours.
constexpr const char* kStallScheme = "ossel-stall";
// Builds a page that calls the sender once and starts navigation to the stall scheme. It then
// calls the sender every 5 ms until one call returns something other than null, and reports both
// return values.
std::string sender_probe_page() {
    return R"(<!doctype html><html><body><script>
const post = (outcome) => window.webkit.messageHandlers.osselTestRunner.postMessage(
  JSON.stringify({type: 'probe', origin: 'sender', outcome}));
const send = window.__osselpaintInvoke;
if (typeof send !== 'function') {
  post('no sender');
} else {
  const before = send('automation_info', '{}', () => {});
  location.href = ')" + std::string(kStallScheme) + R"(://localhost/';
  const timer = setInterval(() => {
    const after = send('automation_info', '{}', () => {});
    if (after !== null) {
      clearInterval(timer);
      post('sender before: ' + before + '; while the page leaves: ' + after);
    }
  }, 5);
}
</script></body></html>)";
}

// In start-up runs: the page's core calls through the web-process channel never reach the host,
// so its function is wrapped before the page takes it, and the first answer is reported.
constexpr const char* kWatchFastChannel = R"(
(() => {
  const NAME = '__osselpaintCore';
  let reported = false;
  const wrap = (core) => (typeof core !== 'function' ? core : function (...args) {
    const answer = core.apply(this, args);
    if (!reported) {
      reported = true;
      window.webkit.messageHandlers.osselTestRunner.postMessage(JSON.stringify({type: 'core-answer'}));
    }
    return answer;
  });
  if (typeof window[NAME] === 'function') {
    window[NAME] = wrap(window[NAME]);
    return;
  }
  let held;
  Object.defineProperty(window, NAME, {configurable: true, enumerable: false,
    get: () => held, set: (core) => { held = wrap(core); }});
})();
)";

// The longest time the event loop went without running a 10 ms ticker, from start() on.
class LoopWatch {
public:
    // The ticker starts with the watch, so gaps are measured from construction. g_timeout_add
    // attaches it to the default main context.
    LoopWatch() : last_(g_get_monotonic_time()) {
        source_ = g_timeout_add(10, on_tick, this);
    }
    // Removing the source here keeps the ticker from calling into a destroyed watch.
    ~LoopWatch() { g_source_remove(source_); }
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;
    // Ticks once more, so a stall still going on when the answer is asked for also counts. The
    // result is milliseconds rounded down from microseconds: 25999 µs gives 25.
    gint64 longest_gap_ms() {
        tick();
        return longest_ / 1000;
    }

private:
    static gboolean on_tick(gpointer self) {
        static_cast<LoopWatch*>(self)->tick();
        return G_SOURCE_CONTINUE;
    }
    void tick() {
        const gint64 now = g_get_monotonic_time();
        // A gap includes the 10 ms interval itself, so an idle loop reports about 10 ms, not zero.
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    guint source_ = 0;
    gint64 last_;
    gint64 longest_ = 0;
};

// Core calls whose query asks for it ("?watch-loop") are answered with the longest stall of
// the host's event loop while the call was handled, so that page tests can see the host stay
// responsive while it takes a large body in.
platform::SchemeHandler watch_loop_during(platform::SchemeHandler inner) {
    // Only calls whose query is exactly "watch-loop" are watched; any other call goes to the inner
    // handler unchanged.
    return [inner = std::move(inner)](platform::SchemeRequest request, platform::SchemeReplyFn reply) {
        if (request.query != "watch-loop") {
            inner(std::move(request), std::move(reply));
            return;
        }
        // Shared with the reply callback, so the watch keeps ticking until the inner handler
        // answers, however late, and stops when that callback is dropped.
        auto watch = std::make_shared<LoopWatch>();
        inner(std::move(request), [watch, reply](platform::SchemeReply r) {
            r.headers.emplace_back("Ossel-Longest-Loop-Stall-Ms", std::to_string(watch->longest_gap_ms()));
            // Without Access-Control-Expose-Headers, the page's script cannot read this custom
            // header on the response.
            r.headers.emplace_back("Access-Control-Expose-Headers", "Ossel-Longest-Loop-Stall-Ms");
            reply(std::move(r));
        });
    };
}

}  // namespace

int main(int argc, char** argv) {
    // SIGPIPE is ignored, so writing to a closed pipe or socket fails with an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    // Both times are taken first, so the start-up figures include all of main's own setup.
    const double main_entry = boottime_ms();
    const double process_start = process_start_ms();

    std::string error;
    const auto parsed = runner::parse_runner_options(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!parsed) {
        std::cerr << "osselpaint-page-tests: " << error << "\n" << runner::kRunnerUsage;
        return 2;
    }
    const runner::RunnerOptions options = *parsed;
    if (options.help) {
        std::cout << runner::kRunnerUsage;
        return 0;
    }
    const fs::path assets = options.assets.empty() ? fs::path(OSSEL_PAGE_TESTS_DIR) : fs::path(options.assets);
    // Only tests and bench runs serve the bundle from disk; the other modes use the embedded
    // assets.
    const bool serves_bundle = options.mode == runner::Mode::Tests || options.mode == runner::Mode::Bench;
    if (serves_bundle && !fs::exists(assets / "index.html")) {
        std::cerr << "osselpaint-page-tests: no test bundle in " << assets << " (build the page_test_bundle target)\n";
        return 2;
    }

    // A GTK failure still prints a counts line with one failure, so whatever reads that line sees
    // a failed run.
    if (auto gtk_error = platform::init_gtk()) {
        std::cerr << "osselpaint-page-tests: " << *gtk_error << "\n";
        std::cout << "0 passed, 1 failed" << std::endl;
        return 2;
    }

    // A profile of our own, so that runs in parallel never share storage.
    char profile_template[] = "/tmp/osselpaint-page-tests-XXXXXX";
    // mkdtemp fills in the XXXXXX in place and creates the folder, which is removed after the
    // loop.
    const char* profile = mkdtemp(profile_template);
    if (!profile) {
        std::cerr << "osselpaint-page-tests: cannot create a profile folder\n";
        return 2;
    }

    Run run(options);

    platform::ShellOptions shell_options;
    shell_options.app_scheme = std::string(host::kAppScheme);
    shell_options.page_origin = std::string(host::kPageOrigin);
    shell_options.data_dir = std::string(profile) + "/data";
    shell_options.cache_dir = std::string(profile) + "/cache";
    shell_options.window.label = std::string(host::kMainWindow.label);
    shell_options.window.title = "Ossel Paint page tests";
    shell_options.window.width = host::kMainWindow.width;
    shell_options.window.height = host::kMainWindow.height;
    // Navigation is allowed only under the page origin; the modes below add their own prefixes.
    shell_options.navigation_prefixes = {std::string(host::kPageOrigin) + "/"};
    // A test's alert or confirm must not wait for a person: it is logged and answered "no".
    shell_options.answer_dialogs = true;

    // The page's query: the mode first, then each non-empty filter, percent-escaped. A module
    // filter "a b" gives "?mode=test&module=a%20b".
    std::string query = options.bench ? "?mode=bench" : "?mode=test";
    auto add_query = [&query](const char* key_name, const std::string& value) {
        if (value.empty()) return;
        gchar* escaped = g_uri_escape_string(value.c_str(), nullptr, FALSE);
        query += std::string("&") + key_name + "=" + escaped;
        g_free(escaped);
    };
    add_query("module", options.module_filter);
    add_query("filter", options.name_filter);
    add_query("skip", options.module_skip);

    bool first_core_answer_seen = false;
    // The first answer of the native core, on whichever channel carried it.
    const auto first_core_answer = [&first_core_answer_seen, &run, process_start, main_entry](const char* channel,
                                                                                              bool ok) {
        // Only the first answer counts. Its channel is printed with times from process start and
        // from main, and the run ends with 0 when ok and 1 on a refusal.
        if (first_core_answer_seen) return;
        first_core_answer_seen = true;
        const double now = boottime_ms();
        std::printf("startup: first core answer (%s) %.0f ms after process start, %.0f ms after main\n", channel,
                    now - process_start, now - main_entry);
        std::fflush(stdout);
        run.finish(ok ? 0 : 1);
    };
    // The real core endpoint handler; each mode below may wrap it.
    platform::SchemeHandler core = platform::core_scheme_handler(platform::CoreBodies::Read);
    if (options.mode == runner::Mode::Startup) {
        shell_options.window.url = std::string(host::kPageOrigin) + "/index.html";
        shell_options.window.title = std::string(host::kProductName);
        // Added as a start script so that it runs before the page's own script takes the fast
        // channel function.
        shell_options.start_scripts.push_back(kWatchFastChannel);
        core = [inner = core, first_core_answer](platform::SchemeRequest request, platform::SchemeReplyFn reply) {
            inner(std::move(request), [first_core_answer, reply](platform::SchemeReply r) {
                const int status = r.status;
                // The reply is passed on before first_core_answer ends the run.
                reply(std::move(r));
                first_core_answer(status == 200 ? "ossel-core endpoint, status 200" : "ossel-core endpoint, refused",
                                  status == 200);
            });
        };
    } else if (options.mode == runner::Mode::ProbeSender) {
        // The sender probe navigates to the stall scheme, so that scheme has to be allowed to
        // start loading.
        shell_options.navigation_prefixes.push_back(std::string(kStallScheme) + "://");
    } else if (options.mode == runner::Mode::Probe) {
        // Allows the probe origin, since the probe page is loaded at it.
        shell_options.navigation_prefixes.push_back(options.probe_origin);
        // Prints each answer's status, body, the requesting origin ("(none)" when absent) and
        // every header, so a probe run shows how the endpoint treated that origin.
        core = [inner = core, &run](platform::SchemeRequest request, platform::SchemeReplyFn reply) {
            const std::string origin = request.origin.value_or("(none)");
            inner(std::move(request), [&run, reply, origin](platform::SchemeReply r) {
                std::cout << "ossel-core answered " << r.status << " \""
                          << std::string(r.body.begin(), r.body.end()) << "\" to origin " << origin << "\n";
                for (const auto& [name, value] : r.headers) std::cout << "    " << name << ": " << value << "\n";
                reply(std::move(r));
            });
        };
    } else {
        // Tests and bench open the bundle's index with the query, and their core calls can ask for
        // loop watching.
        shell_options.window.url = std::string(host::kPageOrigin) + "/index.html" + query;
        core = watch_loop_during(std::move(core));
    }
    // Runs on embedded assets also take the window icon from them; if the icon is not found, no
    // default icon is set.
    if (!serves_bundle) {
        if (const auto* icon = host::find_asset(host::embedded_assets(), host::kWindowIconAsset))
            shell_options.default_icon = platform::decode_png_rgba(icon->bytes);
    }

    auto bridge = std::make_shared<automation::Bridge>(host::kDefaultMcpPort, false);
    auto files = std::make_shared<image_export::ImageFiles>();
    auto pool = std::make_shared<host::BlockingPool>();
    // The same command handler as the application, fed by the shell's command sink below.
    auto commands = std::make_shared<host::CommandHandler>(bridge, files, pool, platform::post_to_main);

    auto shell = std::make_shared<platform::Shell>(std::move(shell_options));
    // Given to the Run before the loop, so that finish can end the loop with its code.
    run.set_shell(shell);
    shell->register_scheme(std::string(host::kCoreScheme), false, core);
    if (options.mode == runner::Mode::ProbeSender) {
        // Its pages never arrive: the main frame stays on its way there until the run ends.
        auto held = std::make_shared<std::vector<platform::SchemeReplyFn>>();
        // Each reply is kept and never called, so the stall scheme's page never arrives. The held
        // replies live as long as the handler.
        shell->register_scheme(kStallScheme, false, [held](platform::SchemeRequest, platform::SchemeReplyFn reply) {
            held->push_back(std::move(reply));
        });
    }
    shell->set_assets(serves_bundle ? folder_source(assets) : embedded_source());
    shell->set_command_sink([commands](std::string_view name, host::CommandBody body, std::string_view label,
                                       host::Responder respond) {
        return commands->handle(name, std::move(body), label, std::move(respond));
    });
    // Messages are handled by mode. Start-up waits for the wrapped fast channel's report, the
    // probes take the probe message, and tests and bench pass every message to Run.
    shell->add_script_message_handler("osselTestRunner", [&run, &options, first_core_answer](std::string text) {
        if (options.mode == runner::Mode::Startup) {
            const auto m = nlohmann::json::parse(text, nullptr, false);
            if (m.is_object() && m.value("type", "") == "core-answer") first_core_answer("web-process channel", true);
            return;
        }
        if (options.mode == runner::Mode::Probe || options.mode == runner::Mode::ProbeSender) {
            const auto m = nlohmann::json::parse(text, nullptr, false);
            if (m.is_object() && m.value("type", "") == "probe") {
                std::cout << "page at " << m.value("origin", "?") << " saw: " << m.value("outcome", "?") << "\n";
                run.finish(0);
            }
            return;
        }
        run.message(text);
    });
    // A lost web process or a failed load ends the run with code 2.
    shell->on_web_process_gone([&run](std::string why) { run.fail(why); });
    shell->on_load_failed([&run](std::string why) { run.fail(why); });
    if (auto build_error = shell->build()) {
        std::cerr << "osselpaint-page-tests: " << *build_error << "\n";
        return 2;
    }
    // Probe pages are loaded as HTML text with the given base address, so their script runs at
    // that origin.
    if (options.mode == runner::Mode::Probe) shell->load_html(probe_page(options.probe_origin), options.probe_origin);
    if (options.mode == runner::Mode::ProbeSender)
        shell->load_html(sender_probe_page(), std::string(host::kPageOrigin) + "/sender-probe.html");

    // Never hang: the page must say hello soon, and the whole run must end in time.
    after(30, [&run, &options] {
        // The 30 s start check applies only to tests and bench, the modes whose page sends a start
        // message.
        if (options.mode != runner::Mode::Probe && options.mode != runner::Mode::ProbeSender &&
            options.mode != runner::Mode::Startup && !run.started())
            run.fail("the test page did not start within 30 s (a module of the bundle failed to evaluate?)");
    });
    // A test that never settles ends the run with its name, long before the global limit.
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, 1,
        [](gpointer data) -> gboolean {
            // The pair points at main's run and options, which live until main returns after the
            // loop. The destroy notify frees the pair.
            auto* r = static_cast<std::pair<Run*, const runner::RunnerOptions*>*>(data);
            Run& run = *r->first;
            // Once the run is done, the watchdog removes itself.
            if (run.done()) return G_SOURCE_REMOVE;
            if (!run.running_.empty() &&
                g_get_monotonic_time() - run.running_since_ > gint64(r->second->test_timeout_seconds) * 1'000'000) {
                run.fail("the test did not finish within " + std::to_string(r->second->test_timeout_seconds) + " s");
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        new std::pair<Run*, const runner::RunnerOptions*>(&run, &options),
        [](gpointer d) { delete static_cast<std::pair<Run*, const runner::RunnerOptions*>*>(d); });
    // The overall limit, for every mode. It does nothing if the run has already ended.
    after(options.timeout_seconds, [&run, &options] {
        run.fail("timed out after " + std::to_string(options.timeout_seconds) + " s");
    });
    // A start-up run that sees no core answer ends well before the general limit.
    const unsigned startup_limit = std::min(options.timeout_seconds, kStartupLimitSeconds);
    if (options.mode == runner::Mode::Startup)
        after(startup_limit, [&run, startup_limit] {
            run.fail("no native core answer within " + std::to_string(startup_limit) + " s of start-up");
        });

    const int loop_code = shell->run();
    // A loop that ends without a result, such as when the window is closed, counts as a failure
    // with code 2.
    if (!run.done()) run.fail("the window closed before the run ended");
    std::error_code ignored;
    // The profile folder is removed, and any error doing so is ignored.
    fs::remove_all(profile, ignored);
    return run.done() ? run.code() : loop_code;
}
