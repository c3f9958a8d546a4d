#pragma once
// Path and format rules of the image commands, on POSIX paths: components as the path names
// them ("." and repeated or trailing "/" ignored), formats from the last component's extension.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ossel::image_export {

inline constexpr std::uint64_t kMaxImageFileBytes = 314'572'800;    // 300 MiB
inline constexpr std::size_t kMaxExportBase64Chars = 419'430'400;    // the Base64 length of 300 MiB

inline constexpr std::string_view kChooseAbsolute = "Choose an absolute image path.";
inline constexpr std::string_view kChooseFolder = "Choose a folder.";
inline constexpr std::string_view kChooseFilename = "Choose a filename.";
inline constexpr std::string_view kChooseImageKind = "Choose a PNG, JPG, WebP, GIF, BMP or EXR image.";
// The formats that save; the others open only.
inline constexpr std::string_view kSaveAsPngOrJpg =
    "Save the image as PNG or JPG: choose a name ending in .png, .jpg or .jpeg.";
inline constexpr std::string_view kTooLarge = "The image is too large.";
inline constexpr std::string_view kNotChosen = "Choose the image with Open or Save As before saving to it.";
inline constexpr std::string_view kChoosePngOrJpg = "Choose PNG or JPG.";
inline constexpr std::string_view kExportTooLarge = "The exported image is too large.";
inline constexpr std::string_view kSignatureMismatch = "The encoded image does not match its format.";
inline constexpr std::string_view kNotRegularFile = "Choose an image file, not a folder or a device.";

// Either a value or one error text.
template <class T>
struct Result {
    std::optional<T> value;
    std::string error;
    static Result ok(T v) { return Result{std::move(v), {}}; }
    static Result fail(std::string_view e) { return Result{std::nullopt, std::string(e)}; }
};

// The components of a path: "." and empty ones dropped, ".." kept.
std::vector<std::string_view> path_components(std::string_view path);
// The last component, or nullopt when there is none or it is "..".
std::optional<std::string_view> file_name_of(std::string_view path);

// "png", "jpg", "webp", "gif", "bmp" or "exr"; otherwise kChooseImageKind.
Result<std::string> image_format_from_path(std::string_view path);

// The text of the system's error number.
std::string os_error_text(int error_number);
// realpath: the canonical path or the system's text.
Result<std::string> canonicalize(const std::string& path);

// The canonical parent folder with the file name appended; the file need not exist.
Result<std::string> validate_image_path(std::string_view path);

// Whether data begins with the signature of the format ("png" or "jpg").
bool has_image_signature(std::string_view format, const std::vector<std::uint8_t>& data);

// Text with invalid UTF-8 sequences replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// ASCII letters lowered; every other byte kept (extensions are compared this way).
std::string ascii_lower(std::string_view s);

}  // namespace ossel::image_export
