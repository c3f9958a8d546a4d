#pragma once
// Single-instance hand-off: where the lock and the socket live, the message a second copy
// sends (its working folder and arguments), and who may send it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ossel::host {

struct InstancePaths {
    std::string folder;  // holds both; created 0700 when it is our own fallback
    bool own_folder = false;
    std::string lock_file;
    std::string socket;
};

// XDG_RUNTIME_DIR when it is set, absolute and leaves room for the socket name; otherwise a
// per-user folder under tmp_dir.
InstancePaths instance_paths(std::string_view identifier, std::optional<std::string_view> runtime_dir,
                             std::string_view tmp_dir, unsigned uid);

// Only a peer running as our own user may hand over; an unknown peer is refused.
bool peer_is_allowed(std::optional<unsigned> peer_uid, unsigned own_uid);

struct Handoff {
    std::string cwd;
    std::vector<std::string> args;  // the second copy's arguments, its program path first
    // The launcher's activation token or startup-notification id, empty when it gave none: the
    // running copy raises its window with it, so that focus-stealing prevention lets it through.
    std::string activation;
    bool operator==(const Handoff&) const = default;
};

inline constexpr std::size_t kMaxHandoffBytes = 1 << 20;
inline constexpr std::size_t kMaxHandoffStrings = 4097;  // cwd, activation and 4,095 arguments
inline constexpr std::uint8_t kHandoffAck = 0x06;

// Frame: "OSSI", u32 LE payload length, then per string (cwd, activation, then the arguments)
// u32 LE length + bytes.
// nullopt when the hand-off would exceed the limits.
std::optional<std::vector<std::uint8_t>> encode_handoff(const Handoff& handoff);

// What the running copy sends after its acknowledgement: the port its MCP HTTP server listens
// on, or why the server could not be switched on. The second copy reports it, because the port
// is chosen when the window starts and a later launch cannot move it.
struct HandoffReply {
    std::optional<std::uint16_t> http_port;
    std::string http_error;  // empty unless switching the server on failed
    bool operator==(const HandoffReply&) const = default;
};

inline constexpr std::size_t kMaxHandoffReplyBytes = 4096;

// How a hand-off (or a question) to the running copy went.
enum class HandoffDelivery {
    Delivered,    // the running copy acknowledged the frame
    NoListener,   // the socket never appeared within the tries
    ForeignListener,  // another user listens there: nothing was sent
    NotDelivered  // refused, cut off, or not acknowledged within the delivery time
};

// One line of text ("http PORT" or "http-error TEXT"), cut to the size limit; a copy that
// sends nothing after its acknowledgement answers an empty reply.
std::string encode_handoff_reply(const HandoffReply& reply);
HandoffReply parse_handoff_reply(std::string_view text);

// Reads a frame as its bytes arrive.
class HandoffReader {
public:
    enum class State { NeedMore, Done, Invalid };

    State feed(std::span<const std::uint8_t> bytes);
    State state() const { return state_; }
    // When Done.
    const Handoff& handoff() const { return handoff_; }

private:
    void parse_payload();

    State state_ = State::NeedMore;
    std::vector<std::uint8_t> buffer_;
    std::optional<std::uint32_t> payload_length_;
    Handoff handoff_;
};

}  // namespace ossel::host
