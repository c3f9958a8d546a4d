/*
 * Carries out tools/call for a named tool. Most tools are forwarded unchanged to the page through
 * the bridge, while guide, view_image, save_image and open_image do work on this side. view_image
 * and save_image ask the page for an export and decode its base64 here; save_image writes the
 * bytes itself. open_image reads the file here and hands it to the page as a blob. Each outcome
 * carries either result content or error text, and tool_result flattens a page value and its
 * extras into one compact text item.
 */
#include "mcp/tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "image_export/atomic_write.hpp"
#include "image_export/base64.hpp"
#include "image_export/image_paths.hpp"
#include "mcp/jsonrpc.hpp"

namespace ossel::mcp {

using nlohmann::json;

namespace {

// failed leaves the result null, and succeeded leaves the error empty.
ToolOutcome failed(std::string text) { return ToolOutcome{json(), std::move(text)}; }
ToolOutcome succeeded(json result) { return ToolOutcome{std::move(result), std::nullopt}; }

json text_item(std::string text) { return {{"text", std::move(text)}, {"type", "text"}}; }

// Returns a copy; a non-object or a missing key gives null, so optional reply fields can be read
// without checks.
json member_or_null(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? json() : *it;
}

std::string read_error_text(const std::string& path, const std::string& why) { return "Cannot read " + path + ": " + why; }
std::string write_error_text(const std::string& path, const std::string& why) { return "Cannot write " + path + ": " + why; }

// The folder a save goes into must be there already: nothing creates it; and the path must name
// a file in it, not a folder. The reason in words, or nullopt when the folder exists (other
// faults are left to the write to report).
std::optional<std::string> missing_folder_text(const std::string& path) {
    struct stat target {};
    // stat follows links, so a path that names a folder, or a link to one, is refused with a file
    // name in it suggested.
    if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
        const std::string folder = path.back() == '/' ? path : path + "/";
        return write_error_text(path, "the path names a folder, not a file; give a file name in it, such as " + folder +
                                          "picture.png");
    }
    const auto slash = path.rfind('/');
    // For /a.png the slash is at 0 and the folder is /; for /home/me/a.png it is /home/me. Paths
    // reach here already checked to start with a slash.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::nullopt;
        return write_error_text(path, folder + " is not a folder; save into a folder that exists");
    }
    // Only a missing entry, or a non-folder on the way, is reported here; other stat failures,
    // such as a denied permission, are left for the write.
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    return write_error_text(path, "the folder " + folder +
                                      " does not exist; save_image creates no folders, so save into one that exists");
}

// Removes "path" from a copy of the arguments.
json take_path_argument(json arguments) {
    // The arguments arrive by value, so the caller's json keeps its path.
    arguments.erase("path");
    return arguments;
}

// The path's last component; empty when there is none.
std::string_view final_component(std::string_view path) { return image_export::file_name_of(path).value_or(""); }

// What the export of a format must report.
std::optional<std::string_view> mime_for_format(const json& format) {
    // An unknown or non-string format gives nullopt, and save_image then skips its check of the
    // exported type.
    if (!format.is_string()) return std::nullopt;
    const auto& f = format.get_ref<const std::string&>();
    if (f == "png") return "image/png";
    if (f == "jpeg" || f == "jpg") return "image/jpeg";
    if (f == "webp") return "image/webp";
    return std::nullopt;
}

ToolOutcome forward(automation::Bridge& bridge, const std::string& command, json arguments) {
    // The page's error text becomes the tool's error as it stands; otherwise tool_result wraps the
    // value and its extras.
    auto page = bridge.run_in_page(command, std::move(arguments));
    if (page.error) return failed(std::move(*page.error));
    return succeeded(tool_result(std::move(page.value), page.extras));
}

