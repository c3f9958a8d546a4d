#pragma once
// The update commands' rules: this build's platform key, the feed address and the installer
// address of a version.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ossel::image_export {

inline constexpr std::string_view kInvalidReleaseVersion = "Invalid release version";
inline constexpr std::string_view kUpdateApp = "OsselPaint";
inline constexpr std::string_view kInstallerArch = "x64";

#ifndef OSSEL_UPDATE_SITE
#define OSSEL_UPDATE_SITE "updates.osselpaint.invalid"
#endif
inline constexpr std::string_view kUpdateSite = OSSEL_UPDATE_SITE;

// Three dot-separated parts of ASCII digits, none empty, none with a leading zero.
bool is_release_version(std::string_view version);

// "https://" + site + "/OsselPaint/OsselPaint_" + version + "_x64.deb"
std::string installer_address(std::string_view site, std::string_view version);

// "https://" + site + "/api/updates/": the one address the host fetches the feed from.
std::string feed_address(std::string_view site);

// What a feed request brought back: the status and the body, or why nothing came.
struct FeedAnswer {
    int status = 0;
    std::string body;
    std::optional<std::string> error;
};
using FetchFeed = std::function<FeedAnswer(const std::string& url)>;

// Opens an https address with the desktop's default handler; the system's text on failure.
using OpenUri = std::function<std::optional<std::string>(const std::string& uri)>;

// The error text, or nullopt once the address has been handed to the handler.
std::optional<std::string> open_update_download(std::string_view version, std::string_view site, const OpenUri& open);

}  // namespace ossel::image_export
