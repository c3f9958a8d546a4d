#include "lib/invoke_rules.hpp"

#include <sys/random.h>

#include <cerrno>

#include "lib/app_config.hpp"

namespace ossel::host {

std::optional<InvokeKey> InvokeKey::generate() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    return from_bytes(bytes);
}

InvokeKey InvokeKey::from_bytes(const std::array<std::uint8_t, 16>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    InvokeKey key;
    key.hex_.reserve(32);
    for (auto b : bytes) {
        key.hex_.push_back(digits[b >> 4]);
        key.hex_.push_back(digits[b & 15]);
    }
    return key;
}

bool InvokeKey::matches(std::string_view presented) const {
    if (presented.size() != hex_.size()) return false;
    unsigned diff = 0;
    for (std::size_t i = 0; i < hex_.size(); ++i)
        diff |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(hex_[i]);
    return diff == 0;
}

bool is_invoke_path(std::string_view path) { return path.starts_with(kInvokePathPrefix); }

std::optional<std::string> origin_of(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (char c : url.substr(0, colon)) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return std::nullopt;
    }
    const auto host_start = colon + 3;
    const auto host_end = url.find_first_of("/?#", host_start);
    const auto authority = url.substr(host_start, host_end == std::string_view::npos ? url.size() - host_start
                                                                                      : host_end - host_start);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    return std::string(url.substr(0, host_start)) + std::string(authority);
}

bool grants_clipboard(std::string_view view_uri, std::string_view page_origin) {
    const auto origin = origin_of(view_uri);
    return origin && *origin == page_origin;
}

InvokeVerdict judge_invoke(const InvokeRequest& request, const InvokeKey& expected) {
    auto refuse = [](int status, std::string error) {
        InvokeVerdict v;
        v.status = status;
        v.error = std::move(error);
        return v;
    };
    const auto sender = request.origin ? std::optional<std::string>(*request.origin)
                                       : (request.referer ? origin_of(*request.referer) : std::nullopt);
    const auto shown = request.view_uri ? origin_of(*request.view_uri) : std::nullopt;
    if (!sender || *sender != kPageOrigin || !shown || *shown != kPageOrigin)
        return refuse(403, "Untrusted command origin");
    if (!request.key || !expected.matches(*request.key)) return refuse(403, "Invalid invoke key");
    if (request.method != "POST") return refuse(405, "POST required");
    std::string_view name(request.path);
    name.remove_prefix(std::min(name.size(), kInvokePathPrefix.size()));
    if (const auto q = name.find_first_of("?#"); q != std::string_view::npos) name = name.substr(0, q);
    InvokeVerdict v;
    v.admitted = true;
    v.command = std::string(name);
    return v;
}

}  // namespace ossel::host
