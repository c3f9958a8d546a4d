/*
 * Turns user-given POSIX paths into components, image formats and a canonical save target, and
 * checks encoded bytes against a format's leading signature. file_name_of builds on
 * path_components, and both image_format_from_path and validate_image_path work from that last
 * component. validate_image_path resolves only the parent folder through realpath, so the file
 * itself need not exist. Failures come back as a Result holding one of the header's texts or the
 * system's error text.
 */
#include "image_export/image_paths.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

namespace ossel::image_export {

// Example: "/a//b/./c/" gives a, b, c. The loop stops once i passes the last slash, so a trailing
// slash adds nothing.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < path.size()) {
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string_view part = path.substr(i, end - i);
        if (!part.empty() && part != ".") out.push_back(part);
        i = end + 1;
    }
    return out;
}

std::optional<std::string_view> file_name_of(std::string_view path) {
    const auto parts = path_components(path);
    if (parts.empty() || parts.back() == "..") return std::nullopt;
    return parts.back();
}

namespace {

// Decodes each sequence from its lead byte and rejects bad continuations, truncation, overlong
// forms, surrogates and values above U+10FFFF. Example: C3 A9 keeps 0x03 from the lead byte's low
// five bits, then (0x03 << 6) | 0x29 = 0xE9, which is at least min 0x80.
bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = p[i];
        std::size_t len = 0;
        unsigned min = 0;
        if (c < 0x80) len = 1;
        else if ((c & 0xE0) == 0xC0) len = 2, min = 0x80;
        else if ((c & 0xF0) == 0xE0) len = 3, min = 0x800;
        else if ((c & 0xF8) == 0xF0) len = 4, min = 0x10000;
        else return false;
        if (i + len > n) return false;
        unsigned cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The overlong pair C0 80 decodes to 0, which is below min, so it is refused.
        if (len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
        i += len;
    }
    return true;
}

}  // namespace

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Round-trips through JSON: dumping with the replace handler swaps each invalid sequence for
// U+FFFD, and parsing the dump gives back the repaired text.
std::string valid_utf8(std::string_view text) {
    const std::string dumped =
        nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(dumped).get<std::string>();
}

Result<std::string> image_format_from_path(std::string_view path) {
    const auto name = file_name_of(path);
    if (!name) return Result<std::string>::fail(kChooseImageKind);
    const std::size_t dot = name->rfind('.');
    // A name whose last dot is its first character, such as ".png", or whose last dot ends it, has
    // no extension here.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name->size())
        return Result<std::string>::fail(kChooseImageKind);
    const std::string_view ext = name->substr(dot + 1);
    // Example: "Shot.JPEG" lowers to "jpeg" and maps to "jpg". An extension that is not UTF-8 is
    // refused before lowering.
    if (!is_valid_utf8(ext)) return Result<std::string>::fail(kChooseImageKind);
    const std::string lower = ascii_lower(ext);
    if (lower == "png") return Result<std::string>::ok("png");
    if (lower == "jpg" || lower == "jpeg") return Result<std::string>::ok("jpg");
    for (const char* other : {"webp", "gif", "bmp", "exr"})
        if (lower == other) return Result<std::string>::ok(other);
    return Result<std::string>::fail(kChooseImageKind);
}

std::string os_error_text(int error_number) {
    char buf[256];
    // The GNU form returns its text, which may or may not be buf.
    const char* text = strerror_r(error_number, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

Result<std::string> canonicalize(const std::string& path) {
    // With a null buffer, realpath allocates the result, and the unique_ptr frees it. On failure
    // errno is read before any other call can change it.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return Result<std::string>::fail(os_error_text(errno));
    return Result<std::string>::ok(resolved.get());
}

Result<std::string> validate_image_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return Result<std::string>::fail(kChooseAbsolute);
    const auto parts = path_components(path);
    if (parts.empty()) return Result<std::string>::fail(kChooseFolder);
    std::string parent = "/";
    // Rebuilds the parent from every component but the last, joined under "/". For example,
    // "/home/u/pics/a.png" gives "/home/u/pics", and "/a.png" gives "/".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parent.size() > 1) parent += '/';
        parent += parts[i];
    }
    auto folder = canonicalize(parent);
    if (!folder.value) return folder;
    // This check comes after resolving the parent, so a missing folder reports the system's error
    // before a ".." name reports kChooseFilename.
    if (parts.back() == "..") return Result<std::string>::fail(kChooseFilename);
    std::string target = *folder.value;
    if (target.back() != '/') target += '/';
    target += parts.back();
    return Result<std::string>::ok(std::move(target));
}

bool has_image_signature(std::string_view format, const std::vector<std::uint8_t>& data) {
    static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    static constexpr std::uint8_t kJpg[] = {0xFF, 0xD8, 0xFF};
    // Any format other than "png" is compared against the JPG signature, and data shorter than the
    // signature fails.
    const std::uint8_t* sig = format == "png" ? kPng : kJpg;
    const std::size_t len = format == "png" ? sizeof kPng : sizeof kJpg;
    return data.size() >= len && std::memcmp(data.data(), sig, len) == 0;
}

}  // namespace ossel::image_export
