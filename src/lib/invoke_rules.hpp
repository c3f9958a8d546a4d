#pragma once
// The command bridge's admission rule: commands come only from our own page, as the view shows it.
#include <optional>
#include <string>
#include <string_view>

namespace ossel::host {

// "scheme://host[:port]" of an absolute URL; nullopt when it has none.
std::optional<std::string> origin_of(std::string_view url);

// Whether a web view showing view_uri shows our own page (page_origin): the only page whose
// commands the host takes.
bool shows_our_page(std::string_view view_uri, std::string_view page_origin);

// Whether a web view showing view_uri may read the system clipboard: only our own page may.
bool grants_clipboard(std::string_view view_uri, std::string_view page_origin);

}  // namespace ossel::host
