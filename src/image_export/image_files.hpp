#pragma once
// The canonical paths the user opened or chose with Save As; the page writes only to these.
// The lock is held for one lookup or one insert. A failure while it is held leaves the set
// unusable for the rest of the run: every later use answers kPoisonedLock.
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace ossel::image_export {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

struct Lookup {
    bool found = false;
    std::string error;  // set when the set could not be used
};

class ImageFiles {
public:
    // The error text, or nullopt once the path is in the set.
    std::optional<std::string> insert(std::string canonical_path) {
        return with_paths([&](auto& paths) { paths.insert(std::move(canonical_path)); });
    }
    Lookup contains(const std::string& canonical_path) {
        Lookup out;
        if (auto error = with_paths([&](auto& paths) { out.found = paths.count(canonical_path) != 0; })) out.error = *error;
        return out;
    }

    // Runs fn(paths) under the lock. A throw inside poisons the set; the text of that failure
    // is answered to the failing caller, the poisoned text to every later one.
    template <class Fn>
    std::optional<std::string> with_paths(Fn&& fn) {
        std::lock_guard lock(mutex_);
        if (poisoned_) return std::string(kPoisonedLock);
        try {
            fn(paths_);
            return std::nullopt;
        } catch (const std::exception& e) {
            poisoned_ = true;
            return std::string("task failed inside the image path set: ") + e.what();
        } catch (...) {
            poisoned_ = true;
            return std::string("task failed inside the image path set");
        }
    }

private:
    std::mutex mutex_;
    std::unordered_set<std::string> paths_;
    bool poisoned_ = false;
};

}  // namespace ossel::image_export
