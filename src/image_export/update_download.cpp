/*
 * Checks release version strings and builds the update feed and installer addresses from a site
 * name. open_update_download checks the version first, then the opener, and only then builds the
 * address, so an invalid version is reported even when no opener is given.
 */
#include "image_export/update_download.hpp"

namespace ossel::image_export {

bool is_release_version(std::string_view version) {
    int parts = 0;
    std::size_t i = 0;
    for (;;) {
        const std::size_t end = std::min(version.find('.', i), version.size());
        const std::string_view part = version.substr(i, end - i);
        if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
        for (const char c : part)
            if (c < '0' || c > '9') return false;
        ++parts;
        if (end == version.size()) break;
        i = end + 1;
    }
    return parts == 3;
}

std::string installer_address(std::string_view site, std::string_view version) {
    return "https://" + std::string(site) + "/" + std::string(kUpdateApp) + "/" + std::string(kUpdateApp) + "_" +
           std::string(version) + "_" + std::string(kInstallerArch) + ".deb";
}

std::string feed_address(std::string_view site) { return "https://" + std::string(site) + "/api/updates/"; }

std::optional<std::string> open_update_download(std::string_view version, std::string_view site, const OpenUri& open) {
    if (!is_release_version(version)) return std::string(kInvalidReleaseVersion);
    if (!open) return std::string("No handler for web addresses is available");
    return open(installer_address(site, version));
}

}  // namespace ossel::image_export
