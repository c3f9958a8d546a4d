/*
 * reserved_fd holds the copy of the original standard output; reserve_stdout_for_protocol sets it
 * once, and a repeat call changes nothing.
 */
#include "lib/stdio_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace ossel::host {

namespace {
std::atomic<int> reserved_fd{-1};
}

bool reserve_stdout_for_protocol() {
    if (reserved_fd.load() >= 0) return true;
    // Takes the lowest free descriptor from 3, close-on-exec, so it is not passed across exec.
    const int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return false;
    if (dup2(2, 1) < 0) {
        close(fd);
        return false;
    }
    reserved_fd.store(fd);
    return true;
}

int protocol_stdout_fd() {
    const int fd = reserved_fd.load();
    return fd >= 0 ? fd : 1;
}

}  // namespace ossel::host
