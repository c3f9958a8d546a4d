/*
 * Builds the test build's navigation hooks from the environment: an unset or empty
 * OSSELPAINT_TEST_LET_THROUGH gives inert hooks. Otherwise the address is kept in a file-scope
 * string, because the hooks hold plain function pointers and only lambdas without captures convert
 * to them.
 */
#include <cstdlib>
#include <string>

#include "host/lifecycle.hpp"
#include "platform/navigation_test_hooks.hpp"

namespace ossel::platform {

namespace {
std::string let_through_address;
}  // namespace

NavigationTestHooks navigation_test_hooks_from_environment() {
    const char* address = std::getenv("OSSELPAINT_TEST_LET_THROUGH");
    if (!address || !*address) return {};
    let_through_address = address;
    return {[](std::string_view uri) { return uri == let_through_address; },
            [](std::string_view event, std::string_view uri) {
                host::write_diagnostic("test hook: main-frame load " + std::string(event) + ": " +
                                       std::string(uri.empty() ? "an empty page" : uri));
            }};
}

}  // namespace ossel::platform
