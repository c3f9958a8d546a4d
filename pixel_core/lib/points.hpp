#pragma once
// A read-only view of a point buffer: consecutive little-endian 64-bit float
// pairs (x, y), 16 bytes a point, read in place without copying.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace ossel::core {

static_assert(std::endian::native == std::endian::little, "the core's wire format is little-endian");

struct Point {
  double x = 0;
  double y = 0;
};

class PointList {
 public:
  static constexpr std::size_t bytes_per_point = 16;

  PointList() = default;
  explicit PointList(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size() / bytes_per_point; }
  Point operator[](std::size_t i) const {
    Point p;
    std::memcpy(&p.x, bytes_.data() + i * bytes_per_point, 8);
    std::memcpy(&p.y, bytes_.data() + i * bytes_per_point + 8, 8);
    return p;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// A w × h selection rectangle in document pixels with an optional mask
// (top row first, non-zero = selected; empty = the whole rectangle).
struct MaskRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::span<const std::uint8_t> mask;
};

}  // namespace ossel::core
