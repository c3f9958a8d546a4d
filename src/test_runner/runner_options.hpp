#pragma once
// Command line of the page test runner.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ossel::runner {

enum class Mode { Tests, Bench, Startup, Probe, ProbeSender };

struct RunnerOptions {
    Mode mode = Mode::Tests;
    bool bench = false;
    bool help = false;
    std::string assets;         // the test bundle's folder; empty means this build's
    std::string name_filter;    // run tests whose name holds this text
    std::string module_filter;  // load only modules whose path holds this text
    std::string module_skip;    // and none whose path holds this one
    std::string probe_origin;   // Probe: the page's origin
    unsigned timeout_seconds = 300;
    unsigned test_timeout_seconds = 60;
};

inline constexpr std::string_view kRunnerUsage =
    "usage: osselpaint-page-tests [options]\n"
    "  --filter TEXT      run only tests whose name contains TEXT\n"
    "  --module TEXT      load only test (or bench) modules whose path contains TEXT\n"
    "  --skip-module TEXT load no test module whose path contains TEXT\n"
    "  --bench            run page/bench/**/*.bench.js instead of the tests\n"
    "  --timeout SECONDS  end the whole run after this long (default 300)\n"
    "  --test-timeout SECONDS  end the run when one test takes longer (default 60)\n"
    "  --assets DIR       serve the test bundle from DIR (default: this build's)\n"
    "  --startup          load the real page and print the time to its first core answer\n"
    "  --probe-origin URL load a page under URL that calls the core, and print the answer\n"
    "  --probe-sender     load a page of ours that keeps the command sender while it navigates away,\n"
    "                     and print what the sender answers then\n";

// The run's exit status: 1 when a test failed, and also when none ran at all (a run that tests
// nothing must not pass for a green one), else 0.
int tests_exit_code(int passed, int failed);

// nullopt with error set on a bad command line.
std::optional<RunnerOptions> parse_runner_options(const std::vector<std::string>& args, std::string& error);

}  // namespace ossel::runner
