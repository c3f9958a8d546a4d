#include "image_export/save_pause.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace ossel::image_export {

void pause_until_marker_removed(const char* point) {
    const char* folder = std::getenv("OSSELPAINT_SAVE_PAUSE_DIR");
    if (!folder || !*folder) return;
    const std::string marker = std::string(folder) + "/" + point;
    const int fd = ::open(marker.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::close(fd);
    // A test that went away does not hold the save for ever.
    for (int i = 0; i < 12'000 && ::access(marker.c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace ossel::image_export
