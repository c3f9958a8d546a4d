/*
 * Holds the host's helpers around a launch: diagnostics on standard error, the setup hook that
 * gives the bridge its window and starts the transports that were asked for, and the running
 * copy's answer to a second launch. A second launch's handoff reaches on_second_launch in the
 * running copy. The reply it builds carries an HTTP port or an error. Back in the launching
 * process, handed_over_text or url_query_answer turns that reply into the text to print and, for
 * the URL query, an exit status.
 */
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
    // The loop covers partial writes. It gives up on an error or a zero-byte write, so a line may
    // be cut short.
    while (done < line.size()) {
        const ssize_t n = ::write(2, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void run_setup_hook(std::shared_ptr<automation::Bridge> bridge, std::shared_ptr<AppHandle> app, bool stdio, bool http,
                    const DiagnosticSink& diagnostics) {
    // The handle is set before any transport starts, so a transport already finds the window.
    bridge->set_app_handle(std::move(app));
    if (http) {
        if (auto error = bridge->set_http(true)) diagnostics(*error);
    }
    if (stdio && !mcp::start_stdio_transport(bridge)) diagnostics("cannot start the MCP standard-input/output transport");
    // Drops this function's reference, so the bridge's lifetime rests with the transports and the
    // caller.
    bridge.reset();
}

HandoffReply on_second_launch(automation::Bridge& bridge, std::span<const std::string> args,
                              const std::function<void()>& raise_window, const DiagnosticSink& diagnostics) {
    HandoffReply reply;
    // args[0] is the program path; an empty args stays empty.
    const auto after_program = args.empty() ? args : args.subspan(1);
    // A question changes nothing: control stays as it is and the window stays where it is.
    if (is_url_query(after_program)) {
        // A running server yields its port; otherwise the reply is empty, which the asker reads as
        // no control.
        if (bridge.http_state().running) reply.http_port = bridge.port();
        return reply;
    }
    if (second_launch_wants_http(after_program)) {
        if (auto error = bridge.set_http(true)) {
            diagnostics(*error);
            reply.http_error = *error;
        }
    }
    // After a failed switch no port is reported, even when a server was already running.
    if (reply.http_error.empty() && bridge.http_state().running) reply.http_port = bridge.port();
    if (raise_window) raise_window();
    return reply;
}

std::optional<std::string> handed_over_text(bool wanted_http, std::uint16_t asked_port, const HandoffReply& reply) {
    // Nothing is printed unless the second launch asked for HTTP.
    if (!wanted_http) return std::nullopt;
    if (!reply.http_error.empty())
        return "Ossel Paint is already running, and its window could not switch MCP control on: " + reply.http_error;
    if (!reply.http_port) return std::nullopt;
    std::string text = "Ossel Paint is already running; its window serves MCP control at " +
                       automation::http_url(*reply.http_port);
    // For example, a request for port 4000 when the window serves on 3000 prints the URL plus this
    // note.
    if (*reply.http_port != asked_port)
        text += " (not port " + std::to_string(asked_port) +
                ": the port is chosen when the window starts; close it and start again to change it)";
    return text;
}

UrlQueryAnswer url_query_answer(HandoffDelivery delivery, const HandoffReply& reply) {
    constexpr std::string_view kMenu = "Help \u2192 Connect an AI agent\u2026";
    switch (delivery) {
        case HandoffDelivery::Delivered:
            if (reply.http_port) return {automation::http_url(*reply.http_port), {}, 0};
            return {{},
                    "Ossel Paint is running, but its window does not serve MCP control: switch it on from " +
                        std::string(kMenu) + ", or run osselpaint --agent",
                    1};
        case HandoffDelivery::NoListener:
            return {{},
                    "Ossel Paint is not running, so no window serves MCP control: start it with osselpaint --agent, "
                    "or open it and switch control on from " + std::string(kMenu),
                    1};
        case HandoffDelivery::ForeignListener:
            return {{}, "another user answers where Ossel Paint listens for launches; no window of this user was asked", 1};
        // NotDelivered leaves the switch and reaches the closing message, as does any value not
        // listed.
        case HandoffDelivery::NotDelivered: break;
    }
    return {{}, "the running Ossel Paint did not answer (it refused the question or is busy); ask again", 1};
}

}  // namespace ossel::host
