#pragma once
// Who may use the native core's fast channel inside the web process, and
// where the host finds the extension that provides it. Free of any GTK or
// WebKit type.

#include <string>
#include <string_view>

namespace ossel::web_extension {

// The page global through which the extension hands the channel to the page.
inline constexpr std::string_view kChannelGlobal = "__osselpaintCore";
// The page global that gives fresh large byte arrays on huge pages, for the same page only.
inline constexpr std::string_view kBytesGlobal = "__osselpaintBytes";
// The extension's file name inside its directory.
inline constexpr std::string_view kExtensionFile = "libosselpaint-core-channel.so";

// The origin (scheme, "://", host and port) of an absolute URI, or empty
// when it has none.
std::string_view uri_origin(std::string_view uri);

// The same trust rule as the ossel-core endpoint: only a main frame whose
// document comes from one of the trusted page origins.
bool channel_allowed(bool main_frame, std::string_view frame_uri);

// The folder holding the extension: "web-extensions" beside the running
// executable, else the build tree's, else empty (the page then uses the
// endpoint alone).
std::string extension_directory(std::string_view executable_dir, std::string_view build_dir);

// The folder of the running executable (from /proc/self/exe), or empty.
std::string running_executable_directory();

}  // namespace ossel::web_extension
