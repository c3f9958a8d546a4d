/*
 * Holds the free rules behind the web extension, none of which share state. They turn
 * page-supplied pieces into byte spans without throwing, phrase the refusal for a body the bridge
 * cannot carry, and judge a body file by seal and size. They also clamp a script length to a count
 * and cut a URI down to the origin that the trust check compares. Finally they locate the
 * extension folder and test-load its library, with extension_directory's result meant as
 * extension_load_error's input.
 */
#include "web_extension/channel_rules.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <dlfcn.h>
#include <filesystem>
#include <new>
#include <system_error>

#include "native_core/endpoint.hpp"

namespace ossel::web_extension {

// Stops at the first piece that is not bytes, leaving earlier spans in out. bad_alloc from
// piece_at or push_back becomes the out-of-memory sentence, and any other exception becomes the
// not-bytes sentence.
std::optional<std::string_view> gather_pieces(std::size_t count, const PieceAt& piece_at,
                                              std::vector<std::span<const std::uint8_t>>& out) noexcept {
    try {
        for (std::size_t i = 0; i < count; ++i) {
            const auto piece = piece_at(i);
            if (!piece) return kPiecesNotBytes;
            out.push_back(*piece);
        }
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return kCoreOutOfMemory;
    } catch (...) {
        return kPiecesNotBytes;
    }
}

std::string body_refusal(std::string_view constructor_name) {
    // Only names made of identifier characters are shown, cut to 64: "Blob" gives "not a Blob",
    // while empty or "a b" gives "not this value".
    std::string name(constructor_name.substr(0, 64));
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '$';
    });
    return std::string("The command bridge takes text or bytes, not ") + (plain ? "a " + name : "this value");
}

BodyFileVerdict judge_body_file(bool readable, bool sealed, std::uint64_t size, std::size_t limit) {
    if (!readable || !sealed) return BodyFileVerdict::Unreadable;
    return size > limit ? BodyFileVerdict::OverLimit : BodyFileVerdict::Take;
}

std::size_t array_count(double length) {
    constexpr double kLargestArrayLength = 4294967295.0;
    // The negated test also catches NaN. Then 3.7 becomes 3 and 1e12 becomes 4294967295.
    if (!(length > 0)) return 0;
    return static_cast<std::size_t>(std::floor(std::min(length, kLargestArrayLength)));
}

std::string_view uri_origin(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    const auto authority = scheme_end + 3;
    const auto end = uri.find_first_of("/?#", authority);
    if (end == authority) return {};
    return uri.substr(0, end == std::string_view::npos ? uri.size() : end);
}

bool channel_allowed(bool main_frame, std::string_view frame_uri) {
    return main_frame && host::is_trusted_page_origin(uri_origin(frame_uri));
}

std::string extension_directory(std::string_view executable_dir, std::string_view build_dir) {
    // The executable's folder wins over the build tree; a filesystem error counts as not found
    // rather than throwing.
    for (const std::string_view dir : {executable_dir, build_dir}) {
        if (dir.empty()) continue;
        const auto folder = std::filesystem::path(dir) / "web-extensions";
        std::error_code error;
        if (std::filesystem::is_regular_file(folder / kExtensionFile, error)) return folder.string();
    }
    return {};
}

std::optional<std::string> extension_load_error(std::string_view folder) {
    const std::string path = (std::filesystem::path(folder) / kExtensionFile).string();
    const auto refused = [&](std::string_view why) {
        return "the web extension " + path + " cannot be loaded: " + std::string(why);
    };
    // Local and lazy: nothing of it runs here, and its symbols stay its own.
    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        return refused(why ? why : "unknown error");
    }
    // The entry is looked up before closing, so only its presence is kept.
    const bool has_entry = dlsym(module, "webkit_web_extension_initialize") != nullptr;
    dlclose(module);
    if (!has_entry) return refused("it has no webkit_web_extension_initialize");
    return std::nullopt;
}

std::string running_executable_directory() {
    std::error_code error;
    // On failure this returns empty, which extension_directory skips.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

}  // namespace ossel::web_extension
