#pragma once
// How much memory this machine can still give a process, as the kernel estimates it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ossel::core {

// MemAvailable of a /proc/meminfo text, in bytes; none when the line is missing or malformed.
std::optional<std::uint64_t> mem_available_bytes(std::string_view meminfo);

// The same, read from /proc/meminfo now; none when it cannot be read.
std::optional<std::uint64_t> host_mem_available();

}  // namespace ossel::core
