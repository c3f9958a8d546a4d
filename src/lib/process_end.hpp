#pragma once
// How the process ends once the event loop is over.
namespace ossel::host {

// Flushes standard output and standard error and ends the process with code at once, without
// running destructors: a blocking-pool worker still waiting on a dialog must not hold the exit.
[[noreturn]] void end_process(int code);

}  // namespace ossel::host
