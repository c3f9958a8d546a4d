/*
 * Samples a uniform Catmull-Rom curve through a point list into a packed buffer of 16-byte x, y
 * double pairs. The first point is written once, then each segment adds `samples` points, the last
 * at t = 1.
 */
#include "pixel_core/lib/curve.hpp"

#include <algorithm>
#include <cstring>

#include "pixel_core/lib/bytes.hpp"

namespace ossel::core {
namespace {

// The evaluation order is fixed so results match bit for bit wherever the
// curve is computed.
double catmull_rom_at(double a, double b, double c, double d, double t) {
  const double c0 = 2 * b;
  const double c1 = c - a;
  const double c2 = (4 * c + (2 * a - 5 * b)) - d;
  const double c3 = ((3 * b - a) - 3 * c) + d;
  const double t2 = t * t;
  return ((t * t2) * c3 + (c2 * t2 + (c1 * t + c0))) * 0.5;
}

}  // namespace

std::vector<std::uint8_t> catmull_rom(const PointList& points, int samples) {
  const std::size_t n = points.size();
  // With n = 3 and samples = 4 this is 4 × 2 + 1 = 9 points, 144 bytes.
  const std::size_t count = static_cast<std::size_t>(samples) * (n - 1) + 1;
  std::vector<std::uint8_t> out = zeroed_bytes(count * PointList::bytes_per_point);
  std::uint8_t* at = out.data();
  auto put = [&at](Point p) {
    std::memcpy(at, &p.x, 8);
    std::memcpy(at + 8, &p.y, 8);
    at += PointList::bytes_per_point;
  };

  put(points[0]);
  for (std::size_t j = 1; j < n; ++j) {
    // Segment j runs from b to c, and at the ends a or d repeats an end point: j = 1 uses points
    // 0, 0, 1, 2.
    const Point a = points[j >= 2 ? j - 2 : 0];
    const Point b = points[j - 1];
    const Point c = points[j];
    const Point d = points[std::min(j + 1, n - 1)];
    for (int k = 1; k <= samples; ++k) {
      const double t = static_cast<double>(k) / samples;
      put({catmull_rom_at(a.x, b.x, c.x, d.x, t), catmull_rom_at(a.y, b.y, c.y, d.y, t)});
    }
  }
  return out;
}

}  // namespace ossel::core
