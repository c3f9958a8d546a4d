/*
 * Carries out the image commands: reading an image by path, picking one through an Open dialog,
 * choosing a Save As target, and writing an image from Base64 text or raw bytes. Each path is made
 * canonical and its format taken from the path. A successful read or Save As choice enters the
 * path into ImageFiles, and write_checked refuses any path not found there, so writes reach only
 * files opened or chosen before. A write must be PNG or JPEG, within its size limit and carrying
 * its format's signature, then goes through write_file_atomically. Each answer is JSON text or an
 * error text.
 */
#include "image_export/image_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "image_export/base64.hpp"

namespace ossel::image_export {

namespace {

std::string json_text(std::string_view s) {
    // The replace handler turns invalid UTF-8 in a path into replacement characters instead of
    // letting dump throw.
    return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct FileBytes {
    std::vector<std::uint8_t> bytes;
    bool too_large = false;
    std::string error;
};

// Regular files only, opened without blocking (a FIFO would hang the thread) and without
// following a link; read through a limit one past the largest image.
FileBytes read_limited(const std::string& path) {
    FileBytes out;
    struct stat st {};
    // stat refuses a FIFO or device before it is opened; fstat below checks again on the file
    // actually opened, in case the path changed in between.
    if (::stat(path.c_str(), &st) != 0) {
        out.error = os_error_text(errno);
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.error = std::string(kNotRegularFile);
        return out;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        out.error = os_error_text(errno);
        return out;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.error = std::string(kNotRegularFile);
        return out;
    }
    const std::uint64_t limit = kMaxImageFileBytes + 1;
    // The cap of one byte past the maximum is enough to tell a too-large file without reading all
    // of it.
    std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit));
    out.bytes.resize(size);
    std::size_t got = 0;
    for (;;) {
        // When the buffer is full, reading stops at the limit or else grows by 1 MiB; a file that
        // shrank ends at a zero read and is trimmed to what was read.
        if (got == out.bytes.size()) {
            if (got >= limit) break;
            // The file grew since fstat: read on, a block at a time, up to the limit.
            out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, got + (1u << 20))));
        }
        const ssize_t n = ::read(fd, out.bytes.data() + got, out.bytes.size() - got);
        if (n < 0) {
            // The descriptor is non-blocking, so EAGAIN is retried like EINTR.
            if (errno == EINTR || errno == EAGAIN) continue;
            out.error = os_error_text(errno);
            out.bytes.clear();
            return out;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.bytes.resize(got);
    // True only when the read reached the limit byte.
    out.too_large = got > kMaxImageFileBytes;
    return out;
}

}  // namespace

// "jpg" gives "*.[jJ][pP][gG]"; non-letters pass as they are. Setting 0x20 lowers an ASCII letter,
// since its two cases differ only in that bit.
std::string case_blind_pattern(std::string_view extension) {
    std::string out = "*.";
    for (const char c : extension) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter) {
            out += c;
            continue;
        }
        const char lower = static_cast<char>(c | 0x20);
        out += '[';
        out += lower;
        out += static_cast<char>(lower - 'a' + 'A');
        out += ']';
    }
    return out;
}

DialogSpec open_dialog_spec() {
    return {DialogSpec::Kind::Open, "Open image", "", "", {{"Images", {"png", "jpg", "jpeg", "webp", "gif", "bmp", "exr"}}}};
}

// "/pics/a.jpg" gives the name "a.jpg", the JPEG filter first when its format comes out as "jpg",
// and "/pics" as the starting folder when that is an existing directory.
DialogSpec save_dialog_spec(std::string_view suggested_name) {
    const auto name = file_name_of(suggested_name);
    const std::string initial = name ? valid_utf8(*name) : std::string();
    const auto format = image_format_from_path(initial);
    const bool jpeg_first = format.value && *format.value == "jpg";
    const FileFilter png{"PNG image", {"png"}};
    const FileFilter jpeg{"JPEG image", {"jpg", "jpeg"}};
    DialogSpec spec{DialogSpec::Kind::Save, "Save As", initial, "", {}};
    if (!suggested_name.empty() && suggested_name.front() == '/' && name) {
        // The folder of a document opened from a file: a Save there lands beside that file.
        auto folder = validate_image_path(suggested_name);
        struct stat st {};
        if (folder.value) {
            // Cuts at the last slash but keeps at least one character, so "/a.png" gives "/".
            const std::string parent = folder.value->substr(0, std::max<std::size_t>(1, folder.value->rfind('/')));
            if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) spec.initial_folder = parent;
        }
    }
    spec.filters = jpeg_first ? std::vector<FileFilter>{jpeg, png} : std::vector<FileFilter>{png, jpeg};
    return spec;
}

// Path and name are JSON-escaped; format and Base64 go in as they are, since Base64 characters
// need no escaping. The 48 extra bytes cover the fixed keys and punctuation.
std::string image_file_info(const std::string& canonical_path, std::string_view format, const std::string* base64) {
    const std::string path = json_text(canonical_path);
    const auto name = file_name_of(canonical_path);
    const std::string name_text = json_text(name ? *name : std::string_view());
    std::string out;
    out.reserve(path.size() + name_text.size() + 48 + (base64 ? base64->size() : 0));
    out += "{\"path\":" + path + ",\"name\":" + name_text + ",\"format\":\"" + std::string(format) + "\"";
    if (base64) {
        out += ",\"data\":\"";
        out += *base64;
        out += '"';
    }
    out += '}';
    return out;
}