ToolOutcome view_image(automation::Bridge& bridge, json arguments) {
    // The format is always png here, whatever the caller gave; max_size and background are only
    // defaults.
    arguments["format"] = "png";
    if (!arguments.contains("max_size")) arguments["max_size"] = 1024;
    if (!arguments.contains("background")) arguments["background"] = "checker";
    auto page = bridge.run_in_page("export", std::move(arguments));
    if (page.error) return failed(std::move(*page.error));
    std::string error;
    const auto image = exported_image(page.value, error);
    if (!image) return failed(std::move(error));
    const json source = member_or_null(page.value, "source");
    // Each field is written with compact, so a missing one shows as null, as in "Showing document
    // area x=0 y=0 800×600 at 800×600".
    const auto field = [](const json& object, const char* key) { return compact(member_or_null(object, key)); };
    std::string text = "Showing document area x=" + field(source, "x") + " y=" + field(source, "y") + " " +
                       field(source, "width") + "\u00d7" + field(source, "height") + " at " +
                       field(page.value, "width") + "\u00d7" + field(page.value, "height");
    json content = json::array();
    // The page's base64 string is sent as it came, once exported_image has proved that it decodes.
    content.push_back({{"data", page.value["base64"]}, {"mimeType", image->mime_type}, {"type", "image"}});
    content.push_back(text_item(std::move(text)));
    return succeeded({{"content", std::move(content)}});
}

ToolOutcome save_image(automation::Bridge& bridge, const json& arguments) {
    std::string error;
    // The path, the format and the folder are all settled before the page is asked, so a bad path
    // costs no export.
    const auto path = required_absolute_path(arguments, error);
    if (!path) return failed(std::move(error));
    json request = take_path_argument(arguments);
    if (!request.contains("format")) {
        // An explicit format wins over the extension; without one, /a/b.JPG gives jpeg.
        const auto format = format_from_path(*path);
        if (!format) return failed("path must end in .png, .jpg, .jpeg or .webp, or give format");
        request["format"] = *format;
    }
    if (auto missing = missing_folder_text(*path)) return failed(std::move(*missing));
    const auto wanted = mime_for_format(request["format"]);
    // Where the write lands, in the form of the document's own file (the canonical folder and the
    // name the rename replaces): a save over that file moves the document's saved mark.
    const auto landing = image_export::validate_image_path(*path);
    // save_path is set only when the path validates and is erased otherwise, so any save_path the
    // caller gave never reaches the page.
    if (landing.value) request["save_path"] = *landing.value;
    else request.erase("save_path");
    auto page = bridge.run_in_page("export", request);
    if (page.error) return failed(std::move(*page.error));
    const auto image = exported_image(page.value, error);
    if (!image) return failed(std::move(error));
    // Bytes of another format never go under the name of the one asked for.
    if (wanted && image->mime_type != *wanted)
        return failed("The image came back as " + image->mime_type + " instead of " + std::string(*wanted) +
                      "; nothing was written");
    // The file is written only after the type check, and file_written is sent only after the write
    // succeeds.
    if (auto write_error = image_export::write_file_atomically(*path, image->bytes))
        return failed(write_error_text(*path, *write_error));
    // The document's own file now holds the exported state. The file is written whatever this
    // report meets, so its answer changes nothing here.
    if (const json mark = member_or_null(page.value, "file_mark"); mark.is_number_integer())
        (void)bridge.run_in_page("file_written", {{"mark", mark}});
    // bytes is the size of what was written.
    json saved = {{"bytes", image->bytes.size()},
                  {"height", member_or_null(page.value, "height")},
                  {"width", member_or_null(page.value, "width")},
                  {"mime_type", image->mime_type},
                  {"saved", *path}};
    return succeeded(tool_result(std::move(saved), page.extras));
}

ToolOutcome open_image(automation::Bridge& bridge, const json& arguments) {
    // A path wins when base64 is also given. The file is read here, up to kMaxImageFile, and
    // passed by blob id instead of inline.
    if (arguments.contains("path")) {
        std::string error;
        const auto path = required_absolute_path(arguments, error);
        if (!path) return failed(std::move(error));
        auto bytes = read_whole_file(*path, kMaxImageFile, error);
        if (!bytes) return failed(read_error_text(*path, error));
        json request = take_path_argument(arguments);
        // The id from the bridge lets the page find the bytes; take_blob below runs whatever the
        // outcome.
        const std::uint64_t id = bridge.take_id();
        bridge.put_blob(id, std::move(*bytes));
        request["blob_id"] = id;
        // Without a name, the path's last component, made valid UTF-8, names the document.
        if (!request.contains("name")) request["name"] = image_export::valid_utf8(final_component(*path));
        // Where the file lies, so that the window's Save As proposes a name beside it.
        if (const auto canonical = image_export::validate_image_path(*path); canonical.value) {
            const auto slash = canonical.value->rfind('/');
            // The folder is the canonical path up to its last slash, kept at least one byte long,
            // so a file in the root gives /.
            request["source_folder"] = image_export::valid_utf8(canonical.value->substr(0, std::max<std::size_t>(1, slash)));
        }
        auto outcome = forward(bridge, "open_image", std::move(request));
        // Bytes the page did not take (it failed first, or opened base64 instead) go now.
        bridge.take_blob(id);
        return outcome;
    }
    // base64 is forwarded to the page unchanged, with no reading on this side.
    if (arguments.contains("base64")) return forward(bridge, "open_image", arguments);
    return failed("Give path (absolute) or base64");
}

}  // namespace

