#pragma once
// The ossel-core scheme: hands each request to the endpoint's rules, answers inside the call.
#include "platform/shell.hpp"

namespace ossel::platform {

SchemeHandler core_scheme_handler();

}  // namespace ossel::platform