// The path enters ImageFiles only after the file was read in full and within the limit, so a
// failed read never allows a later write to it.
ImageAnswer read_image(std::string_view path, ImageFiles& files) {
    if (path.empty() || path.front() != '/') return ImageAnswer::fail(std::string(kChooseAbsolute));
    auto canonical = canonicalize(std::string(path));
    if (!canonical.value) return ImageAnswer::fail(canonical.error);
    auto format = image_format_from_path(*canonical.value);
    if (!format.value) return ImageAnswer::fail(format.error);
    FileBytes file = read_limited(*canonical.value);
    if (!file.error.empty()) return ImageAnswer::fail(file.error);
    if (file.too_large) return ImageAnswer::fail(std::string(kTooLarge));
    if (auto error = files.insert(*canonical.value)) return ImageAnswer::fail(*error);
    std::string data;
    base64_append(file.bytes, data);
    // The raw bytes are freed before the JSON is built, so only the Base64 text and the answer are
    // held together.
    file.bytes = {};
    return {image_file_info(*canonical.value, *format.value, &data), {}};
}

ImageAnswer pick_image_file(FileDialogs& dialogs, const std::string& window_label, ImageFiles& files) {
    const DialogAnswer chosen = dialogs.run(open_dialog_spec(), window_label);
    if (!chosen.error.empty()) return ImageAnswer::fail(chosen.error);
    // A cancelled dialog is answered with JSON null, not an error.
    if (!chosen.path) return {"null", {}};
    return read_image(*chosen.path, files);
}

ImageAnswer choose_image_file(std::string_view suggested_name, FileDialogs& dialogs, const std::string& window_label,
                              ImageFiles& files) {
    const DialogAnswer chosen = dialogs.run(save_dialog_spec(suggested_name), window_label);
    if (!chosen.error.empty()) return ImageAnswer::fail(chosen.error);
    if (!chosen.path) return {"null", {}};
    // The file need not exist yet; adding its path lets a later write_image_file to it pass.
    auto target = validate_image_path(*chosen.path);
    if (!target.value) return ImageAnswer::fail(target.error);
    // A save names the formats that save, whatever else the name is.
    const auto format = image_format_from_path(*target.value);
    if (!format.value || (*format.value != "png" && *format.value != "jpg"))
        return ImageAnswer::fail(std::string(kSaveAsPngOrJpg));
    if (auto error = files.insert(*target.value)) return ImageAnswer::fail(*error);
    return {image_file_info(*target.value, *format.value, nullptr), {}};
}

ExportBytes decode_export_data(std::string_view format, std::string_view base64) {
    ExportBytes out;
    // The cheap checks come first: the format, then the text length, before anything is decoded or
    // allocated.
    if (format != "png" && format != "jpg") {
        out.error = std::string(kChoosePngOrJpg);
        return out;
    }
    if (base64.size() > kMaxExportBase64Chars) {
        out.error = std::string(kExportTooLarge);
        return out;
    }
    Base64Decoded decoded = base64_decode_strict(base64);
    if (!decoded.error.empty()) {
        out.error = std::move(decoded.error);
        return out;
    }
    // The decoded bytes must start with the signature of the format named, so PNG data sent as
    // "jpg" is refused.
    if (!has_image_signature(format, decoded.bytes)) {
        out.error = std::string(kSignatureMismatch);
        return out;
    }
    out.bytes = std::move(decoded.bytes);
    return out;
}

namespace {

// The path checks of a write, then the bytes that decode gives for the path's format.
template <class Decode>
ImageAnswer write_checked(std::string_view path, ImageFiles& files, const AtomicWriteHooks& hooks, Decode decode) {
    // Checks run in order: a valid path, a path already in ImageFiles, a format from its name,
    // then the bytes for that format; decode runs only after the path passes.
    auto target = validate_image_path(path);
    if (!target.value) return ImageAnswer::fail(target.error);
    const Lookup known = files.contains(*target.value);
    if (!known.error.empty()) return ImageAnswer::fail(known.error);
    if (!known.found) return ImageAnswer::fail(std::string(kNotChosen));
    auto format = image_format_from_path(*target.value);
    if (!format.value) return ImageAnswer::fail(format.error);
    // The format comes from the target path, so bytes must match its extension: PNG bytes sent to
    // "x.jpg" fail the signature check.
    ExportBytes bytes = decode(*format.value);
    if (!bytes.error.empty()) return ImageAnswer::fail(bytes.error);
    if (auto error = write_file_atomically(*target.value, bytes.bytes, hooks)) return ImageAnswer::fail(*error);
    return {"null", {}};
}

}  // namespace

ImageAnswer write_image_file(std::string_view path, std::string data, ImageFiles& files, const AtomicWriteHooks& hooks) {
    // The text is taken by value and freed inside decode, so it is released before the atomic
    // write.
    return write_checked(path, files, hooks, [&data](std::string_view format) {
        ExportBytes bytes = decode_export_data(format, data);
        data = {};  // at most the text or the bytes held from here on
        return bytes;
    });
}

// The raw-byte limit is kMaxImageFileBytes itself, where Base64 text is held to
// kMaxExportBase64Chars.
ExportBytes check_export_bytes(std::string_view format, std::vector<std::uint8_t> bytes) {
    ExportBytes out;
    if (format != "png" && format != "jpg") {
        out.error = std::string(kChoosePngOrJpg);
    } else if (bytes.size() > kMaxImageFileBytes) {
        out.error = std::string(kExportTooLarge);
    } else if (!has_image_signature(format, bytes)) {
        out.error = std::string(kSignatureMismatch);
    } else {
        out.bytes = std::move(bytes);
    }
    return out;
}

ImageAnswer write_image_bytes(std::string_view path, std::vector<std::uint8_t> bytes, ImageFiles& files,
                              const AtomicWriteHooks& hooks) {
    return write_checked(path, files, hooks,
                         [&bytes](std::string_view format) { return check_export_bytes(format, std::move(bytes)); });
}

}  // namespace ossel::image_export
