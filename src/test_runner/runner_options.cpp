/*
 * Turns the page test runner's argument list into a RunnerOptions and turns a pass/fail count into
 * the process exit status. Arguments are read left to right, so a later flag overwrites an earlier
 * one, and a later mode flag replaces the mode. A flag that takes a value consumes the next
 * argument. A missing value, a bad timeout or an unknown flag stops parsing at once and leaves the
 * reason in error.
 */
#include "test_runner/runner_options.hpp"

#include <charconv>

namespace ossel::runner {

// A run with nothing passed fails even with nothing failed: (0,0) gives 1, (5,0) gives 0 and (5,1)
// gives 1.
int tests_exit_code(int passed, int failed) { return failed > 0 || passed == 0 ? 1 : 0; }

std::optional<RunnerOptions> parse_runner_options(const std::vector<std::string>& args, std::string& error) {
    RunnerOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the following argument by advancing i itself, so the loop's own ++i then steps
        // past it. When the flag is the last argument, it fails with "FLAG needs a value".
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        std::string text;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--bench") {
            o.mode = Mode::Bench;
            o.bench = true;
        } else if (a == "--startup") {
            o.mode = Mode::Startup;
        } else if (a == "--filter") {
            if (!value(o.name_filter)) return std::nullopt;
        } else if (a == "--module") {
            if (!value(o.module_filter)) return std::nullopt;
        } else if (a == "--skip-module") {
            if (!value(o.module_skip)) return std::nullopt;
        } else if (a == "--assets") {
            if (!value(o.assets)) return std::nullopt;
        } else if (a == "--probe-origin") {
            if (!value(o.probe_origin)) return std::nullopt;
            // The mode is set only after the origin was read, so a missing origin leaves the mode
            // as it was.
            o.mode = Mode::Probe;
        } else if (a == "--probe-sender") {
            o.mode = Mode::ProbeSender;
        } else if (a == "--timeout" || a == "--test-timeout") {
            if (!value(text)) return std::nullopt;
            unsigned seconds = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            // Whole text only, above zero: "30" gives 30, while "30s", "0", "-5" or a number
            // beyond unsigned are refused.
            if (ec != std::errc() || end != text.data() + text.size() || seconds == 0) {
                error = a + " needs a whole number of seconds above 0";
                return std::nullopt;
            }
            (a == "--timeout" ? o.timeout_seconds : o.test_timeout_seconds) = seconds;
        } else {
            error = "unknown option " + a;
            return std::nullopt;
        }
    }
    return o;
}

}  // namespace ossel::runner
