// The fast channel's trust rule is the endpoint's: our own origins, main frame only.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <new>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include <fcntl.h>
#include <sys/mman.h>

#include "web_extension/channel_rules.hpp"
#include "web_extension/sealed_file.hpp"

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

// The functions outlive the document they were handed to: each call reads the page's address
// again, and a page that has moved elsewhere (or is gone) gets the refusal, not the core.
TEST(ChannelRules, EveryCallChecksThePageAddressAgain) {
    std::string address = "osselpaint://localhost/index.html";
    int reads = 0;
    // The channel is handed a reader, not an address, so the test can move the page between calls
    // and count how often the address is read.
    const PageChannel channel([&]() -> std::string_view {
        ++reads;
        return address;
    });
    int runs = 0;
    const auto core = [&] {
        // The first function is the work; the second turns the refusal sentence into the reply.
        // For bytes_call the refusal takes no sentence and gives an empty optional. runs counts
        // how often the work actually ran.
        return channel.core_call([&] { return ++runs, std::string("reply"); },
                                 [](std::string_view sentence) { return std::string(sentence); });
    };
    const auto bytes = [&] {
        return channel.bytes_call([&] { return ++runs, std::optional<int>(7); }, [] { return std::optional<int>(); });
    };
    EXPECT_EQ(core(), "reply");
    EXPECT_EQ(bytes(), 7);
    // On the trusted starting address, each call runs its work once.
    EXPECT_EQ(runs, 2);

    struct Step {
        const char* address;
        bool ours;
    };
    // Trusted and untrusted addresses alternate, so a verdict left over from the previous step
    // would show as a wrong answer.
    const Step steps[] = {
        {"http://elsewhere.localhost/", false},
        {"https://osselpaint.localhost/index.html", true},
        {"about:blank", false},
        {"http://osselpaint.localhost/", true},
        {"", false},  // the page is gone
        {"osselpaint://localhost.evil/index.html", false},
        {"osselpaint://localhost/index.html", true},
    };
    for (const Step& step : steps) {
        address = step.address;
        runs = 0;
        reads = 0;
        EXPECT_EQ(core(), step.ours ? "reply" : "Untrusted core origin") << step.address;
        EXPECT_EQ(bytes(), step.ours ? std::optional<int>(7) : std::nullopt) << step.address;
        // A refused call never runs its work.
        EXPECT_EQ(runs, step.ours ? 2 : 0) << step.address;
        EXPECT_EQ(reads, 2) << step.address;  // read at call time, once per call
    }
}

TEST(ChannelRules, ExtensionFolderBesideTheExecutableFirst) {
    // The process id in the folder name keeps runs started at the same time from sharing a folder.
    const auto root = std::filesystem::temp_directory_path() / ("channel-rules-" + std::to_string(::getpid()));
    const auto beside = root / "bin";
    const auto build = root / "build";
    for (const auto& dir : {beside, build}) std::filesystem::create_directories(dir / "web-extensions");
    // Both web-extensions folders exist but hold no extension file, so neither is chosen.
    EXPECT_EQ(extension_directory(beside.string(), build.string()), "");  // no extension file anywhere
    std::ofstream(build / "web-extensions" / std::string(kExtensionFile)) << "x";
    // With the file only in the build tree, the build tree's folder is the answer.
    EXPECT_EQ(extension_directory(beside.string(), build.string()), (build / "web-extensions").string());
    std::ofstream(beside / "web-extensions" / std::string(kExtensionFile)) << "x";
    // Once both folders hold the file, the one beside the executable wins.
    EXPECT_EQ(extension_directory(beside.string(), build.string()), (beside / "web-extensions").string());
    EXPECT_EQ(extension_directory("", ""), "");
    std::filesystem::remove_all(root);
}

