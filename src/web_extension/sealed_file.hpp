#pragma once
// Bodies and answers of the command bridge travel between the web process and the host as sealed
// memory files: written once by the sender, then fixed, so the reader can map or read them while
// the sender can change nothing under it. Plain POSIX, shared by both sides.
#include <cstddef>
#include <cstdint>
#include <span>

namespace ossel::web_extension {

// A new memory file holding bytes, sealed against shrinking, growing and writing; -1 when the
// system refuses one.
int sealed_memory_file(std::span<const std::uint8_t> bytes);

// Whether fd is a memory file that can neither shrink, grow nor be written, and its size.
struct SealedState {
    bool readable = false;
    bool sealed = false;
    std::uint64_t size = 0;
};
SealedState sealed_state(int fd);

// Reads the n bytes of fd into out from its start; false when fewer came.
bool read_whole(int fd, std::uint8_t* out, std::size_t n);

}  // namespace ossel::web_extension
