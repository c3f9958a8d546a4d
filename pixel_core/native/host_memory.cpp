/*
 * Reads the kernel's MemAvailable figure: host_mem_available loads /proc/meminfo whole, and
 * mem_available_bytes scans it line by line for that key and turns its kB value into bytes.
 */
#include "pixel_core/native/host_memory.hpp"

#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace ossel::core {

std::optional<std::uint64_t> mem_available_bytes(std::string_view meminfo) {
  constexpr std::string_view key = "MemAvailable:";
  std::size_t at = 0;
  while (at < meminfo.size()) {
    // When no newline follows, find returns npos and min clamps end to the text's end; at then
    // moves past the text and the loop stops.
    const std::size_t end = std::min(meminfo.find('\n', at), meminfo.size());
    std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t kib = 0;
    std::size_t digits = 0;
    for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9'; ++digits) {
      if (kib > std::numeric_limits<std::uint64_t>::max() / 10 / 1024) return std::nullopt;
      kib = kib * 10 + static_cast<std::uint64_t>(line[digits] - '0');
    }
    line.remove_prefix(digits);
    // The digits must be followed by exactly " kB" to the line's end; e.g. "MemAvailable:   2048
    // kB" gives 2,097,152 bytes, while a trailing \r or any other unit gives none.
    if (digits == 0 || line != " kB") return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> host_mem_available() {
  std::ifstream file("/proc/meminfo");
  if (!file) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return mem_available_bytes(text);
}

}  // namespace ossel::core
