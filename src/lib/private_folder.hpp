#pragma once
// Folders that hold this user's data alone (the page's storage and cache).
#include <optional>
#include <string>

namespace ossel::host {

// Takes the group's and others' rights off an existing folder that belongs to this user (an
// earlier build made it with a wider mode); a folder of someone else's is left as it is. The
// error text when the folder cannot be opened or changed.
std::optional<std::string> tighten_own_folder(const std::string& path);

}  // namespace ossel::host
