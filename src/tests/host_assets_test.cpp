/*
 * Tests small host helpers that take no page: serving embedded assets (path normalising, content
 * types, exact lookup), mapping a request path into a folder, URL origin extraction and the
 * clipboard grant that compares origins. It also tests the test runner's command-line parsing and
 * exit code.
 */
#include <gtest/gtest.h>

#include <array>

#include "lib/assets.hpp"
#include "lib/invoke_rules.hpp"
#include "test_runner/runner_options.hpp"

using namespace ossel::host;

TEST(Assets, PathsTypesAndLookup) {
    // The empty path and the root both map to the index page; a query or fragment is stripped
    // before lookup.
    EXPECT_EQ(asset_path_of(""), "/index.html");
    EXPECT_EQ(asset_path_of("/"), "/index.html");
    EXPECT_EQ(asset_path_of("/index.html?mode=test"), "/index.html");
    EXPECT_EQ(asset_path_of("/assets/index-AB12.js#x"), "/assets/index-AB12.js");

    // The type comes from the last segment's extension, compared without case (".MJS").
    // "/dir.js/file" has none, since the dot sits in a folder name.
    const std::pair<const char*, const char*> types[] = {
        {"/assets/index-X.js", "text/javascript; charset=utf-8"},
        {"/a.MJS", "text/javascript; charset=utf-8"},
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-X.css", "text/css; charset=utf-8"},
        {"/favicon.ico", "image/x-icon"},
        {"/icons/ossel-paint.png", "image/png"},
        {"/data.json", "application/json"},
        {"/noext", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : types) EXPECT_EQ(content_type_for(path), type) << path;

    const std::uint8_t bytes[] = {1, 2, 3};
    // The second asset's span covers only the first of the three bytes, which the size check below
    // confirms.
    const std::array<EmbeddedAsset, 2> table{{{"/index.html", bytes}, {"/favicon.ico", {bytes, 1}}}};
    ASSERT_NE(find_asset(table, "/favicon.ico"), nullptr);
    EXPECT_EQ(find_asset(table, "/favicon.ico")->bytes.size(), 1u);
    // Lookup matches the whole path exactly: a different case or a missing leading slash finds
    // nothing.
    EXPECT_EQ(find_asset(table, "/Favicon.ico"), nullptr);
    EXPECT_EQ(find_asset(table, "favicon.ico"), nullptr);
}

TEST(Assets, FolderPathsNeverLeaveTheFolder) {
    EXPECT_EQ(safe_relative_path("/index.html"), "index.html");
    EXPECT_EQ(safe_relative_path("/assets/chunk-A.js"), "assets/chunk-A.js");
    // Refused: empty, bare root, no leading slash, dot segments, empty segments, a trailing slash
    // and backslashes; any of them could name something other than a plain file below the folder.
    for (const char* bad : {"", "/", "index.html", "/../etc/passwd", "/assets/../../x", "/./a", "/a//b", "/a/", "/a\\b"})
        EXPECT_FALSE(safe_relative_path(bad)) << bad;
    // The string_view carries its length, 4, so the embedded NUL is part of the path and must
    // cause a refusal.
    EXPECT_FALSE(safe_relative_path(std::string_view("/a\0b", 4)));
}

TEST(InvokeRules, OriginOfUrls) {
    // An origin is scheme, "://" and host with any port; path, query and fragment are dropped.
    EXPECT_EQ(origin_of("osselpaint://localhost/index.html?x"), "osselpaint://localhost");
    EXPECT_EQ(origin_of("http://127.0.0.1:47816"), "http://127.0.0.1:47816");
    EXPECT_EQ(origin_of("osselpaint://localhost#frag"), "osselpaint://localhost");
    // Refused: no scheme, an empty host, a space in the scheme and user info before the host.
    for (const char* bad : {"", "localhost/x", "://x", "osselpaint:///x", "a b://x/", "http://u@host/"})
        EXPECT_FALSE(origin_of(bad)) << bad;
}

TEST(InvokeRules, ClipboardOnlyForOurOwnPage) {
    const std::string_view own = "osselpaint://localhost";
    // Granted only when the URI's origin equals the program's own exactly.
    for (const char* uri : {"osselpaint://localhost/index.html", "osselpaint://localhost/index.html?x#y"})
        EXPECT_TRUE(grants_clipboard(uri, own)) << uri;
    // Refused: a host with a suffix, a different scheme with the name in the host, an explicit
    // port and the own origin placed inside another URL's path.
    for (const char* uri : {"", "about:blank", "osselpaint://localhost.evil/x", "http://osselpaint.localhost/",
                            "osselpaint://localhost:80/", "https://example.com/osselpaint://localhost/"})
        EXPECT_FALSE(grants_clipboard(uri, own)) << uri;
}

TEST(RunnerOptions, CommandLine) {
    using namespace ossel::runner;
    std::string error;
    // Each flag takes the next item as its value; the timeout is parsed as whole seconds.
    auto o = parse_runner_options({"--filter", "undo", "--module", "engine/", "--timeout", "30"}, error);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->mode, Mode::Tests);
    EXPECT_EQ(o->name_filter, "undo");
    EXPECT_EQ(o->module_filter, "engine/");
    EXPECT_EQ(parse_runner_options({"--skip-module", "large-bodies"}, error)->module_skip, "large-bodies");
    EXPECT_EQ(o->timeout_seconds, 30u);
    EXPECT_EQ(parse_runner_options({"--bench"}, error)->mode, Mode::Bench);
    EXPECT_EQ(parse_runner_options({"--probe-origin", "http://x/"}, error)->probe_origin, "http://x/");
    // A flag without its value, a zero or non-numeric timeout and an unknown flag each fail and
    // leave an error text behind.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--filter"}, {"--timeout", "0"},
                                                {"--timeout", "5s"}, {"--what"}}) {
        EXPECT_FALSE(parse_runner_options(bad, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(RunnerOptions, ARunWithoutTestsFails) {
    using ossel::runner::tests_exit_code;
    // Across these four cases the code is 0 only when the first count is positive and the second
    // is zero.
    EXPECT_EQ(tests_exit_code(0, 0), 1) << "no test ran";
    EXPECT_EQ(tests_exit_code(3, 0), 0);
    EXPECT_EQ(tests_exit_code(3, 1), 1);
    EXPECT_EQ(tests_exit_code(0, 2), 1);
}
