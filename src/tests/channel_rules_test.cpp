// The fast channel's trust rule is the endpoint's: our own origins, main frame only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "web_extension/channel_rules.hpp"

namespace ossel::web_extension {
namespace {

TEST(ChannelRules, OnlyOurMainFrameOnOurOrigins) {
    struct Case {
        bool main_frame;
        const char* uri;
        bool allowed;
    };
    const Case cases[] = {
        {true, "osselpaint://localhost/index.html", true},
        {true, "osselpaint://localhost/index.html?module=x#y", true},
        {true, "http://osselpaint.localhost/index.html", true},
        {true, "https://osselpaint.localhost/", true},
        {true, "osselpaint://localhost", true},
        {false, "osselpaint://localhost/index.html", false},  // a sub-frame of our own origin
        {true, "http://elsewhere.localhost/", false},
        {true, "osselpaint://localhost.evil/index.html", false},
        {true, "osselpaint://localhost:8080/index.html", false},
        {true, "osselpaint://user@localhost/index.html", false},
        {true, "OSSELPAINT://localhost/index.html", false},
        {true, "about:blank", false},
        {true, "file:///index.html", false},
        {true, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(channel_allowed(c.main_frame, c.uri), c.allowed) << c.uri << (c.main_frame ? "" : " (sub-frame)");
    }
}

TEST(ChannelRules, ExtensionFolderBesideTheExecutableFirst) {
    const auto root = std::filesystem::temp_directory_path() / ("channel-rules-" + std::to_string(::getpid()));
    const auto beside = root / "bin";
    const auto build = root / "build";
    for (const auto& dir : {beside, build}) std::filesystem::create_directories(dir / "web-extensions");
    EXPECT_EQ(extension_directory(beside.string(), build.string()), "");  // no extension file anywhere
    std::ofstream(build / "web-extensions" / std::string(kExtensionFile)) << "x";
    EXPECT_EQ(extension_directory(beside.string(), build.string()), (build / "web-extensions").string());
    std::ofstream(beside / "web-extensions" / std::string(kExtensionFile)) << "x";
    EXPECT_EQ(extension_directory(beside.string(), build.string()), (beside / "web-extensions").string());
    EXPECT_EQ(extension_directory("", ""), "");
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace ossel::web_extension
