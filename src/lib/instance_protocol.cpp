/*
 * Implements the single-instance hand-off: choosing the lock and socket paths, framing a Handoff
 * as bytes, reading a frame as it arrives, and the one-line reply. A frame is the four magic
 * bytes, a little-endian u32 payload length, then length-prefixed strings. encode_handoff and
 * parse_payload must agree on this layout and on the order cwd, activation, then arguments.
 * HandoffReader buffers bytes across feed calls and parses once the whole frame is in.
 */
#include "lib/instance_protocol.hpp"

#include <sys/un.h>

#include <cstring>

namespace ossel::host {

namespace {

constexpr std::uint8_t kMagic[4] = {'O', 'S', 'S', 'I'};
constexpr std::size_t kFixedStrings = 2;  // cwd and activation

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The longest path that fits in sun_path with room for its terminating NUL.
constexpr std::size_t kSocketPathMax = sizeof(sockaddr_un{}.sun_path) - 1;

}  // namespace

InstancePaths instance_paths(std::string_view identifier, std::optional<std::string_view> runtime_dir,
                             std::string_view tmp_dir, unsigned uid) {
    InstancePaths p;
    const std::string socket_name = std::string(identifier) + "-siw";
    auto strip = [](std::string_view d) {
        while (d.size() > 1 && d.back() == '/') d.remove_suffix(1);
        return std::string(d);
    };
    // The runtime folder is used only when it is absolute and when it, a slash and the socket name
    // fit. Trailing slashes are stripped before measuring, though a lone "/" is kept.
    if (runtime_dir && !runtime_dir->empty() && runtime_dir->front() == '/' &&
        strip(*runtime_dir).size() + 1 + socket_name.size() <= kSocketPathMax) {
        p.folder = strip(*runtime_dir);
    } else {
        std::string base = tmp_dir.empty() || tmp_dir.front() != '/' ? std::string("/tmp") : strip(tmp_dir);
        if (base.size() + 40 + socket_name.size() > kSocketPathMax) base = "/tmp";
        // Example: a tmp_dir of "/var/tmp/" gives "/var/tmp/<identifier>-<uid>", and own_folder
        // marks it as the per-user fallback.
        p.folder = base + "/" + std::string(identifier) + "-" + std::to_string(uid);
        p.own_folder = true;
    }
    // Avoids "//" when the folder is the root.
    const std::string prefix = p.folder == "/" ? "/" : p.folder + "/";
    p.lock_file = prefix + std::string(identifier) + "-sim";
    p.socket = prefix + socket_name;
    return p;
}

// An unknown uid (nullopt) is refused rather than treated as a match.
bool peer_is_allowed(std::optional<unsigned> peer_uid, unsigned own_uid) {
    return peer_uid.has_value() && *peer_uid == own_uid;
}

std::optional<std::vector<std::uint8_t>> encode_handoff(const Handoff& handoff) {
    if (handoff.args.size() + kFixedStrings > kMaxHandoffStrings) return std::nullopt;
    // Each string costs 4 length bytes plus its bytes. For example, cwd "/h", an empty activation
    // and one argument "a" give 4*3 + 2 + 0 + 1 = 15 payload bytes, or 23 in all with the 8-byte
    // header.
    std::size_t payload = 4 * (handoff.args.size() + kFixedStrings) + handoff.cwd.size() + handoff.activation.size();
    for (const auto& a : handoff.args) payload += a.size();
    if (payload > kMaxHandoffBytes) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(8 + payload);
    out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
    put_u32(out, static_cast<std::uint32_t>(payload));
    auto put_string = [&](const std::string& s) {
        put_u32(out, static_cast<std::uint32_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    };
    put_string(handoff.cwd);
    put_string(handoff.activation);
    for (const auto& a : handoff.args) put_string(a);
    return out;
}

HandoffReader::State HandoffReader::feed(std::span<const std::uint8_t> bytes) {
    if (state_ != State::NeedMore) {
        // After Done or Invalid, any further bytes make the frame invalid, while an empty feed
        // only reports the state.
        if (!bytes.empty()) state_ = State::Invalid;  // nothing may follow a frame
        return state_;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    if (!payload_length_) {
        const std::size_t have = std::min<std::size_t>(buffer_.size(), 4);
        // The magic is compared over as many bytes as have arrived, so a wrong first byte is
        // refused without waiting for eight.
        if (std::memcmp(buffer_.data(), kMagic, have) != 0) return state_ = State::Invalid;
        if (buffer_.size() < 8) return state_;
        payload_length_ = get_u32(buffer_.data() + 4);
        // A payload under 8 bytes cannot hold the two fixed length fields. The upper bound caps
        // how much the reader will buffer.
        if (*payload_length_ > kMaxHandoffBytes || *payload_length_ < 4 * kFixedStrings) return state_ = State::Invalid;
    }
    const std::size_t total = 8 + *payload_length_;
    if (buffer_.size() < total) return state_;
    // Bytes beyond the declared length are refused rather than ignored.
    if (buffer_.size() > total) return state_ = State::Invalid;
    parse_payload();
    return state_;
}

void HandoffReader::parse_payload() {
    const std::uint8_t* p = buffer_.data() + 8;
    std::size_t left = *payload_length_;
    std::vector<std::string> strings;
    while (left > 0) {
        // A payload that ends inside a length field, or that holds more strings than the limit, is
        // invalid.
        if (left < 4 || strings.size() == kMaxHandoffStrings) {
            state_ = State::Invalid;
            return;
        }
        const std::uint32_t n = get_u32(p);
        p += 4;
        left -= 4;
        // A declared string longer than what remains is invalid, which keeps p inside the payload.
        if (n > left) {
            state_ = State::Invalid;
            return;
        }
        strings.emplace_back(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
    }
    // The cwd and the activation must both be present, though the list of arguments may be empty.
    if (strings.size() < kFixedStrings) {
        state_ = State::Invalid;
        return;
    }
    handoff_.cwd = std::move(strings[0]);
    handoff_.activation = std::move(strings[1]);
    handoff_.args.assign(std::make_move_iterator(strings.begin() + kFixedStrings),
                         std::make_move_iterator(strings.end()));
    // The raw bytes are released once parsed, and only handoff_ is kept.
    buffer_.clear();
    buffer_.shrink_to_fit();
    state_ = State::Done;
}

std::string encode_handoff_reply(const HandoffReply& reply) {
    std::string line;
    // An error wins over a port. Its line breaks become spaces so the reply stays one line, and it
    // is cut to leave room for the newline within kMaxHandoffReplyBytes. With neither set, the
    // result is empty and has no newline.
    if (!reply.http_error.empty()) {
        line = "http-error " + reply.http_error;
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        if (line.size() > kMaxHandoffReplyBytes - 1) line.resize(kMaxHandoffReplyBytes - 1);
    } else if (reply.http_port) {
        line = "http " + std::to_string(*reply.http_port);
    }
    if (!line.empty()) line.push_back('\n');
    return line;
}

HandoffReply parse_handoff_reply(std::string_view text) {
    HandoffReply reply;
    // Text after the first newline is ignored, and a line with neither tag gives an empty reply.
    if (const auto end = text.find('\n'); end != std::string_view::npos) text = text.substr(0, end);
    constexpr std::string_view port_tag = "http ", error_tag = "http-error ";
    if (text.starts_with(error_tag)) {
        reply.http_error = std::string(text.substr(error_tag.size()));
    } else if (text.starts_with(port_tag)) {
        const std::string_view digits = text.substr(port_tag.size());
        unsigned value = 0;
        // At most five digits, so value cannot overflow. "http 0", "http 70000" and "http 8x" all
        // leave http_port empty.
        bool ok = !digits.empty() && digits.size() <= 5;
        for (char c : digits) {
            if (c < '0' || c > '9') ok = false;
            else value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (ok && value > 0 && value <= 65535) reply.http_port = static_cast<std::uint16_t>(value);
    }
    return reply;
}

}  // namespace ossel::host
