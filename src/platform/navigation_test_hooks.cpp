#include "platform/navigation_test_hooks.hpp"

namespace ossel::platform {

namespace {
// Written before GTK starts, read on the main loop only.
NavigationTestHooks installed;
}  // namespace

void install_navigation_test_hooks(NavigationTestHooks hooks) { installed = hooks; }

const NavigationTestHooks& navigation_test_hooks() { return installed; }

}  // namespace ossel::platform
