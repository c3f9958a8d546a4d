#pragma once
// The command bridge's admission rules: a POST on the application scheme from our own page,
// carrying the per-process invoke key.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ossel::host {

inline constexpr std::string_view kInvokePathPrefix = "/__invoke/";
inline constexpr std::string_view kInvokeKeyHeader = "Ossel-Invoke-Key";

class InvokeKey {
public:
    // 16 bytes from the system's random source; nullopt when it cannot be read.
    static std::optional<InvokeKey> generate();
    static InvokeKey from_bytes(const std::array<std::uint8_t, 16>& bytes);

    const std::string& hex() const { return hex_; }
    // Compares in constant time, so that a page cannot learn the key byte by byte.
    bool matches(std::string_view presented) const;

private:
    std::string hex_;
};

bool is_invoke_path(std::string_view path);

struct InvokeVerdict {
    bool admitted = false;
    std::string command;  // when admitted
    int status = 0;       // when refused
    std::string error;    // when refused
};

// "scheme://host[:port]" of an absolute URL; nullopt when it has none.
std::optional<std::string> origin_of(std::string_view url);

struct InvokeRequest {
    // Headers (nullopt when missing). WebKit sends no Origin on a same-origin POST under a
    // custom scheme, so the Referer's origin stands in for it then.
    std::optional<std::string> origin;
    std::optional<std::string> referer;
    // The page that the sending web view shows, as the shell knows it (not the page's word).
    std::optional<std::string> view_uri;
    std::string path;  // may hold a query
    std::string method;
    std::optional<std::string> key;
};

// Whether a web view showing view_uri may read the system clipboard: only our own page may.
bool grants_clipboard(std::string_view view_uri, std::string_view page_origin);

// Admits a call only from our own page, shown in our view, carrying the invoke key, as a POST.
InvokeVerdict judge_invoke(const InvokeRequest& request, const InvokeKey& expected);

}  // namespace ossel::host
