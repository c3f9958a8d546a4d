#pragma once
// What host code may ask of the running application, from any thread.
#include <functional>
#include <string>
#include <string_view>

namespace ossel::host {

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Runs fn on the event-loop thread.
    virtual void run_on_main(std::function<void()> fn) = 0;
    // Evaluates script in the web view of the window with this label; the result is not awaited.
    virtual void evaluate_script(std::string_view window_label, std::string script) = 0;
    // Ends the event loop; the process exits with code.
    virtual void exit(int code) = 0;
};

}  // namespace ossel::host
