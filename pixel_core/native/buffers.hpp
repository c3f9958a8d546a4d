#pragma once
// Buffer readers of the dispatcher: size limits and length checks for
// pixel, mask and point buffers. Each returns the refusal sentence, or
// nothing when the buffer is fine.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ossel::core {

inline constexpr std::int64_t max_image_pixels = 67'108'864;  // 64 Mi pixels
inline constexpr std::size_t max_point_bytes = 1'600'000;     // 100,000 points
inline constexpr double max_point_coordinate = 1'000'000;

using Refusal = std::optional<std::string_view>;

Refusal check_image_size(std::int64_t w, std::int64_t h);
Refusal check_mask(std::span<const std::uint8_t> mask, std::int64_t w, std::int64_t h);
Refusal check_pixels(std::span<const std::uint8_t> pixels, std::int64_t w, std::int64_t h);
Refusal check_points(std::span<const std::uint8_t> points);

}  // namespace ossel::core
