/*
 * Drives handle_core_request, judge_core_head and answer_core_call with an origin, a path, a
 * method and a body, then checks the status, the body text and the response headers. A refused
 * origin gets 403 with only the base headers. A trusted origin gets the cross-origin headers on
 * every answer, errors included. packet builds a request body as a four-byte little-endian header
 * length followed by the JSON header, and kPaperSize is one such paper_size call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "native_core/endpoint.hpp"

using namespace ossel::host;

namespace {

std::string text(const std::vector<std::uint8_t>& body) { return {body.begin(), body.end()}; }

std::vector<std::pair<std::string, std::string>> base_headers() {
    return {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-store"}};
}

std::vector<std::pair<std::string, std::string>> trusted_headers(const std::string& origin) {
    auto h = base_headers();
    h.emplace_back("Access-Control-Allow-Origin", origin);
    h.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
    h.emplace_back("Access-Control-Allow-Headers", "content-type");
    return h;
}

std::vector<std::uint8_t> packet(const std::string& header) {
    std::vector<std::uint8_t> p(4 + header.size());
    const auto n = static_cast<std::uint32_t>(header.size());
    // The length goes lowest byte first: the 42-byte paper_size header gives 2A 00 00 00 before
    // its text.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(n >> (8 * i));
    std::memcpy(p.data() + 4, header.data(), header.size());
    return p;
}

const std::vector<std::uint8_t> kPaperSize = packet(R"({"op":"paper_size","args":[],"lengths":[]})");

}  // namespace

// Origins must match exactly. A trailing slash, a port, an upper-case scheme, a longer host or a
// trailing control byte is refused. The last entry is 23 bytes long, so its embedded NUL is part
// of the compared text.
TEST(CoreEndpoint, OnlyTheThreePageOriginsAreTrusted) {
    const std::optional<std::string_view> refused[] = {
        std::nullopt,
        "",
        "null",
        "osselpaint://localhost/",
        "osselpaint://localhost:80",
        "OSSELPAINT://localhost",
        "http://osselpaint.localhost.evil.example",
        "https://osselpaint.localhost/",
        "http://localhost",
        "osselpaint://localhost\x01",
        std::string_view("osselpaint://localhost\0", 23),
    };
    for (const auto& origin : refused) {
        // Every method, OPTIONS included, is refused on an untrusted origin before any route or
        // method check.
        for (const char* method : {"POST", "OPTIONS", "GET"}) {
            const auto r = handle_core_request(origin, "/call", method, kPaperSize);
            EXPECT_EQ(r.status, 403) << (origin ? std::string(*origin) : "(missing)") << ' ' << method;
            EXPECT_EQ(text(r.body), "Untrusted core origin");
            EXPECT_EQ(r.headers, base_headers());
        }
    }
    for (auto origin : kTrustedPageOrigins) {
        const auto r = handle_core_request(origin, "/call", "POST", kPaperSize);
        EXPECT_EQ(r.status, 200) << origin;
        EXPECT_EQ(r.headers, trusted_headers(std::string(origin)));
        // The body is the core's eight-byte reply to paper_size.
        EXPECT_EQ(r.body, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0x70, 0x40}));
    }
}

TEST(CoreEndpoint, RoutesAndMethods) {
    const std::string origin = "osselpaint://localhost";
    struct Case {
        const char* path;
        const char* method;
        int status;
        const char* body;
    };
    // A query is ignored, but the path must otherwise be exactly "/call", with the same case and
    // no trailing slash. Method names are case-sensitive. OPTIONS on /call is an empty 204
    // preflight.
    const Case cases[] = {
        {"/call", "OPTIONS", 204, ""},
        {"/other", "OPTIONS", 404, "Unknown core route"},
        {"/call", "GET", 405, "POST required"},
        {"/call", "HEAD", 405, "POST required"},
        {"/call", "post", 405, "POST required"},
        {"/", "POST", 404, "Unknown core route"},
        {"", "POST", 404, "Unknown core route"},
        {"/Call", "POST", 404, "Unknown core route"},
        {"/call/", "POST", 404, "Unknown core route"},
        {"/call?x=1", "OPTIONS", 204, ""},
    };
    for (const auto& c : cases) {
        const auto r = handle_core_request(origin, c.path, c.method, kPaperSize);
        EXPECT_EQ(r.status, c.status) << c.method << ' ' << c.path;
        EXPECT_EQ(text(r.body), c.body) << c.method << ' ' << c.path;
        // A trusted origin keeps its cross-origin headers even on 404 and 405 answers.
        EXPECT_EQ(r.headers, trusted_headers(origin)) << c.method << ' ' << c.path;
    }
}

TEST(CoreEndpoint, PostReachesTheCore) {
    const std::string origin = "http://osselpaint.localhost";
    const auto with_query = handle_core_request(origin, "/call?t=1", "POST", kPaperSize);
    EXPECT_EQ(with_query.status, 200);
    EXPECT_EQ(with_query.body.size(), 8u);

    // An empty body never reaches the core; it is answered 400.
    const auto empty = handle_core_request(origin, "/call", "POST", {});
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(text(empty.body), "Invalid packet size");
    EXPECT_EQ(empty.headers, trusted_headers(origin));

    // "paper" is not taken as paper_size; an unknown operation gets its own 400 sentence.
    const auto unknown = handle_core_request(origin, "/call", "POST", packet(R"({"op":"paper","args":[],"lengths":[]})"));
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(text(unknown.body), "Unknown native core operation");
}

TEST(CoreEndpoint, TheHeadIsJudgedBeforeAnyBodyIsRead) {
    const std::string origin = "osselpaint://localhost";
    // judge_core_head returns a ready answer for a refusal or a preflight, and nullopt for an
    // admitted POST. Only in that last case does the caller go on to read the body.
    EXPECT_EQ(judge_core_head(std::nullopt, "/call", "POST")->status, 403);
    EXPECT_EQ(judge_core_head(origin, "/other", "POST")->status, 404);
    EXPECT_EQ(judge_core_head(origin, "/call", "OPTIONS")->status, 204);
    EXPECT_EQ(judge_core_head(origin, "/call", "GET")->status, 405);
    EXPECT_FALSE(judge_core_head(origin, "/call?x=1", "POST")) << "an admitted POST waits for its body";
}

TEST(CoreEndpoint, AnOversizedOrUnreadableBodyIsRefusedNeverShortened) {
    const std::string origin = "osselpaint://localhost";
    const struct {
        CoreBody state;
        std::string_view read_error;
        std::string answer;
    } cases[] = {
        {CoreBody::OverLimit, "", "Invalid packet size"},
        {CoreBody::ReadFailed, "Connection reset", "The request body could not be read: Connection reset"},
    };
    for (const auto& c : cases) {
        // Even bytes that would make a good packet are not the body when the read did not finish.
        const auto r = answer_core_call(origin, c.state, kPaperSize, c.read_error);
        EXPECT_EQ(r.status, 400) << c.answer;
        EXPECT_EQ(text(r.body), c.answer);
        EXPECT_EQ(r.headers, trusted_headers(origin));
    }
    // The read error is left at its default here, and the whole packet reaches the core.
    EXPECT_EQ(answer_core_call(origin, CoreBody::Whole, kPaperSize).status, 200);
}
