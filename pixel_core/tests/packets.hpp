#pragma once
// Builders of request packets for the tests, benchmark and fuzz corpus.

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pixel_core/native/dispatch.hpp"

namespace ossel::core::testing {

using Bytes = std::vector<std::uint8_t>;

// A packet with the given header text, buffers and `extra` trailing bytes.
inline Bytes raw_packet(std::string_view header, const std::vector<Bytes>& buffers = {}, std::size_t extra = 0) {
  std::size_t total = 4 + header.size() + extra;
  for (const Bytes& b : buffers) total += b.size();
  Bytes out(total);
  const auto h = static_cast<std::uint32_t>(header.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(h >> (8 * i));
  std::size_t at = 4;
  if (!header.empty()) std::memcpy(out.data() + at, header.data(), header.size());
  at += header.size();
  for (const Bytes& b : buffers) {
    if (!b.empty()) std::memcpy(out.data() + at, b.data(), b.size());
    at += b.size();
  }
  return out;
}

// A well-formed packet for `op`, its arguments and buffers.
inline Bytes call_packet(std::string_view op, const std::vector<double>& args, const std::vector<Bytes>& buffers = {}) {
  nlohmann::json header{{"op", op}, {"args", nlohmann::json::array()}, {"lengths", nlohmann::json::array()}};
  for (double a : args) header["args"].push_back(a);
  for (const Bytes& b : buffers) header["lengths"].push_back(b.size());
  return raw_packet(header.dump(), buffers);
}

inline NativeReply call(std::string_view op, const std::vector<double>& args, const std::vector<Bytes>& buffers = {}) {
  return dispatch_native_call(call_packet(op, args, buffers));
}

// The packet cut into pieces as the page's fast channel sends it: the length
// field with the header, then one piece per buffer. Packets whose header
// names no usable lengths are cut into three pieces anywhere.
inline std::vector<std::span<const std::uint8_t>> natural_pieces(const Bytes& packet) {
  std::vector<std::span<const std::uint8_t>> pieces;
  const std::span<const std::uint8_t> all(packet);
  auto thirds = [&] {
    pieces = {all.subspan(0, all.size() / 3), all.subspan(all.size() / 3, all.size() / 3),
              all.subspan(all.size() / 3 * 2)};
    return pieces;
  };
  if (packet.size() < 4) return thirds();
  const std::size_t h = packet[0] | packet[1] << 8 | packet[2] << 16 | std::size_t{packet[3]} << 24;
  if (h > packet.size() - 4) return thirds();
  const auto header = nlohmann::json::parse(packet.begin() + 4, packet.begin() + 4 + h, nullptr, false);
  if (!header.is_object() || !header.contains("lengths") || !header["lengths"].is_array()) return thirds();
  pieces.push_back(all.subspan(0, 4 + h));
  std::size_t at = 4 + h;
  for (const auto& length : header["lengths"]) {
    if (!length.is_number_unsigned() || length.get<std::size_t>() > packet.size() - at) return thirds();
    pieces.push_back(all.subspan(at, length.get<std::size_t>()));
    at += length.get<std::size_t>();
  }
  if (at < packet.size()) pieces.push_back(all.subspan(at));
  return pieces;
}

// Reply memory as the web view gives it: a fresh block per call.
class FreshMemory : public ReplyMemory {
 public:
  std::span<std::uint8_t> allocate(std::size_t n) override {
    bytes.assign(n, 0xA5);  // not zero, so that every byte must be written
    return bytes;
  }
  Bytes bytes;
};

// The reply bytes through the pieces entry, with reply memory.
inline NativeReply call_in_pieces(const std::vector<std::span<const std::uint8_t>>& pieces) {
  FreshMemory memory;
  NativeReply reply = dispatch_native_call(pieces, &memory);
  if (reply.in_reply_memory) reply.bytes = std::move(memory.bytes);
  return reply;
}

inline Bytes points_bytes(const std::vector<std::pair<double, double>>& points) {
  Bytes out(points.size() * 16);
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::memcpy(out.data() + 16 * i, &points[i].first, 8);
    std::memcpy(out.data() + 16 * i + 8, &points[i].second, 8);
  }
  return out;
}

}  // namespace ossel::core::testing
