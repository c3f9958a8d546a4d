#pragma once
// The ossel-core scheme's request rules, free of any web-view type.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ossel::host {

// The page origins the shell serves the embedded page under; nothing else may call the core.
inline constexpr std::array<std::string_view, 3> kTrustedPageOrigins = {
    "osselpaint://localhost",
    "http://osselpaint.localhost",
    "https://osselpaint.localhost",
};

struct CoreResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in sending order
    std::vector<std::uint8_t> body;
};

// Byte-for-byte one of the trusted origins: no prefix, case or slash variant.
constexpr bool is_trusted_page_origin(std::string_view origin) {
    for (auto trusted : kTrustedPageOrigins)
        if (origin == trusted) return true;
    return false;
}

// origin: the Origin header's value, nullopt when the header is missing.
// path: the request URI's path, possibly with a query string.
CoreResponse handle_core_request(std::optional<std::string_view> origin, std::string_view path,
                                 std::string_view method, std::span<const std::uint8_t> body);

}  // namespace ossel::host
