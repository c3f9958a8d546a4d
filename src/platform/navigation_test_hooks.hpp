#pragma once
// Points where a test may reach the window's second line of defence: the stop of a main-frame load
// that the navigation policy let through. The program installs nothing here; only the test build
// of the executable (osselpaint-test-hooks) installs hooks.
#include <string_view>

namespace ossel::platform {

struct NavigationTestHooks {
    // An address the navigation policy lets through although it is not the page's own.
    bool (*let_through)(std::string_view uri) = nullptr;
    // Each main-frame load event ("started", "committed", "finished") with the address on show.
    void (*load_event)(std::string_view event, std::string_view uri) = nullptr;
};

// Installed once, before the window is built.
void install_navigation_test_hooks(NavigationTestHooks hooks);
const NavigationTestHooks& navigation_test_hooks();

// The test build's hooks, inert unless OSSELPAINT_TEST_LET_THROUGH names an address: the policy
// lets that one through, and every main-frame load event is written to standard error. Defined in
// navigation_test_hooks_from_environment.cpp, which only the test build links.
NavigationTestHooks navigation_test_hooks_from_environment();

}  // namespace ossel::platform
