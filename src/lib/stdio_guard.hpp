#pragma once
// With --mcp, file descriptor 1 carries MCP messages only: the real standard output moves to a
// descriptor of its own and fd 1 becomes a copy of standard error, so that GLib, WebKit's helper
// processes and any other writer end up on standard error.
namespace ossel::host {

// False when the descriptors could not be arranged.
bool reserve_stdout_for_protocol();

// Where protocol messages go: the reserved descriptor, or 1 when nothing was reserved.
int protocol_stdout_fd();

}  // namespace ossel::host
