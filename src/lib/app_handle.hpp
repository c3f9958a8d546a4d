#pragma once
// What host code may ask of the running application, from any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ossel::host {

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Runs fn on the event-loop thread.
    virtual void run_on_main(std::function<void()> fn) = 0;
    // True while the window with this label exists.
    virtual bool has_window(std::string_view window_label) const = 0;
    // True on the event-loop thread, which must never wait for the page.
    virtual bool on_main_thread() const = 0;
    // Queues script for the web view of the window with this label and returns at once; the
    // result is not awaited. The error text when it cannot be queued; unreachable is called later,
    // on the event-loop thread, when the window went away before the script could run.
    virtual std::optional<std::string> evaluate_script(std::string_view window_label, std::string script,
                                                       std::function<void(std::string)> unreachable) = 0;
    // Ends the event loop; the process exits with code.
    virtual void exit(int code) = 0;
};

}  // namespace ossel::host
