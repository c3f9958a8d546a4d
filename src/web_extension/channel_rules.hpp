#pragma once
// Who may use the native core's fast channel inside the web process, and
// where the host finds the extension that provides it. Free of any GTK or
// WebKit type.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ossel::web_extension {

// The page global through which the extension hands the channel to the page.
inline constexpr std::string_view kChannelGlobal = "__osselpaintCore";
// The page global that gives fresh large byte arrays on huge pages, for the same page only.
inline constexpr std::string_view kBytesGlobal = "__osselpaintBytes";
// The page global through which the extension hands the page the command bridge's sender.
inline constexpr std::string_view kInvokeGlobal = "__osselpaintInvoke";
// The name of the web process's messages to the view that carry a command, and of their replies.
inline constexpr std::string_view kInvokeMessage = "ossel.invoke";
// A reply's kinds, as the page reads them: a JSON answer and raw bytes come as a file (a sealed memory
// file holding them, read into a byte array of the page's), an error as its text.
inline constexpr std::string_view kReplyJson = "json";
inline constexpr std::string_view kReplyBytes = "bytes";
inline constexpr std::string_view kReplyError = "error";
// The largest answer the page takes in (the largest answers, a 300 MiB image read as Base64, stay
// well below it).
inline constexpr std::uint64_t kMaxReplyBytes = std::uint64_t{1} << 30;

// The bridge carries a text or bytes, never a value the web view would have to resolve elsewhere (a
// Blob, a File, a form or a stream), which the host cannot read safely. The sentence the sender answers
// for a body of another kind; constructor_name names it (empty when the value has none to show).
std::string body_refusal(std::string_view constructor_name);

// The sentence for a command body the host cannot take as it came (nullopt when it can): it must be a
// sealed memory file (the sender can neither shrink nor change it while the host reads it), at most
// limit bytes long.
enum class BodyFileVerdict { Take, Unreadable, OverLimit };
BodyFileVerdict judge_body_file(bool readable, bool sealed, std::uint64_t size, std::size_t limit);

// The extension's file name inside its directory.
inline constexpr std::string_view kExtensionFile = "libosselpaint-core-channel.so";

// The core's own sentences for a packet that cannot be gathered.
inline constexpr std::string_view kPiecesNotBytes = "Native core pieces must be byte arrays";
inline constexpr std::string_view kCoreOutOfMemory = "Native core out of memory";

// The bytes of piece i of the packet, or nullopt when that piece is no byte array. May throw
// std::bad_alloc.
using PieceAt = std::function<std::optional<std::span<const std::uint8_t>>(std::size_t index)>;

// Gathers count pieces into out; the sentence to answer when that fails. Never throws: a list too
// large for the memory left ends as the core's out-of-memory sentence, as it would in the core.
std::optional<std::string_view> gather_pieces(std::size_t count, const PieceAt& piece_at,
                                              std::vector<std::span<const std::uint8_t>>& out) noexcept;

// A JavaScript array length read as a double, as a count; NaN, negative or huge become 0 or the
// largest array length.
std::size_t array_count(double length);

// The origin (scheme, "://", host and port) of an absolute URI, or empty
// when it has none.
std::string_view uri_origin(std::string_view uri);

// The same trust rule as the ossel-core endpoint: only a main frame whose
// document comes from one of the trusted page origins.
bool channel_allowed(bool main_frame, std::string_view frame_uri);

// The core function's sentence when the page on show is no longer ours.
inline constexpr std::string_view kUntrustedOrigin = "Untrusted core origin";

// The address of the page on show, read when the page calls; empty once the page is gone.
using CurrentPageUri = std::function<std::string_view()>;

// The page the channel's functions were handed to. Each call to them runs through here: the trust
// rule they were installed under is checked again on every call, since the main frame may have
// moved elsewhere while the page kept a reference to them.
class PageChannel {
 public:
    explicit PageChannel(CurrentPageUri current_uri, std::uint64_t page_id = 0)
        : current_uri_(std::move(current_uri)), page_id_(page_id) {}

    // The web page the functions were handed to.
    std::uint64_t page_id() const { return page_id_; }

    // The core's function: body's answer while the page is ours, else sentence(kUntrustedOrigin).
    template <class Body, class Sentence>
    auto core_call(Body&& body, Sentence&& sentence) const {
        return still_ours() ? body() : sentence(kUntrustedOrigin);
    }

    // The byte-array function: body's answer while the page is ours, else none(), as for a count
    // it cannot give.
    template <class Body, class Null>
    auto bytes_call(Body&& body, Null&& none) const {
        return still_ours() ? body() : none();
    }

 private:
    bool still_ours() const { return channel_allowed(true, current_uri_()); }

    CurrentPageUri current_uri_;
    std::uint64_t page_id_;
};

// The folder holding the extension: "web-extensions" beside the running
// executable, else the build tree's, else empty (the page then uses the
// endpoint alone).
std::string extension_directory(std::string_view executable_dir, std::string_view build_dir);

// Why the extension in folder cannot be loaded (the loader's reason, or a missing entry), naming
// the file; nullopt when it loads. The web process would drop such a file without a word, leaving
// the page without its command bridge.
std::optional<std::string> extension_load_error(std::string_view folder);

// The folder of the running executable (from /proc/self/exe), or empty.
std::string running_executable_directory();

}  // namespace ossel::web_extension
