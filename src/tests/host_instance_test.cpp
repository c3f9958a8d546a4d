/*
 * Tests the single-instance protocol a second launch uses to reach a running copy. instance_paths
 * turns an app id, an optional runtime folder, a temp folder and a uid into the folder, lock file
 * and socket, and falls back to a per-user folder under the temp folder. peer_is_allowed decides
 * which connecting user may hand over. encode_handoff and HandoffReader frame and unframe a
 * launch's folder, arguments and closing string, and refuse malformed frames. encode_handoff_reply
 * and parse_handoff_reply carry either a port or a one-line reason back.
 */
#include <gtest/gtest.h>

#include "lib/instance_protocol.hpp"

using namespace ossel::host;

TEST(InstancePaths, RuntimeFolderOrAPrivateFallback) {
    // The trailing slash of the runtime folder is dropped, and own_folder stays false because the
    // folder is used as given. The lock file and socket are the app id with the -sim and -siw
    // suffixes, placed directly in that folder.
    const auto runtime = instance_paths("com.tovrane.osselpaint", "/run/user/1000/", "/tmp", 1000);
    EXPECT_EQ(runtime.folder, "/run/user/1000");
    EXPECT_FALSE(runtime.own_folder);
    EXPECT_EQ(runtime.lock_file, "/run/user/1000/com.tovrane.osselpaint-sim");
    EXPECT_EQ(runtime.socket, "/run/user/1000/com.tovrane.osselpaint-siw");

    // A missing, empty or relative runtime folder is refused alike. Each one falls back to
    // <temp>/<id>-<uid>, marked own_folder, with the socket inside it.
    for (std::optional<std::string_view> bad : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                                std::optional<std::string_view>("relative/dir")}) {
        const auto p = instance_paths("com.tovrane.osselpaint", bad, "/var/tmp", 1000);
        EXPECT_EQ(p.folder, "/var/tmp/com.tovrane.osselpaint-1000");
        EXPECT_TRUE(p.own_folder);
        EXPECT_EQ(p.socket, "/var/tmp/com.tovrane.osselpaint-1000/com.tovrane.osselpaint-siw");
    }
    // A runtime folder too long for a socket address falls back rather than failing to bind.
    const std::string deep = "/" + std::string(100, 'd');
    // "/" plus 100 characters plus the id and suffix would pass the 108-byte path size of a Unix
    // socket address. The fallback under /tmp with uid 7 must produce a socket path shorter than
    // that.
    const auto long_path = instance_paths("com.tovrane.osselpaint", deep, "/tmp", 7);
    EXPECT_TRUE(long_path.own_folder);
    EXPECT_LT(long_path.socket.size(), 108u);
}

TEST(InstancePeer, OnlyOurOwnUser) {
    // The peer uid must equal our own uid; root gets no exception. A nullopt uid, where the peer's
    // credentials are unknown, is refused.
    EXPECT_TRUE(peer_is_allowed(1000u, 1000u));
    EXPECT_TRUE(peer_is_allowed(0u, 0u));
    EXPECT_FALSE(peer_is_allowed(0u, 1000u)) << "not even root may hand over to another user's copy";
    EXPECT_FALSE(peer_is_allowed(1001u, 1000u));
    EXPECT_FALSE(peer_is_allowed(std::nullopt, 1000u));
}

namespace {

// Feeds the bytes in chunks of `piece`, the last one shorter, and returns the state after the
// final feed. For example, 10 bytes with piece 3 arrive as 3, 3, 3 and 1.
HandoffReader::State feed_in_pieces(HandoffReader& r, const std::vector<std::uint8_t>& bytes, std::size_t piece) {
    HandoffReader::State s = HandoffReader::State::NeedMore;
    for (std::size_t i = 0; i < bytes.size(); i += piece)
        s = r.feed({bytes.data() + i, std::min(piece, bytes.size() - i)});
    return s;
}

}  // namespace

