#pragma once
// The canonical paths the user opened or chose with Save As; the page writes only to these.
#include <mutex>
#include <set>
#include <string>

namespace ossel::image_export {

class ImageFiles {
public:
    bool contains(const std::string& canonical_path) const {
        std::lock_guard lock(mutex_);
        return paths_.count(canonical_path) != 0;
    }
    void insert(std::string canonical_path) {
        std::lock_guard lock(mutex_);
        paths_.insert(std::move(canonical_path));
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> paths_;
};

}  // namespace ossel::image_export
