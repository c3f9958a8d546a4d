#pragma once
// MCP over standard input and output: one message per line in, one compact answer per line out.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "automation/bridge.hpp"

namespace ossel::mcp {

// Writes whole answer lines, one at a time, to one descriptor.
class LineWriter {
public:
    explicit LineWriter(int fd) : fd_(fd) {}
    // The line and its line feed in one hold of the lock; failures are ignored.
    void write_line(std::string_view line);

private:
    std::mutex mutex_;
    int fd_;
};

// Empty, or nothing but white space (Unicode's white-space characters).
bool is_blank_line(std::string_view line);

// One worker: parse, handle, write the answer if there is one.
void handle_stdio_line(const std::string& line, automation::Bridge& bridge, LineWriter& out);

// Reads in_fd line by line, each line on a thread of its own, until the input ends or fails;
// then on_end runs (the program ends there).
void serve_stdio(std::shared_ptr<automation::Bridge> bridge, int in_fd, std::shared_ptr<LineWriter> out,
                 const std::function<void()>& on_end);

// Starts the reader thread for the process's standard input and the MCP output descriptor; at
// the end of input the application exits with code 0 (or the process, when there is none yet).
bool start_stdio_transport(std::shared_ptr<automation::Bridge> bridge);

}  // namespace ossel::mcp
