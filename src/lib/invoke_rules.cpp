/*
 * Decides from a web view's address whether it shows the program's own page. origin_of cuts an
 * absolute URL down to scheme and authority, and both permission checks compare that text byte for
 * byte with the page's origin.
 */
#include "lib/invoke_rules.hpp"

namespace ossel::host {

std::optional<std::string> origin_of(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (char c : url.substr(0, colon)) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return std::nullopt;
    }
    // The authority runs from after "://" to the first '/', '?' or '#', or to the end. One holding
    // '@' yields no origin, and the scheme's letter case is kept as given.
    const auto host_start = colon + 3;
    const auto host_end = url.find_first_of("/?#", host_start);
    const auto authority = url.substr(host_start, host_end == std::string_view::npos ? url.size() - host_start
                                                                                      : host_end - host_start);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    return std::string(url.substr(0, host_start)) + std::string(authority);
}

bool shows_our_page(std::string_view view_uri, std::string_view page_origin) {
    const auto origin = origin_of(view_uri);
    return origin && *origin == page_origin;
}

bool grants_clipboard(std::string_view view_uri, std::string_view page_origin) {
    return shows_our_page(view_uri, page_origin);
}

}  // namespace ossel::host
