/*
 * Rules of the window as plain strings: its title, the launch time and activation token a second
 * copy forwards, whether an address is one of the program's pages, and whether a navigation may go
 * ahead.
 */
#include "lib/window_rules.hpp"

namespace ossel::host {

std::string window_title_for(std::string_view page_title, std::string_view configured) {
    // Only spaces, tabs and line breaks count as blank, and an empty title counts too.
    if (page_title.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::string(configured);
    return std::string(page_title);
}

std::optional<std::uint32_t> startup_time_of(std::string_view startup_id) {
    // The last "_TIME" counts. At most ten digits keep the 64-bit sum from overflowing before the
    // 32-bit check: "x_TIME1234" gives 1234, while "x_TIME" or "x_TIME12a" give nothing.
    const auto at = startup_id.rfind("_TIME");
    if (at == std::string_view::npos) return std::nullopt;
    const auto digits = startup_id.substr(at + 5);
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // X timestamps are 32 bits; 0 means "now" to X and would say nothing.
    if (value == 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::string activation_token_of(std::optional<std::string_view> xdg_activation_token,
                                std::optional<std::string_view> desktop_startup_id) {
    if (xdg_activation_token && !xdg_activation_token->empty()) return std::string(*xdg_activation_token);
    if (desktop_startup_id && !desktop_startup_id->empty()) return std::string(*desktop_startup_id);
    return {};
}

bool page_keeps_window_open(std::optional<std::string_view> answer) { return answer && *answer == "asking"; }

bool is_program_page(std::string_view uri, std::span<const std::string> pages) {
    for (const auto& page : pages) {
        if (!uri.starts_with(page)) continue;
        const auto rest = uri.substr(page.size());
        // A bare prefix is not enough: with page ".../index.html", ".../index.html.bak" fails,
        // while ".../index.html?x" and ".../index.html#y" pass.
        if (rest.empty() || rest.front() == '?' || rest.front() == '#') return true;
    }
    return false;
}

bool window_navigation_allowed(std::string_view uri, std::string_view showing, std::string_view own_load, bool form,
                               std::span<const std::string> pages) {
    if (form || !is_program_page(uri, pages)) return false;
    // An empty own_load means no load is pending, so it grants nothing.
    if (!own_load.empty() && uri == own_load) return true;
    const auto hash = uri.find('#');
    // Otherwise only a fragment move within the shown document passes, with both addresses
    // compared up to their first '#'.
    if (hash == std::string_view::npos) return false;
    const auto document = uri.substr(0, hash);
    return showing.substr(0, showing.find('#')) == document;
}

}  // namespace ossel::host
