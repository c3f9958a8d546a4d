#include <gtest/gtest.h>

#include <array>

#include "lib/assets.hpp"
#include "lib/invoke_rules.hpp"
#include "test_runner/runner_options.hpp"

using namespace ossel::host;

TEST(Assets, PathsTypesAndLookup) {
    EXPECT_EQ(asset_path_of(""), "/index.html");
    EXPECT_EQ(asset_path_of("/"), "/index.html");
    EXPECT_EQ(asset_path_of("/index.html?mode=test"), "/index.html");
    EXPECT_EQ(asset_path_of("/assets/index-AB12.js#x"), "/assets/index-AB12.js");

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
    const std::array<EmbeddedAsset, 2> table{{{"/index.html", bytes}, {"/favicon.ico", {bytes, 1}}}};
    ASSERT_NE(find_asset(table, "/favicon.ico"), nullptr);
    EXPECT_EQ(find_asset(table, "/favicon.ico")->bytes.size(), 1u);
    EXPECT_EQ(find_asset(table, "/Favicon.ico"), nullptr);
    EXPECT_EQ(find_asset(table, "favicon.ico"), nullptr);
}

TEST(Assets, FolderPathsNeverLeaveTheFolder) {
    EXPECT_EQ(safe_relative_path("/index.html"), "index.html");
    EXPECT_EQ(safe_relative_path("/assets/chunk-A.js"), "assets/chunk-A.js");
    for (const char* bad : {"", "/", "index.html", "/../etc/passwd", "/assets/../../x", "/./a", "/a//b", "/a/", "/a\\b"})
        EXPECT_FALSE(safe_relative_path(bad)) << bad;
    EXPECT_FALSE(safe_relative_path(std::string_view("/a\0b", 4)));
}

TEST(InvokeRules, OnlyOurPageWithTheKeyAsAPost) {
    const auto key = InvokeKey::from_bytes({0x00, 0x01, 0xab, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10});
    EXPECT_EQ(key.hex(), "0001abff000000000000000000000010");
    const std::string page = "osselpaint://localhost/index.html";
    const InvokeRequest ok{.origin = std::nullopt,
                           .referer = page,
                           .view_uri = page,
                           .path = "/__invoke/update_platform",
                           .method = "POST",
                           .key = key.hex()};
    auto v = judge_invoke(ok, key);
    ASSERT_TRUE(v.admitted);
    EXPECT_EQ(v.command, "update_platform");

    struct Case {
        const char* why;
        InvokeRequest request;
        int status;
        const char* error;
    };
    auto change = [&](auto fn) {
        InvokeRequest r = ok;
        fn(r);
        return r;
    };
    const Case refused[] = {
        {"other origin header", change([](auto& r) { r.origin = "http://evil.localhost"; }), 403, "Untrusted command origin"},
        {"origin with a slash", change([](auto& r) { r.origin = "osselpaint://localhost/"; }), 403, "Untrusted command origin"},
        {"no origin, no referer", change([](auto& r) { r.referer.reset(); }), 403, "Untrusted command origin"},
        {"foreign referer", change([](auto& r) { r.referer = "http://evil.localhost/x"; }), 403, "Untrusted command origin"},
        {"look-alike host", change([](auto& r) { r.referer = "osselpaint://localhost.evil/x"; }), 403, "Untrusted command origin"},
        {"view shows another page", change([](auto& r) { r.view_uri = "http://evil.localhost/"; }), 403,
         "Untrusted command origin"},
        {"unknown view", change([](auto& r) { r.view_uri.reset(); }), 403, "Untrusted command origin"},
        {"no key", change([](auto& r) { r.key.reset(); }), 403, "Invalid invoke key"},
        {"wrong key", change([](auto& r) { r.key = std::string(32, '0'); }), 403, "Invalid invoke key"},
        {"key prefix", change([&](auto& r) { r.key = key.hex().substr(0, 31); }), 403, "Invalid invoke key"},
        {"upper-case key", change([](auto& r) { r.key = "0001ABFF000000000000000000000010"; }), 403, "Invalid invoke key"},
        {"GET", change([](auto& r) { r.method = "GET"; }), 405, "POST required"},
        {"lower-case post", change([](auto& r) { r.method = "post"; }), 405, "POST required"},
    };
    for (const auto& c : refused) {
        const auto verdict = judge_invoke(c.request, key);
        EXPECT_FALSE(verdict.admitted) << c.why;
        EXPECT_EQ(verdict.status, c.status) << c.why;
        EXPECT_EQ(verdict.error, c.error) << c.why;
    }
    EXPECT_TRUE(judge_invoke(change([](auto& r) { r.origin = "osselpaint://localhost"; r.referer.reset(); }), key).admitted);
    EXPECT_EQ(judge_invoke(change([](auto& r) { r.path = "/__invoke/automation_info?x=1"; }), key).command, "automation_info");
}

TEST(InvokeRules, OriginOfUrls) {
    EXPECT_EQ(origin_of("osselpaint://localhost/index.html?x"), "osselpaint://localhost");
    EXPECT_EQ(origin_of("http://127.0.0.1:47816"), "http://127.0.0.1:47816");
    EXPECT_EQ(origin_of("osselpaint://localhost#frag"), "osselpaint://localhost");
    for (const char* bad : {"", "localhost/x", "://x", "osselpaint:///x", "a b://x/", "http://u@host/"})
        EXPECT_FALSE(origin_of(bad)) << bad;
}

TEST(InvokeRules, ClipboardOnlyForOurOwnPage) {
    const std::string_view own = "osselpaint://localhost";
    for (const char* uri : {"osselpaint://localhost/index.html", "osselpaint://localhost/index.html?x#y"})
        EXPECT_TRUE(grants_clipboard(uri, own)) << uri;
    for (const char* uri : {"", "about:blank", "osselpaint://localhost.evil/x", "http://osselpaint.localhost/",
                            "osselpaint://localhost:80/", "https://example.com/osselpaint://localhost/"})
        EXPECT_FALSE(grants_clipboard(uri, own)) << uri;
}

TEST(InvokeRules, KeysAreRandom) {
    const auto a = InvokeKey::generate();
    const auto b = InvokeKey::generate();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->hex().size(), 32u);
    EXPECT_NE(a->hex(), b->hex());
}

TEST(RunnerOptions, CommandLine) {
    using namespace ossel::runner;
    std::string error;
    auto o = parse_runner_options({"--filter", "undo", "--module", "engine/", "--timeout", "30"}, error);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->mode, Mode::Tests);
    EXPECT_EQ(o->name_filter, "undo");
    EXPECT_EQ(o->module_filter, "engine/");
    EXPECT_EQ(parse_runner_options({"--skip-module", "large-bodies"}, error)->module_skip, "large-bodies");
    EXPECT_EQ(o->timeout_seconds, 30u);
    EXPECT_EQ(parse_runner_options({"--bench"}, error)->mode, Mode::Bench);
    EXPECT_EQ(parse_runner_options({"--probe-origin", "http://x/"}, error)->probe_origin, "http://x/");
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--filter"}, {"--timeout", "0"},
                                                {"--timeout", "5s"}, {"--what"}}) {
        EXPECT_FALSE(parse_runner_options(bad, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(RunnerOptions, ARunWithoutTestsFails) {
    using ossel::runner::tests_exit_code;
    EXPECT_EQ(tests_exit_code(0, 0), 1) << "no test ran";
    EXPECT_EQ(tests_exit_code(3, 0), 0);
    EXPECT_EQ(tests_exit_code(3, 1), 1);
    EXPECT_EQ(tests_exit_code(0, 2), 1);
}