TEST(Handoff, RoundTripsWhateverWayTheBytesArrive) {
    // The arguments include an empty string, an embedded NUL and non-ASCII UTF-8, so each string
    // must be framed by its length rather than by a terminator.
    const Handoff h{"/home/u/pictures", {"/usr/bin/osselpaint", "--agent", "", std::string("a\0b", 3), "ünï"},
                    "osselpaint-launch_TIME4242"};
    const auto frame = encode_handoff(h);
    ASSERT_TRUE(frame);
    // Piece sizes 1, 3 and 7 split the header and the strings at arbitrary points, so the reader
    // has to keep its partial state between feeds. The last size delivers the whole frame at once.
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7), frame->size()}) {
        HandoffReader r;
        ASSERT_EQ(feed_in_pieces(r, *frame, piece), HandoffReader::State::Done) << piece;
        EXPECT_EQ(r.handoff(), h);
    }
    // A handoff with every field empty still encodes, and it decodes back to the same empty value.
    const Handoff empty{"", {}, ""};
    HandoffReader r;
    ASSERT_EQ(r.feed(*encode_handoff(empty)), HandoffReader::State::Done);
    EXPECT_EQ(r.handoff(), empty);
}

TEST(Handoff, MalformedFramesAreRefused) {
    const auto good = *encode_handoff(Handoff{"/", {"osselpaint"}, ""});
    // Copies the valid frame, applies one change to it and feeds the result in a single call. The
    // state that comes back shows how the reader judged that change.
    auto with = [&](auto change) {
        auto bytes = good;
        change(bytes);
        HandoffReader r;
        return r.feed(bytes);
    };
    EXPECT_EQ(with([](auto& b) { b[0] = 'X'; }), HandoffReader::State::Invalid) << "wrong magic";
    EXPECT_EQ(with([](auto& b) { b.push_back(0); }), HandoffReader::State::Invalid) << "bytes after the frame";
    // A frame one byte short is not an error yet; the reader waits for more.
    EXPECT_EQ(with([](auto& b) { b.pop_back(); }), HandoffReader::State::NeedMore) << "still short";
    // Byte 8 is set to 0xff, and the test's message says this makes a string's declared length
    // overrun the payload.
    EXPECT_EQ(with([](auto& b) { b[8] = 0xff; }), HandoffReader::State::Invalid) << "a string longer than the payload";
    // Bytes 4 to 6 are rewritten so that they declare a payload larger than the reader accepts.
    EXPECT_EQ(with([](auto& b) { b[4] = 0; b[5] = 0; b[6] = 0x20; }), HandoffReader::State::Invalid)
        << "a payload over the limit";
    HandoffReader r;
    // Three bytes that can no longer begin the magic are refused at once, before a whole header
    // has arrived.
    EXPECT_EQ(r.feed(std::vector<std::uint8_t>{'O', 'S', 'Q'}), HandoffReader::State::Invalid) << "early wrong magic";

    Handoff huge{"/", {std::string(kMaxHandoffBytes, 'x')}, ""};
    EXPECT_FALSE(encode_handoff(huge));
    // kMaxHandoffStrings - 1 arguments fail to encode, while kMaxHandoffStrings - 2 succeed. The
    // second count is the most that fits.
    Handoff many{"/", std::vector<std::string>(kMaxHandoffStrings - 1, "a"), ""};
    EXPECT_FALSE(encode_handoff(many));
    many.args.pop_back();
    EXPECT_TRUE(encode_handoff(many)) << "the largest count that fits";
}

TEST(HandoffReply, CarriesThePortOrTheReasonAndNothingElse) {
    // Covers an empty reply, the smallest and largest ports and a reason with no port. Each one
    // must survive an encode followed by a parse unchanged.
    const HandoffReply cases[] = {{}, {47816, ""}, {1, ""}, {65535, ""}, {std::nullopt, "port 47816 is in use"}};
    for (const auto& c : cases) EXPECT_EQ(parse_handoff_reply(encode_handoff_reply(c)), c);
    // A reason is one line, however it was written.
    EXPECT_EQ(parse_handoff_reply(encode_handoff_reply({std::nullopt, "a\nb"})).http_error, "a b");
    // A 10,000-character reason is cut so that the encoded reply stays within
    // kMaxHandoffReplyBytes.
    EXPECT_LE(encode_handoff_reply({std::nullopt, std::string(10'000, 'x')}).size(), kMaxHandoffReplyBytes);
    // Each of these texts parses to an empty reply rather than an error: nothing at all, a missing
    // port, 0, above 65535, non-digits, too many digits, a wrong keyword.
    for (const char* text : {"", "http", "http 0", "http 65536", "http 12a", "http 123456", "https 80", "other"})
        EXPECT_EQ(parse_handoff_reply(text), HandoffReply{}) << text;
}
