// osselpaint: the desktop host of Ossel Paint.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_app.hpp"
#ifdef OSSEL_TEST_HOOKS
#include "automation/bridge.hpp"
#include "image_export/save_pause.hpp"
#include "platform/navigation_test_hooks.hpp"
#endif
#include "lib/launch_options.hpp"
#include "host/lifecycle.hpp"
#include "lib/process_end.hpp"
#include "lib/stdio_guard.hpp"

namespace {

// The notice goes out unchanged; a short or failed write is fatal.
int print_notice() {
    const std::string_view notice = ossel::host::license_notice();
    std::size_t done = 0;
    while (done < notice.size()) {
        const ssize_t n = ::write(1, notice.data() + done, notice.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ossel::host::write_diagnostic(std::string("cannot write the notice to standard output: ") +
                                          (n < 0 ? std::strerror(errno) : "nothing was written"));
            return ossel::host::kFatalExit;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A client that goes away must never end the program.
    signal(SIGPIPE, SIG_IGN);
#ifdef OSSEL_TEST_HOOKS
    ossel::image_export::install_save_pause(ossel::image_export::pause_until_marker_removed);
    ossel::platform::install_navigation_test_hooks(ossel::platform::navigation_test_hooks_from_environment());
#endif

    std::vector<std::string> args(argv, argv + argc);

    // 1. The notice pass, before anything else is read or started (no display needed).
    // The program path is the system's, not the user's word: only the arguments after it must be text.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0 && !ossel::host::is_valid_utf8(args[i])) {
            ossel::host::write_diagnostic("argument " + std::to_string(i) + " is not valid Unicode text");
            return ossel::host::kFatalExit;
        }
        if (args[i] == "--license") return print_notice();
    }

    // 2-3. The port from the environment, then the options.
    const char* env_port = std::getenv(std::string(ossel::host::kPortVariable).c_str());
    std::optional<std::string_view> port_text;
    if (env_port) port_text = env_port;
    const std::vector<std::string> options_args(args.begin() + (args.empty() ? 0 : 1), args.end());
    const auto options = ossel::host::read_launch_options(options_args, port_text);

    // A question to the running window, answered without a display or a window of its own.
    if (ossel::host::is_url_query(options_args))
        ossel::host::end_process(ossel::host::run_url_query(args.empty() ? "osselpaint" : args.front()));
    for (const auto& warning : ossel::host::ignored_port_warnings(options_args, port_text))
        ossel::host::write_diagnostic(warning);

    if (options.stdio && !ossel::host::reserve_stdout_for_protocol()) {
        ossel::host::write_diagnostic("cannot reserve standard output for MCP messages");
        return ossel::host::kFatalExit;
    }

    std::string limits;
#ifdef OSSEL_TEST_HOOKS
    // The test build alone reads shorter (or longer) waiting limits from the environment.
    if (const char* text = std::getenv(std::string(ossel::automation::kTestLimitsVariable).c_str())) limits = text;
#endif
    ossel::host::end_process(ossel::host::run_host(args, options, limits));
}
