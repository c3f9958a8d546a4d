#include "host/host_app.hpp"

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "automation/bridge.hpp"
#include "platform/gtk_file_dialogs.hpp"
#include "image_export/image_files.hpp"
#include "host/app_context.hpp"
#include "lib/blocking_pool.hpp"
#include "router/commands.hpp"
#include "lib/instance_protocol.hpp"
#include "host/lifecycle.hpp"
#include "lib/process_end.hpp"
#include "lib/window_rules.hpp"
#include "mcp/http_transport.hpp"
#include "platform/core_scheme.hpp"
#include "platform/shell.hpp"
#include "platform/single_instance.hpp"
#include "platform/update_feed.hpp"

namespace ossel::host {

namespace {

int fatal(std::string_view message) {
    write_diagnostic(message);
    return kFatalExit;
}

std::string current_dir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

std::string data_home() {
    if (const char* xdg = g_getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
    return std::string(g_get_home_dir()) + "/.local/share";
}

std::string cache_home() {
    if (const char* xdg = g_getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') return xdg;
    return std::string(g_get_home_dir()) + "/.cache";
}

// The query that tells a page loaded again after its web process died to say so.
constexpr std::string_view kRecoveredQuery = "recovered";
// The same for a page reloaded on request to end a script that kept it from responding.
constexpr std::string_view kReloadedQuery = "reloaded";
// The same for a page an agent had reloaded.
constexpr std::string_view kRequestedQuery = "reloaded-on-request";

platform::AssetSource embedded_source(std::span<const EmbeddedAsset> assets) {
    return [assets](std::string_view path) -> std::optional<platform::AssetBytes> {
        const EmbeddedAsset* a = find_asset(assets, path);
        if (!a) return std::nullopt;
        return platform::AssetBytes{a->bytes, nullptr};
    };
}

// Where this user's running copy holds its lock and listens for launches. A runtime folder that
// others may enter (some set it to /tmp) is treated as unset.
InstancePaths own_instance_paths() {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    const bool runtime_ok = runtime && runtime[0] == '/' && platform::is_private_folder(runtime);
    return instance_paths(kIdentifier, runtime_ok ? std::optional<std::string_view>(runtime) : std::nullopt,
                          g_get_tmp_dir(), static_cast<unsigned>(getuid()));
}

}  // namespace

int run_url_query(const std::string& program) {
    using namespace std::chrono_literals;
    const auto paths = own_instance_paths();
    // Only the query itself goes: nothing else of this command line can reach the running copy.
    const Handoff question{current_dir(), {program, std::string(kUrlQueryArgument)}, {}};
    HandoffReply reply;
    auto delivery = HandoffDelivery::NoListener;
    // A copy of ours never listens in a folder that is not private to us.
    if (platform::is_private_folder(paths.folder)) {
        const auto frame = encode_handoff(question);
        delivery = frame ? platform::deliver_handoff(paths.socket, *frame, 40, 25ms, 10'000ms, &reply)
                         : HandoffDelivery::NotDelivered;
    }
    const auto answer = url_query_answer(delivery, reply);
    if (!answer.error.empty()) write_diagnostic(answer.error);
    if (!answer.url.empty()) {
        const std::string line = answer.url + "\n";
        if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    }
    return answer.status;
}

int run_host(const std::vector<std::string>& args, const LaunchOptions& options, const std::string& limits) {
    // 4. The shared automation state.
    auto bridge = std::make_shared<automation::Bridge>(options.port, options.stdio, automation::timings_from_text(limits));
    bridge->set_http_starter(mcp::http_starter());

    // 5.1 The shell builder.
    platform::ShellOptions shell_options;

    // 5.2 File dialogs come with the image commands; alert and confirm use WebKit's own dialogs.
    // 5.3 The native core scheme.
    std::vector<std::pair<std::string, platform::SchemeHandler>> schemes;
    schemes.emplace_back(std::string(kCoreScheme), platform::core_scheme_handler(platform::CoreBodies::NotRead));

    // 5.4 Single instance, unless this copy runs on its own.
    const bool single_instance = !options.new_window && !options.stdio;
    std::weak_ptr<platform::Shell> shell_ref;
    platform::SecondLaunchFn second_launch;
    if (single_instance) {
        second_launch = [bridge, &shell_ref](Handoff handoff) {
            auto raise = [&shell_ref, &handoff] {
                if (auto shell = shell_ref.lock()) shell->present_window(handoff.activation);
            };
            auto reply = on_second_launch(*bridge, handoff.args, raise, write_diagnostic);
            // The person at the raised window learns why control did not come on, as the launch does.
            if (!reply.http_error.empty())
                if (auto shell = shell_ref.lock())
                    (void)shell->evaluate_script(automation::kMainWindow, std::string(kControlNoticeScript), nullptr);
            return reply;
        };
    }

    // 5.5 Managed state.
    auto image_files = std::make_shared<image_export::ImageFiles>();
    auto pool = std::make_shared<BlockingPool>();

    // 5.6 The application context, on its own thread.
    ContextResult context = create_app_context_on_own_thread();
    if (!context.context) return fatal(context.error);
    const AppContext& app = *context.context;

    // 5.7 The command handler.
    auto commands = std::make_shared<CommandHandler>(bridge, image_files, pool, platform::post_to_main);
    std::weak_ptr<platform::Shell>* dialog_owner = &shell_ref;
    commands->set_file_platform(
        {std::make_shared<image_export::GtkFileDialogs>([dialog_owner](const std::string&) -> GtkWidget* {
             auto shell = dialog_owner->lock();
             return shell ? shell->window() : nullptr;
         }),
         image_export::open_uri_with_default_handler,
         [](const std::string& url) { return platform::fetch_update_feed(url); }});

    // 5.9 Build: hand over to a running copy, or become the one; then GTK and the window.
    std::unique_ptr<platform::SingleInstance> instance;
    if (single_instance) {
        const auto paths = own_instance_paths();
        std::string error;
        const auto env = [](const char* name) {
            const char* v = g_getenv(name);
            return v ? std::optional<std::string_view>(v) : std::nullopt;
        };
        const Handoff self{current_dir(), args, activation_token_of(env("XDG_ACTIVATION_TOKEN"), env("DESKTOP_STARTUP_ID"))};
        HandoffReply reply;
        const auto outcome = platform::SingleInstance::start(paths, self, second_launch, instance, error, &reply);
        if (outcome == platform::SingleInstance::Outcome::HandedOver) {
            if (!error.empty()) write_diagnostic(error);
            else if (auto text = handed_over_text(options.http, options.port, reply)) write_diagnostic(*text);
            return 0;
        }
        if (outcome == platform::SingleInstance::Outcome::Unavailable)
            write_diagnostic("single instance unavailable: " + error);
    }
    if (auto error = platform::init_gtk()) return fatal("building the application failed: " + *error);

    const std::string profile = data_home() + "/" + std::string(kIdentifier);
    shell_options.app_scheme = std::string(kAppScheme);
    shell_options.page_origin = std::string(kPageOrigin);
    shell_options.data_dir = profile;
    shell_options.cache_dir = cache_home() + "/" + std::string(kIdentifier);
    shell_options.window.label = std::string(app.window.label);
    shell_options.window.title = std::string(app.window.title);
    shell_options.window.width = app.window.width;
    shell_options.window.height = app.window.height;
    shell_options.window.min_width = app.window.min_width;
    shell_options.window.min_height = app.window.min_height;
    shell_options.window.url = std::string(kPageOrigin) + "/" + std::string(app.window.page);
    shell_options.navigation_prefixes = {std::string(kPageOrigin) + "/"};
    shell_options.main_frame_pages = {shell_options.window.url};
    shell_options.default_icon = app.icon;

    const std::string recovered_url = shell_options.window.url + "?" + std::string(kRecoveredQuery);
    const std::string reloaded_url = shell_options.window.url + "?" + std::string(kReloadedQuery);
    const std::string requested_url = shell_options.window.url + "?" + std::string(kRequestedQuery);
    const std::string page_url = shell_options.window.url;
    auto shell = std::make_shared<platform::Shell>(std::move(shell_options));
    shell_ref = shell;
    for (auto& [name, handler] : schemes) shell->register_scheme(name, false, std::move(handler));
    shell->set_assets(embedded_source(app.assets));
    shell->set_command_sink([commands](std::string_view name, CommandBody body, std::string_view label,
                                       Responder respond) { return commands->handle(name, std::move(body), label, std::move(respond)); });

    // Calls waiting for a page that went away fail at once; a new page reports ready again.
    std::weak_ptr<automation::Bridge> bridge_weak = bridge;
    shell->on_page_committed([bridge_weak] {
        if (auto b = bridge_weak.lock()) b->page_lost("the page was reloaded", true);
    });
    // A page that does not respond: agents are told at once, the person may wait or reload it, and
    // an agent may ask for the reload. Only a reload that was asked for ends the web process.
    std::weak_ptr<platform::Shell> gone_shell = shell;
    // Main thread only: a reload that ends the web process, the page it loads then, and whether the
    // process is gone already (the host gave up reloading it).
    auto reload_asked = std::make_shared<bool>(false);
    auto reload_url = std::make_shared<std::string>(reloaded_url);
    auto process_gone = std::make_shared<bool>(false);
    auto end_page = [bridge_weak, gone_shell, reload_asked, reload_url, process_gone](std::string url) {
        auto b = bridge_weak.lock();
        auto s = gone_shell.lock();
        if (!b || !s || *reload_asked) return;
        s->hide_page_not_responding();
        if (std::exchange(*process_gone, false)) {
            s->load_page(url);
            return;
        }
        // Ending the process ends any script, stuck or not, and asks the old page nothing.
        *reload_asked = true;
        *reload_url = std::move(url);
        b->page_ended_on_request();
        s->end_web_process();
    };
    auto end_stuck_page = [end_page, reloaded_url] { end_page(reloaded_url); };
    bridge->set_reload_requester([end_page, gone_shell, reloaded_url, requested_url] {
        platform::post_to_main([end_page, gone_shell, reloaded_url, requested_url] {
            auto s = gone_shell.lock();
            end_page(s && s->page_unresponsive() ? reloaded_url : requested_url);
        });
    });
    shell->on_person_asked([bridge_weak](bool asked) {
        if (auto b = bridge_weak.lock())
            b->person_notice(asked ? automation::PersonNotice::Asked : automation::PersonNotice::Waiting);
    });
    // The main frame shows something other than the page, or the page could not be loaded: the page
    // is gone until the person or an agent reloads it.
    auto page_gone = [bridge_weak, gone_shell, page_url](std::string agents, std::string person) {
        auto b = bridge_weak.lock();
        auto s = gone_shell.lock();
        if (!b || !s) return;
        write_diagnostic(person);
        b->page_left(std::move(agents));
        s->show_page_stopped(person, [bridge_weak, gone_shell, page_url] {
            auto b = bridge_weak.lock();
            auto s = gone_shell.lock();
            if (!b || !s) return;
            b->page_reopened();
            s->load_page(page_url);
        });
    };
    shell->on_page_left([page_gone](std::string what) {
        page_gone(automation::page_left_text(what),
                  "Ossel Paint's page was replaced by " + what +
                      ", and the picture went with it: its unsaved changes are lost. Reload the page to paint again.");
    });
    // The page's own Reload, which the person chose knowing what it loses: the window refuses a
    // reload that a script asks for.
    shell->add_script_message_handler(std::string(kReloadMessageHandler), [gone_shell, page_url](std::string) {
        if (auto s = gone_shell.lock()) s->load_page(page_url);
    });
    shell->on_page_kept([](std::string what) { write_diagnostic("the window keeps its page: a load of " + what + " was stopped"); });
    shell->on_load_failed([page_gone](std::string why) {
        page_gone(automation::page_load_failed_text(why),
                  "Ossel Paint's page could not be loaded (" + why + "). Reload the page to try again.");
    });
    shell->watch_page(
        [bridge_weak] {
            auto b = bridge_weak.lock();
            return b && b->pending_count() > 0;
        },
        bridge->timings().unresponsive);
    // The page's own long work on a large document, on a loaded machine, is no hung page.
    commands->on_page_work([gone_shell](std::chrono::milliseconds at_most) {
        if (auto s = gone_shell.lock()) s->own_work(at_most);
    });
    shell->on_own_work_held(
        [] { write_diagnostic("the page's own work holds its thread past the not-responding limit; nobody is asked while it may"); });
    shell->on_responsiveness([bridge_weak, gone_shell, end_stuck_page](bool responsive) {
        auto b = bridge_weak.lock();
        auto s = gone_shell.lock();
        if (!b || !s) return;
        b->page_responsive(responsive);
        if (responsive) {
            s->hide_page_not_responding();
            return;
        }
        write_diagnostic("the page is not responding");
        s->show_page_not_responding(automation::not_responding_notice(b->stall()), end_stuck_page);
    });
    // A web process that died takes the page with it: the page is loaded again, with a word for
    // the person, unless it died again right after such a reload.
    shell->on_web_process_gone([bridge_weak, gone_shell, recovered_url, reload_url, reload_asked,
                                process_gone](std::string why) {
        auto b = bridge_weak.lock();
        auto s = gone_shell.lock();
        if (!b || !s) return;
        s->hide_page_not_responding();
        if (std::exchange(*reload_asked, false)) {
            write_diagnostic("the page is loaded again, as asked");
            b->page_ended_on_request();
            s->load_page(*reload_url);
            return;
        }
        if (b->page_crashed(why) == automation::CrashAction::Reload) {
            write_diagnostic(why + "; the page is loaded again");
            s->load_page(recovered_url);
            return;
        }
        write_diagnostic(why + " again right after the page was reloaded; it is not reloaded again");
        *process_gone = true;
        s->show_page_stopped(std::string(automation::kPageStoppedAgainNotice),
                             [bridge_weak, gone_shell, recovered_url, process_gone] {
                                 auto b = bridge_weak.lock();
                                 auto s = gone_shell.lock();
                                 if (!b || !s) return;
                                 *process_gone = false;
                                 b->page_reopened();
                                 s->load_page(recovered_url);
                             });
    });
    shell->on_window_closed([bridge_weak] {
        if (auto b = bridge_weak.lock()) b->page_lost("the window was closed", false);
    });

    // 5.8 The setup hook, once the loop runs and the window exists.
    shell->on_ready([bridge, shell_weak = std::weak_ptr<platform::Shell>(shell), &options]() mutable {
        if (auto s = shell_weak.lock()) run_setup_hook(bridge, s, options.stdio, options.http, write_diagnostic);
        bridge.reset();
    });
    bridge.reset();
    if (auto error = shell->build()) return fatal("building the application failed: " + *error);

    // 5.10 The event loop, until the window closes or the application is asked to exit.
    const int code = shell->run();
    instance.reset();
    // The pool, the shell and the rest are left to the system: tearing them down could wait on
    // a worker that still holds a dialog.
    end_process(code);
}

}  // namespace ossel::host
