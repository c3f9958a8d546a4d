/*
 * Maps request paths to embedded page assets and their content types, and checks paths meant for
 * serving from a folder. asset_path_of turns a request path into an absolute asset path.
 * find_asset looks that path up by exact match, and content_type_for types it by its last
 * extension. safe_relative_path is a separate check for the folder case.
 */
#include "lib/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace ossel::host {

// The query or fragment is cut first, so "/?x=1" becomes "/" and then "/index.html". A path
// without a leading slash gets one, so "app.js" gives "/app.js".
std::string asset_path_of(std::string_view uri_path) {
    const auto cut = uri_path.find_first_of("?#");
    if (cut != std::string_view::npos) uri_path = uri_path.substr(0, cut);
    if (uri_path.empty() || uri_path == "/") return "/index.html";
    if (uri_path.front() != '/') return "/" + std::string(uri_path);
    return std::string(uri_path);
}

// A linear scan with an exact, case-sensitive comparison: the first matching entry wins, and
// nullptr means not found.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
    const auto it = std::find_if(assets.begin(), assets.end(),
                                 [&](const EmbeddedAsset& a) { return a.path == path; });
    return it == assets.end() ? nullptr : &*it;
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".svg", "image/svg+xml"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain; charset=utf-8"},
    {".woff2", "font/woff2"},
}};

}  // namespace

// Only the last dot of the last component counts. "/a.b/c" has no extension and falls to
// octet-stream, while "x.tar.JS" matches ".js". The extension keeps its dot, as the table's keys
// do.
std::string_view content_type_for(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const auto ext = name.substr(dot);
        for (const auto& [e, type] : kTypes)
            if (iequals(e, ext)) return type;
    }
    return "application/octet-stream";
}

// Example: "/css/app.css" gives "css/app.css", while "/", "/a//b", "/a/" and "/a/../b" all give
// nullopt.
std::optional<std::string> safe_relative_path(std::string_view asset_path) {
    if (asset_path.empty() || asset_path.front() != '/') return std::nullopt;
    const auto rest = asset_path.substr(1);
    if (rest.empty() || rest.find('\0') != std::string_view::npos ||
        rest.find('\\') != std::string_view::npos)
        return std::nullopt;
    std::size_t start = 0;
    // The loop runs while start is at most the size, so a trailing slash yields a final empty
    // segment and is refused.
    while (start <= rest.size()) {
        auto end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        const auto segment = rest.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        start = end + 1;
    }
    return std::string(rest);
}

}  // namespace ossel::host
