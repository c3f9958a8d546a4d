#pragma once
// The bodies of the four image commands. They run on a blocking-pool thread; dialogs go
// through the FileDialogs seam (the GTK adapter opens them on the main thread).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image_export/atomic_write.hpp"
#include "image_export/image_files.hpp"
#include "image_export/image_paths.hpp"

namespace ossel::image_export {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // lower case, without the dot
};

struct DialogSpec {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    std::string title;
    std::string initial_name;    // empty: none
    std::string initial_folder;  // an existing folder (canonical), or empty: the chooser's own
    std::vector<FileFilter> filters;
};

struct DialogAnswer {
    std::optional<std::string> path;  // nullopt: cancelled (or failed, with error)
    std::string error;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Blocks the calling (pool) thread until the dialog owned by that window closes.
    virtual DialogAnswer run(const DialogSpec& spec, const std::string& window_label) = 0;
    // On the main thread: closes that window's dialogs (those asked for and not yet shown too), each
    // answered as cancelled. How many there were.
    virtual int cancel(const std::string& window_label) = 0;
};

DialogSpec open_dialog_spec();
// A suggested absolute path also names the folder to start in, when that folder exists.
DialogSpec save_dialog_spec(std::string_view suggested_name);

// GTK matches patterns by case: "png" becomes "*.[pP][nN][gG]".
std::string case_blind_pattern(std::string_view extension);

// A command's answer: JSON text (the record or null), or an error text.
struct ImageAnswer {
    std::string json;
    std::string error;
    bool failed() const { return !error.empty(); }
    static ImageAnswer fail(std::string text) { return {{}, std::move(text)}; }
};

// {"path","name","format"[,"data"]} in this order; data is Base64 text appended as it is.
std::string image_file_info(const std::string& canonical_path, std::string_view format, const std::string* base64);

ImageAnswer read_image(std::string_view path, ImageFiles& files);
ImageAnswer pick_image_file(FileDialogs& dialogs, const std::string& window_label, ImageFiles& files);
ImageAnswer choose_image_file(std::string_view suggested_name, FileDialogs& dialogs, const std::string& window_label,
                              ImageFiles& files);
// data is consumed (freed once decoded).
ImageAnswer write_image_file(std::string_view path, std::string data, ImageFiles& files,
                             const AtomicWriteHooks& hooks = {});

// decode_export_data: the bytes, or the error text.
struct ExportBytes {
    std::vector<std::uint8_t> bytes;
    std::string error;
};
ExportBytes decode_export_data(std::string_view format, std::string_view base64);
// The same checks on the file's bytes as they are: at most 300 MiB, the format's signature.
ExportBytes check_export_bytes(std::string_view format, std::vector<std::uint8_t> bytes);

// write_image_file with the encoded file's bytes instead of their Base64: the same path rules.
ImageAnswer write_image_bytes(std::string_view path, std::vector<std::uint8_t> bytes, ImageFiles& files,
                              const AtomicWriteHooks& hooks = {});

}  // namespace ossel::image_export
