#include "lib/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ossel::host {

std::optional<std::string> tighten_own_folder(const std::string& path) {
    // Judged and changed through one descriptor, so that what is changed is what was looked at.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    std::optional<std::string> error;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = "cannot inspect " + path + ": " + std::strerror(errno);
    } else if (st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        if (::fchmod(fd, st.st_mode & 07777 & ~static_cast<mode_t>(S_IRWXG | S_IRWXO)) != 0)
            error = "cannot make " + path + " private: " + std::strerror(errno);
    }
    ::close(fd);
    return error;
}

}  // namespace ossel::host