json tool_result(json value, const json& extras) {
    // Null becomes {}, a non-object is wrapped as {result}, extras overwrite keys of the same
    // name, and an empty object becomes {ok: true}. The value 3 with extras {warning:"x"} gives
    // the text {"result":3,"warning":"x"}.
    if (value.is_null()) value = json::object();
    if (!value.is_object()) value = json{{"result", std::move(value)}};
    if (extras.is_object())
        for (const auto& [key, member] : extras.items()) value[key] = member;
    if (value.empty()) value = json{{"ok", true}};
    json content = json::array();
    content.push_back(text_item(compact(value)));
    return {{"content", std::move(content)}};
}

json tool_error_result(const std::string& text) {
    json content = json::array();
    content.push_back(text_item(text));
    return {{"content", std::move(content)}, {"isError", true}};
}

// The base64 must decode strictly; a missing or non-string mime_type is taken as image/png.
std::optional<ExportedImage> exported_image(const json& reply, std::string& error) {
    const auto base64 = reply.is_object() ? reply.find("base64") : reply.end();
    if (!reply.is_object() || base64 == reply.end() || !base64->is_string()) {
        error = "Export returned no image";
        return std::nullopt;
    }
    auto decoded = image_export::base64_decode_strict(base64->get_ref<const std::string&>());
    if (!decoded.error.empty()) {
        error = std::move(decoded.error);
        return std::nullopt;
    }
    const auto mime = reply.find("mime_type");
    return ExportedImage{std::move(decoded.bytes), mime != reply.end() && mime->is_string() ? mime->get<std::string>()
                                                                                      : std::string("image/png")};
}

std::optional<std::string> required_absolute_path(const json& arguments, std::string& error) {
    const json path = member_or_null(arguments, "path");
    // A missing or null path and one of another type get different messages.
    if (!path.is_string()) {
        error = std::string(path.is_null() ? "path is required" : "path must be text") +
                ": an absolute file path, such as /home/me/picture.png";
        return std::nullopt;
    }
    const auto& text = path.get_ref<const std::string&>();
    // Only a leading slash is required; the empty string fails here as not absolute.
    if (text.empty() || text.front() != '/') {
        error = "path must be an absolute path (got " + text + ")";
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> format_from_path(std::string_view path) {
    const auto name = final_component(path);
    const auto dot = name.rfind('.');
    // A dot at the start of the name, as in .png, gives no extension.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const auto ext = image_export::ascii_lower(name.substr(dot + 1));
    if (ext == "png") return "png";
    if (ext == "jpg" || ext == "jpeg") return "jpeg";
    if (ext == "webp") return "webp";
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path, std::uint64_t limit,
                                                         std::string& error) {
    // Non-blocking open, so that a named pipe cannot hold the call; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::vector<std::uint8_t>> out;
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
    } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
        constexpr std::uint64_t kMiB = 1024 * 1024;
        error = "the file is larger than " +
                (limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB" : std::to_string(limit) + " bytes");
    } else {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        bool ok = true;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = std::strerror(errno);
                ok = false;
                break;
            }
            if (n == 0) break;  // the file shrank while it was read
            done += static_cast<std::size_t>(n);
        }
        if (ok) {
            // A file that shrank comes back shorter; one that grew is cut at the size fstat gave.
            bytes.resize(done);
            out = std::move(bytes);
        }
    }
    ::close(fd);
    return out;
}

ToolOutcome call_tool(automation::Bridge& bridge, const std::string& name, json arguments) {
    // guide is answered here without the page, and any name not matched below goes to the page as
    // a command of the same name.
    if (name == "guide") {
        json content = json::array();
        content.push_back(text_item(std::string(agent_guide())));
        return succeeded({{"content", std::move(content)}});
    }
    if (name == "view_image") return view_image(bridge, std::move(arguments));
    if (name == "save_image") return save_image(bridge, arguments);
    if (name == "open_image") return open_image(bridge, arguments);
    return forward(bridge, name, std::move(arguments));
}

}  // namespace ossel::mcp
