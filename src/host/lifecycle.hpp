#pragma once
// The setup hook and the second-launch callback.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "automation/bridge.hpp"

namespace ossel::host {

// Writes one diagnostic line: "osselpaint: " and the text.
using DiagnosticSink = std::function<void(std::string_view)>;
void write_diagnostic(std::string_view text);

// Once, on the event-loop thread, after the window "main" exists.
void run_setup_hook(std::shared_ptr<automation::Bridge> bridge, std::shared_ptr<AppHandle> app, bool stdio, bool http,
                    const DiagnosticSink& diagnostics);

// args: the new copy's arguments, its program path first. raise_window unminimises, shows and
// focuses the window "main" when it exists.
void on_second_launch(automation::Bridge& bridge, std::span<const std::string> args,
                      const std::function<void()>& raise_window, const DiagnosticSink& diagnostics);

}  // namespace ossel::host
