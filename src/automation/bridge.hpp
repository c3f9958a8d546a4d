#pragma once
// The process's one shared automation state, created at start-up and shared by reference count.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/app_handle.hpp"

namespace ossel::automation {

class Bridge {
public:
    Bridge(std::uint16_t port, bool stdio) : port_(port), stdio_(stdio) {}

    std::uint16_t port() const { return port_; }
    bool stdio() const { return stdio_; }

    // Stored once; a later handle is ignored.
    void set_app_handle(std::shared_ptr<host::AppHandle> handle);
    std::shared_ptr<host::AppHandle> app_handle() const;

    // Switches the MCP HTTP server; the error text on failure.
    std::optional<std::string> set_http(bool enabled);

private:
    const std::uint16_t port_;
    const bool stdio_;
    mutable std::mutex app_mutex_;
    std::shared_ptr<host::AppHandle> app_;
};

}  // namespace ossel::automation
