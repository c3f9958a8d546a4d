#include "host/lifecycle.hpp"

#include <unistd.h>

#include "lib/launch_options.hpp"
#include "mcp/stdio_transport.hpp"

namespace ossel::host {

void write_diagnostic(std::string_view text) {
    std::string line = "osselpaint: ";
    line.append(text);
    line.push_back('\n');
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(2, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void run_setup_hook(std::shared_ptr<automation::Bridge> bridge, std::shared_ptr<AppHandle> app, bool stdio, bool http,
                    const DiagnosticSink& diagnostics) {
    bridge->set_app_handle(std::move(app));
    if (http) {
        if (auto error = bridge->set_http(true)) diagnostics(*error);
    }
    if (stdio && !mcp::start_stdio_transport(bridge)) diagnostics("cannot start the MCP standard-input/output transport");
    bridge.reset();
}

void on_second_launch(automation::Bridge& bridge, std::span<const std::string> args,
                      const std::function<void()>& raise_window, const DiagnosticSink& diagnostics) {
    const auto after_program = args.empty() ? args : args.subspan(1);
    if (second_launch_wants_http(after_program)) {
        if (auto error = bridge.set_http(true)) diagnostics(*error);
    }
    if (raise_window) raise_window();
}

}  // namespace ossel::host
