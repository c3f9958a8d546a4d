#pragma once
// The ossel-core scheme: hands each request to the endpoint's rules, answers inside the call.
#include "platform/shell.hpp"

namespace ossel::platform {

// Which POST bodies the handler reads. The web view's body reader ends the whole program on a body
// that holds Blob parts (a script posting a Blob, a File or a form), and nothing can tell such a
// body from its head; so the program reads none and answers every admitted POST with kNoBodiesRead,
// while our page calls the core through the web extension. The page test runner reads them: its
// endpoint is the reference the extension's answers are checked against, and only test code posts.
enum class CoreBodies { NotRead, Read };
inline constexpr std::string_view kNoBodiesRead = "the native core takes the page's calls through the web extension only";

SchemeHandler core_scheme_handler(CoreBodies bodies);

}  // namespace ossel::platform
