/*
 * Makes an in-memory file from a byte span by writing it whole and then sealing it, reports
 * another file's seals and size, and reads a file's bytes from offset zero. All writing must
 * finish before the seals go on, since the write seal refuses later writes.
 */
#include "web_extension/sealed_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ossel::web_extension {

namespace {
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
}

int sealed_memory_file(std::span<const std::uint8_t> bytes) {
    const int fd = memfd_create("ossel-bridge", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    // F_SEAL_SEAL also blocks any later change to the seal set. The write position is left at the
    // end, which read_whole's pread ignores.
    if (fcntl(fd, F_ADD_SEALS, kSeals | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

SealedState sealed_state(int fd) {
    SealedState state;
    struct stat st {};
    const int seals = fcntl(fd, F_GET_SEALS);
    if (fstat(fd, &st) != 0 || seals < 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return state;
    state.readable = true;
    // Only the three seals in kSeals must all be present; F_SEAL_SEAL is not checked here.
    state.sealed = (seals & kSeals) == kSeals;
    state.size = static_cast<std::uint64_t>(st.st_size);
    return state;
}

bool read_whole(int fd, std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, out + done, n - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace ossel::web_extension
