#include "automation/bridge.hpp"

namespace ossel::automation {

void Bridge::set_app_handle(std::shared_ptr<host::AppHandle> handle) {
    std::lock_guard lock(app_mutex_);
    if (!app_) app_ = std::move(handle);
}

std::shared_ptr<host::AppHandle> Bridge::app_handle() const {
    std::lock_guard lock(app_mutex_);
    return app_;
}

std::optional<std::string> Bridge::set_http(bool enabled) {
    if (!enabled) return std::nullopt;
    return std::string("The MCP HTTP server is not available yet");
}

}  // namespace ossel::automation
