#pragma once
// Fresh reply buffers. Large ones ask for transparent huge pages before
// their first touch: on Linux a fresh 64 MiB buffer otherwise takes 16,384
// page faults, which cost more than the operation that fills it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ossel::core {

// Makes room for n bytes in an empty vector, to be appended in pieces.
void reserve_bytes(std::vector<std::uint8_t>& bytes, std::size_t n);

// n zero bytes.
std::vector<std::uint8_t> zeroed_bytes(std::size_t n);

}  // namespace ossel::core
