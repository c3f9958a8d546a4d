#pragma once
// A command as it arrives from the page's web process: its name, its body in a memory file, and the
// page the view shows. Decides whether the host takes it and maps the body, apart from the GTK
// message that carried it, so tests reach the whole rule.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "router/commands.hpp"

namespace ossel::host {

struct TakenCommand {
    std::string name;
    CommandBody body;  // the file's bytes, mapped read-only while the body's owner lives
};

// view_uri: what the view shows (nullopt when nothing); name: the command, nullopt when the
// message did not carry one; fd: the body's file (taken over and closed here; -1 when none came).
// The command, or the error text to answer.
std::variant<TakenCommand, std::string> take_command_message(std::optional<std::string_view> view_uri,
                                                             std::string_view page_origin,
                                                             std::optional<std::string_view> name, int fd);

}  // namespace ossel::host
