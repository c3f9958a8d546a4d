#pragma once
// Builders of request packets for the tests, benchmark and fuzz corpus.

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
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

inline Bytes points_bytes(const std::vector<std::pair<double, double>>& points) {
  Bytes out(points.size() * 16);
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::memcpy(out.data() + 16 * i, &points[i].first, 8);
    std::memcpy(out.data() + 16 * i + 8, &points[i].second, 8);
  }
  return out;
}

}  // namespace ossel::core::testing
