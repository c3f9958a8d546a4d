#pragma once
// The host assembly: from the launch options to the running event loop.
#include <string>
#include <vector>

#include "lib/launch_options.hpp"

namespace ossel::host {

inline constexpr int kFatalExit = 101;

// args: the whole command line, program path first. Returns the process's exit code.
// limits: the agent bridge's waiting limits in the text form the bridge reads ("" = the program's
// own); only the test build of the program passes any, so that tests reach them in seconds.
int run_host(const std::vector<std::string>& args, const LaunchOptions& options, const std::string& limits = "");

// `osselpaint --mcp-url`: asks the running window where it serves MCP control, and prints the URL
// (status 0) or why there is none (status 1). Needs no display; changes nothing in the window.
int run_url_query(const std::string& program);

}  // namespace ossel::host
