#pragma once
// Numeric argument readers: each turns one finite argument into a 32-bit
// integer within its kind's limits, or refuses it.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace ossel::core::wire {

inline constexpr std::int64_t max_dimension = 32'768;
inline constexpr std::int64_t max_coordinate = 1'000'000;

// An integral value (−0 counts as 0) with min ≤ v ≤ max.
inline std::optional<std::int32_t> read_range(double v, std::int64_t min, std::int64_t max) {
  if (v - std::trunc(v) != 0) return std::nullopt;
  if (v < static_cast<double>(min) || v > static_cast<double>(max)) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

inline std::optional<std::int32_t> read_dimension(double v) { return read_range(v, 1, max_dimension); }
inline std::optional<std::int32_t> read_coordinate(double v) {
  return read_range(v, -max_coordinate, max_coordinate);
}
inline std::optional<std::int32_t> read_byte(double v) { return read_range(v, 0, 255); }

inline std::string argument_out_of_range(std::size_t index) {
  return "Argument " + std::to_string(index) + " out of range";
}

}  // namespace ossel::core::wire
