#pragma once
// Reader of the native core's request packet: a 32-bit little-endian header
// length, a JSON header {"op", "args", "lengths"}, then the raw buffers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ossel::core::wire {

inline constexpr std::size_t max_packet_bytes = 536'870'912;  // 512 MiB
inline constexpr std::size_t max_header_bytes = 65'536;
inline constexpr std::size_t max_args = 32;
inline constexpr std::size_t max_buffers = 4;
inline constexpr std::size_t max_json_depth = 128;

struct Request {
  std::string op;
  std::array<double, max_args> arg_values{};
  std::size_t arg_count = 0;
  std::array<std::span<const std::uint8_t>, max_buffers> buffer_views{};
  std::size_t buffer_count = 0;

  std::span<const double> args() const { return {arg_values.data(), arg_count}; }
  std::span<const std::span<const std::uint8_t>> buffers() const {
    return {buffer_views.data(), buffer_count};
  }
};

// Either a request whose buffers are views into the packet, or the sentence
// of the first check that failed.
struct PacketRead {
  Request request;
  std::string error;
  std::vector<std::uint8_t> joined;  // the packet, when its pieces had to be put together
  bool ok() const { return error.empty(); }
};

PacketRead read_packet(std::span<const std::uint8_t> packet);

// The packet given as the concatenation of its pieces, read as if it were
// one: the same checks in the same order give the same request or the same
// sentence. When the first piece is the length field with the header and
// each further piece one buffer (as the page sends them), the buffers are
// views into the pieces; otherwise the pieces are joined first.
PacketRead read_packet(std::span<const std::span<const std::uint8_t>> pieces);

}  // namespace ossel::core::wire
