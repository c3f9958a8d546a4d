#pragma once
// Uniform Catmull-Rom sampling through every point, end points repeated.

#include <cstdint>
#include <vector>

#include "pixel_core/lib/points.hpp"

namespace ossel::core {

// samples × (n − 1) + 1 points as little-endian float pairs, 16 bytes each.
std::vector<std::uint8_t> catmull_rom(const PointList& points, int samples);

}  // namespace ossel::core
