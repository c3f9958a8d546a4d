// The host's side of a command message from the page's web process: which page may send, and
// which body files are mapped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "router/command_message.hpp"
#include "web_extension/sealed_file.hpp"

using ossel::host::TakenCommand;
using ossel::host::take_command_message;

namespace {

// The page URL lies under this origin; the first test accepts a command only when the page on show
// is exactly this URL.
constexpr std::string_view kOrigin = "osselpaint://localhost";
constexpr std::string_view kPage = "osselpaint://localhost/index.html";

int sealed(std::string_view text) {
    return ossel::web_extension::sealed_memory_file({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// A memory file the sender could still change or shrink under a reader.
int unsealed(std::string_view text) {
    // Sealing is allowed but no seals are added, so the file stays writable and resizable, and
    // take_command_message refuses it as "not a sealed file".
    const int fd = memfd_create("body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // On a short write the descriptor is closed and -1 is returned; a failed memfd_create already
    // yields a negative value, which is passed through.
    if (fd >= 0 && ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A successful take maps to "(taken)", so a case that wrongly succeeds fails its EXPECT_EQ with a
// readable message.
std::string error_of(const std::variant<TakenCommand, std::string>& taken) {
    const auto* e = std::get_if<std::string>(&taken);
    return e ? *e : "(taken)";
}

}  // namespace

TEST(CommandMessage, OnlyOurPageOnShowMaySendAndOnlyASealedBodyIsMapped) {
    const std::string args = R"({"id":7})";
    auto taken = take_command_message(kPage, kOrigin, "automation_take_blob", sealed(args));
    ASSERT_TRUE(std::holds_alternative<TakenCommand>(taken)) << error_of(taken);
    EXPECT_EQ(std::get<TakenCommand>(taken).name, "automation_take_blob");
    EXPECT_EQ(std::get<TakenCommand>(taken).body.text, args);
    // The body text is backed by a mapping that the owner keeps alive.
    EXPECT_TRUE(std::get<TakenCommand>(taken).body.owner) << "the mapping lives with the body";

    struct Case {
        std::optional<std::string_view> view;
        int fd;
        std::string error;
    };
    // Cases cover no page on show, a different page, a foreign host, an unsealed body, no
    // descriptor, and a body of 2 << 20 = 2,097,152 spaces that exceeds the size limit.
    const Case cases[] = {
        {std::nullopt, sealed(args), "Untrusted command origin"},
        {"about:blank", sealed(args), "Untrusted command origin"},
        {"http://osselpaint.localhost.example/", sealed(args), "Untrusted command origin"},
        {kPage, unsealed(args), "The arguments of automation_take_blob could not be read: not a sealed file"},
        {kPage, -1, "The command bridge received a malformed call"},
        {kPage, sealed(std::string(2 << 20, ' ')), "The arguments of automation_take_blob are too large"},
    };
    for (const auto& c : cases) {
        ASSERT_GE(c.fd, -1);
        EXPECT_EQ(error_of(take_command_message(c.view, kOrigin, "automation_take_blob", c.fd)), c.error)
            << c.view.value_or("(nothing on show)");
    }
    // A missing command name is treated like a missing descriptor.
    EXPECT_EQ(error_of(take_command_message(kPage, kOrigin, std::nullopt, sealed(args))),
              "The command bridge received a malformed call");
}

TEST(CommandMessage, TheDescriptorIsClosedWhateverTheOutcome) {
    for (const bool ours : {true, false}) {
        const int fd = unsealed("{}");
        ASSERT_GE(fd, 0);
        // Both runs are refused, one for the unsealed body and one for the foreign page, so the
        // result is ignored.
        take_command_message(ours ? kPage : "about:blank", kOrigin, "automation_info", fd);
        // F_GETFD returning -1 means the descriptor is no longer open.
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << (ours ? "refused body" : "refused page");
    }
}
