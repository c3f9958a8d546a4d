/*
 * Validates sizes and buffers before the core works on them, each check returning a refusal
 * message or nullopt when the input passes. check_mask and check_pixels run the pixel-count limit
 * first.
 */
#include "pixel_core/native/buffers.hpp"

#include <cmath>

#include "pixel_core/lib/points.hpp"

namespace ossel::core {

Refusal check_image_size(std::int64_t w, std::int64_t h) {
  // Both sides are at most 32,768 here, so the product fits in 64 bits.
  if (w * h > max_image_pixels) return "Image exceeds native core limit (64 megapixels)";
  return std::nullopt;
}

Refusal check_mask(std::span<const std::uint8_t> mask, std::int64_t w, std::int64_t h) {
  if (auto refusal = check_image_size(w, h)) return refusal;
  // An empty mask passes: it stands for the whole rectangle.
  if (!mask.empty() && static_cast<std::int64_t>(mask.size()) != w * h) {
    return "Mask length does not match dimensions";
  }
  return std::nullopt;
}

Refusal check_pixels(std::span<const std::uint8_t> pixels, std::int64_t w, std::int64_t h) {
  if (auto refusal = check_image_size(w, h)) return refusal;
  // Four bytes a pixel, e.g. a 2 × 3 image needs 24 bytes.
  if (static_cast<std::int64_t>(pixels.size()) != w * h * 4) return "Pixel length does not match dimensions";
  return std::nullopt;
}

Refusal check_points(std::span<const std::uint8_t> points) {
  // Refused when empty, over the byte limit, or not whole 16-byte points.
  if (points.empty() || points.size() > max_point_bytes || points.size() % PointList::bytes_per_point != 0) {
    return "Invalid point buffer";
  }
  const PointList list(points);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Point p = list[i];
    // Negated so that a NaN coordinate, failing every comparison, is refused too.
    if (!(std::fabs(p.x) <= max_point_coordinate) || !(std::fabs(p.y) <= max_point_coordinate)) {
      return "Invalid point coordinate";
    }
  }
  return std::nullopt;
}

}  // namespace ossel::core