TEST(ChannelRules, AnExtensionThatCannotBeLoadedIsNamedWithTheReason) {
    const auto root = std::filesystem::temp_directory_path() / ("channel-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    const auto file = root / std::string(kExtensionFile);
    std::ofstream(file) << std::string(4096, 'x');  // long enough to be judged by its header
    // value_or turns a load that unexpectedly succeeds into the text "(loads)", so the check below
    // fails with a readable message.
    const auto error = extension_load_error(root.string()).value_or("(loads)");
    EXPECT_TRUE(error.starts_with("the web extension " + file.string() + " cannot be loaded: ")) << error;
    // The loader's own reason follows the fixed prefix. For 4096 bytes of 'x', that reason names
    // the header.
    EXPECT_NE(error.find("header"), std::string::npos) << "the loader's reason: " << error;
    std::filesystem::remove(file);
    // A removed file still gets the "cannot be loaded" sentence, not an empty result.
    EXPECT_NE(extension_load_error(root.string()).value_or("(loads)").find("cannot be loaded"), std::string::npos)
        << "a missing file is no loadable one";
    std::filesystem::remove_all(root);
}

TEST(ChannelPieces, GatheredInOrderRefusedWhenNotBytesAndOutOfMemoryAnsweredAsTheCore) {
    const std::vector<std::uint8_t> a{1, 2}, b{3};
    std::vector<std::span<const std::uint8_t>> out;
    // The callback hands out piece i as a byte span. nullopt stands for a piece that is not bytes.
    const PieceAt two = [&](std::size_t i) -> std::optional<std::span<const std::uint8_t>> {
        return i == 0 ? std::span<const std::uint8_t>(a) : std::span<const std::uint8_t>(b);
    };
    // nullopt from gather_pieces means every piece was taken.
    EXPECT_EQ(gather_pieces(2, two, out), std::nullopt);
    ASSERT_EQ(out.size(), 2u);
    // The gathered span points at b's own storage, so pieces are kept as views, not copies.
    EXPECT_EQ(out[1].data(), b.data());

    out.clear();
    const PieceAt second_is_text = [&](std::size_t i) -> std::optional<std::span<const std::uint8_t>> {
        if (i == 1) return std::nullopt;
        return std::span<const std::uint8_t>(a);
    };
    // The second piece is not bytes, and the whole gather is refused with kPiecesNotBytes.
    EXPECT_EQ(gather_pieces(3, second_is_text, out), kPiecesNotBytes);

    // The list of pieces outgrows memory part-way (its own bookkeeping, or the caller's).
    out.clear();
    // The bad_alloc thrown at piece 1000 must not escape gather_pieces; it comes back as the
    // core's own out-of-memory sentence.
    const PieceAt runs_out = [&](std::size_t i) -> std::optional<std::span<const std::uint8_t>> {
        if (i == 1000) throw std::bad_alloc();
        return std::span<const std::uint8_t>(a);
    };
    EXPECT_EQ(gather_pieces(5000, runs_out, out), kCoreOutOfMemory);
    EXPECT_EQ(kCoreOutOfMemory, "Native core out of memory");
}

TEST(ChannelPieces, ArrayLengthsAsCounts) {
    // Negative numbers and NaN count as 0, fractions are cut down (2.5 gives 2), and 1e300 is held
    // at 4294967295.
    const std::pair<double, std::size_t> cases[] = {
        {0, 0}, {3, 3}, {-1, 0}, {std::nan(""), 0}, {1e300, 4294967295u}, {2.5, 2},
    };
    for (const auto& [length, count] : cases) EXPECT_EQ(array_count(length), count) << length;
}

// Known constructor names appear in the sentence. An empty name, or one carrying ". " or a NUL
// byte, falls back to "this value".
TEST(BridgeBodies, OtherBodiesAreRefusedByTheirConstructorsName) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Blob", "The command bridge takes text or bytes, not a Blob"},
        {"FormData", "The command bridge takes text or bytes, not a FormData"},
        {"ReadableStream", "The command bridge takes text or bytes, not a ReadableStream"},
        // No name, or one a page made up to put words in the sentence.
        {"", "The command bridge takes text or bytes, not this value"},
        {"Blob. Reload the page", "The command bridge takes text or bytes, not this value"},
        {std::string_view("A\0B", 3), "The command bridge takes text or bytes, not this value"},
    };
    for (const auto& [name, sentence] : cases) EXPECT_EQ(body_refusal(name), sentence) << name;
    // A 1000-character name is cut to its first 64 characters.
    EXPECT_EQ(body_refusal(std::string(1000, 'X')), "The command bridge takes text or bytes, not a " + std::string(64, 'X'));
}

TEST(BridgeBodies, TheHostTakesOnlyASealedFileWithinTheLimit) {
    const std::vector<std::uint8_t> bytes = {'{', '}'};
    const int sealed = sealed_memory_file(bytes);
    ASSERT_GE(sealed, 0);
    const auto state = sealed_state(sealed);
    EXPECT_TRUE(state.readable && state.sealed);
    EXPECT_EQ(state.size, 2u);
    std::uint8_t back[2] = {};
    EXPECT_TRUE(read_whole(sealed, back, 2));
    EXPECT_EQ(back[1], '}');
    // Asking for 3 bytes from a 2-byte file fails rather than giving a short read.
    EXPECT_FALSE(read_whole(sealed, back, 3)) << "a file shorter than its size is a failure";
    // The seals stop the file from being shrunk, so ftruncate to zero fails.
    EXPECT_EQ(ftruncate(sealed, 0), -1) << "the sender cannot shrink it under a mapping";
    // The limit is inclusive: a size of 2 with a limit of 2 is taken, and with a limit of 1 it is
    // over the limit.
    EXPECT_EQ(judge_body_file(state.readable, state.sealed, state.size, 2), BodyFileVerdict::Take);
    EXPECT_EQ(judge_body_file(state.readable, state.sealed, state.size, 1), BodyFileVerdict::OverLimit);
    close(sealed);

    // A memory file left open to changes, and a pipe, are not taken.
    const int open_file = memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_GE(open_file, 0);
    const auto unsealed = sealed_state(open_file);
    EXPECT_TRUE(unsealed.readable);
    EXPECT_FALSE(unsealed.sealed);
    // Being readable and within the limit is not enough; a file without seals is answered
    // Unreadable.
    EXPECT_EQ(judge_body_file(unsealed.readable, unsealed.sealed, unsealed.size, 100), BodyFileVerdict::Unreadable);
    close(open_file);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // sealed_state does not report a pipe's read end as readable.
    EXPECT_FALSE(sealed_state(pipe_fds[0]).readable);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // A file that cannot be read is Unreadable whatever its size and seals.
    EXPECT_EQ(judge_body_file(false, false, 0, 100), BodyFileVerdict::Unreadable);
}

}  // namespace
}  // namespace ossel::web_extension
