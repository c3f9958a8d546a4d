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

// The largest body worth reading: the core's own packet limit. A longer body is refused after
// this many bytes and one more, whatever its size.
inline constexpr std::size_t kCoreBodyLimit = 536'870'912;

// The request judged on its head alone (origin, route, method): the response, or nullopt for
// a POST whose body goes to the core.
// origin: the Origin header's value, nullopt when the header is missing.
// path: the request URI's path, possibly with a query string.
std::optional<CoreResponse> judge_core_head(std::optional<std::string_view> origin, std::string_view path,
                                            std::string_view method);

// How the body of an admitted POST was read.
enum class CoreBody { Whole, OverLimit, ReadFailed };

// The answer to an admitted POST: the core's reply for a whole body; the core's own size
// sentence for a body over the limit; for a read that failed, its error (never a shorter body).
CoreResponse answer_core_call(std::optional<std::string_view> origin, CoreBody state,
                              std::span<const std::uint8_t> body, std::string_view read_error = {});

// Both steps at once, for a body that is already whole.
CoreResponse handle_core_request(std::optional<std::string_view> origin, std::string_view path,
                                 std::string_view method, std::span<const std::uint8_t> body);

}  // namespace ossel::host
