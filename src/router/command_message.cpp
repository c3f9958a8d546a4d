/*
 * Turns a command message from the page's web process into a TakenCommand or an error text. It
 * checks the view's origin, then the name and the descriptor, asks sealed_state and
 * judge_body_file whether the body file may be taken under the command's size limit, and maps it
 * read-only. The mapping is held by a shared MappedBody that also backs the string_view handed
 * out, so the text stays valid while any copy of that owner lives.
 */
#include "router/command_message.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "lib/invoke_rules.hpp"
#include "web_extension/channel_rules.hpp"
#include "web_extension/sealed_file.hpp"

namespace ossel::host {

namespace {

// A command's body: its sealed file mapped read-only, unmapped with the last holder.
struct MappedBody {
    void* data = nullptr;
    std::size_t size = 0;
    ~MappedBody() {
        if (data) munmap(data, size);
    }
};

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::variant<TakenCommand, std::string> take_command_message(std::optional<std::string_view> view_uri,
                                                             std::string_view page_origin,
                                                             std::optional<std::string_view> name, int fd) {
    // Owns fd from the first statement, so every early return, the origin refusal included, closes
    // it. A mapping made below stays valid after the descriptor is closed.
    const Descriptor file{fd};
    // Whatever the message says, only our own page on show may send commands.
    if (!view_uri || !shows_our_page(*view_uri, page_origin)) return std::string("Untrusted command origin");
    if (!name || fd < 0) return std::string("The command bridge received a malformed call");
    const std::string command(*name);
    const auto state = web_extension::sealed_state(fd);
    const BodyLimit limit = command_body_limit(command);
    switch (web_extension::judge_body_file(state.readable, state.sealed, state.size, limit.max_bytes)) {
        case web_extension::BodyFileVerdict::OverLimit: return limit.error;
        case web_extension::BodyFileVerdict::Unreadable:
            return "The arguments of " + command + " could not be read: not a sealed file";
        case web_extension::BodyFileVerdict::Take: break;
    }
    auto body = std::make_shared<MappedBody>();
    body->size = static_cast<std::size_t>(state.size);
    // An empty file is not mapped, because mmap rejects a zero length; the view then has a null
    // pointer and size zero.
    if (body->size > 0) {
        // Sealed against shrinking, so the mapping can never fault past the file's end.
        void* data = mmap(nullptr, body->size, PROT_READ, MAP_PRIVATE, fd, 0);
        // The sealed file passed the checks above, so a failure here is reported with the system's
        // own reason.
        if (data == MAP_FAILED) return "The arguments of " + command + " could not be read: " + std::strerror(errno);
        body->data = data;
    }
    const std::string_view text(static_cast<const char*>(body->data), body->size);
    return TakenCommand{command, CommandBody{text, std::move(body)}};
}

}  // namespace ossel::host
