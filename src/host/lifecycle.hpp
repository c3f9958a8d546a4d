#pragma once
// The setup hook and the second-launch callback.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "automation/bridge.hpp"
#include "lib/instance_protocol.hpp"

namespace ossel::host {

// Writes one diagnostic line: "osselpaint: " and the text.
using DiagnosticSink = std::function<void(std::string_view)>;
void write_diagnostic(std::string_view text);

// Once, on the event-loop thread, after the window "main" exists.
void run_setup_hook(std::shared_ptr<automation::Bridge> bridge, std::shared_ptr<AppHandle> app, bool stdio, bool http,
                    const DiagnosticSink& diagnostics);

// args: the new copy's arguments, its program path first. raise_window unminimises, shows and
// focuses the window "main" when it exists. The answer for the new copy: the port the MCP HTTP
// server listens on when it runs, or why it could not be switched on. A URL query (is_url_query)
// only reads the port.
HandoffReply on_second_launch(automation::Bridge& bridge, std::span<const std::string> args,
                      const std::function<void()>& raise_window, const DiagnosticSink& diagnostics);

// What `osselpaint --mcp-url` says: the URL where the running window serves MCP control (for
// standard output, status 0), or why none can be named (for standard error, status 1). It never
// names a port that is not served.
struct UrlQueryAnswer {
    std::string url;
    std::string error;
    int status = 0;
    bool operator==(const UrlQueryAnswer&) const = default;
};
UrlQueryAnswer url_query_answer(HandoffDelivery delivery, const HandoffReply& reply);

// What a launch that handed over tells the person: for a launch that asked for HTTP control,
// where the running window serves it (a port asked for now cannot move it) or why it could not;
// nullopt when there is nothing to say.
std::optional<std::string> handed_over_text(bool wanted_http, std::uint16_t asked_port, const HandoffReply& reply);

}  // namespace ossel::host
