#pragma once
// Page assets: the embedded table, lookup by request path, and content types.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ossel::host {

struct EmbeddedAsset {
    std::string_view path;  // absolute, e.g. "/index.html"
    std::span<const std::uint8_t> bytes;
};

// Defined by the source that the page build generates.
std::span<const EmbeddedAsset> embedded_assets();

// The request path without query or fragment; "" and "/" mean "/index.html".
std::string asset_path_of(std::string_view uri_path);

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// Content type by file extension (case-insensitive); ".js" is text/javascript, or WebKit
// refuses it as a module.
std::string_view content_type_for(std::string_view path);

// For serving a folder: the path relative to it, or nullopt when the path could leave it
// (a ".." or "." segment, a backslash, a NUL, an empty segment).
std::optional<std::string> safe_relative_path(std::string_view asset_path);

}  // namespace ossel::host
