#pragma once
// Writes a file through a temporary file in its own folder: written, flushed to the disk, then
// renamed over the target, so that the target is always either the old file or the new one.
// The temporary file has no name while it is written (where the file system allows), so a
// process killed mid-write leaves nothing behind; it gets its ".tmp" + 6 letters or digits name
// only for the moment before the rename. A replaced file keeps its permission bits; a new file
// gets 0666 less the umask.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ossel::image_export {

inline constexpr int kTemporaryNameAttempts = 65'536;

struct AtomicWriteHooks {
    // Test seams: called with the temporary file's name just before the rename; a text makes the
    // rename fail with it as the system's text.
    std::optional<std::string> (*before_rename)(const std::string& temporary_path) = nullptr;
    // Called with the folder's path once the folder is open (tests move it away).
    void (*after_folder_opened)(const std::string& folder) = nullptr;
    // Draws the 6 random characters (tests force collisions); null uses the random source.
    std::string (*draw_name)() = nullptr;
    bool allow_unnamed = true;  // false forces the named temporary file from the start
};

// The error text, or nullopt on success. target: an absolute path whose folder exists.
std::optional<std::string> write_file_atomically(const std::string& target, std::span<const std::uint8_t> bytes,
                                                 const AtomicWriteHooks& hooks = {});

// ".tmp" + 6 characters from A-Z, a-z, 0-9.
std::string random_temporary_name();

// The process's umask, read without changing it.
unsigned current_umask();

}  // namespace ossel::image_export
