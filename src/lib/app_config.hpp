#pragma once
// The fixed application configuration: identity, the one window, the page's schemes.
#include <string_view>

namespace ossel::host {

inline constexpr std::string_view kProductName = "Ossel Paint";
inline constexpr std::string_view kVersion = "1.0.2";
struct SemanticVersion {
    int major;
    int minor;
    int patch;
};
inline constexpr SemanticVersion kSemanticVersion{1, 0, 2};
inline constexpr std::string_view kIdentifier = "com.tovrane.osselpaint";
inline constexpr std::string_view kExecutableName = "osselpaint";

// The page is served from memory under its own scheme; the core under another.
inline constexpr std::string_view kAppScheme = "osselpaint";
inline constexpr std::string_view kCoreScheme = "ossel-core";
inline constexpr std::string_view kPageOrigin = "osselpaint://localhost";

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    std::string_view page;  // asset path below the page origin
    int width;
    int height;
    int min_width;
    int min_height;
    bool centered;
    bool resizable;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .title = kProductName,
    .page = "index.html",
    .width = 1400,
    .height = 900,
    .min_width = 800,
    .min_height = 600,
    .centered = false,
    .resizable = true,
};

// The asset whose pixels become the default window icon.
inline constexpr std::string_view kWindowIconAsset = "/icons/ossel-paint.png";

}  // namespace ossel::host
