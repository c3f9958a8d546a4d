/*
 * Builds a fixed 256 × 256 grey paper texture from one seeded generator. Three grids of random
 * values are drawn in turn: a 48-cell and a 96-cell grid for two tiling value-noise octaves, and a
 * fibre grid sampled in a rotated frame. Each layer is summed into a field of doubles, per-pixel
 * jitter is added, and the field is stretched from its minimum to its maximum onto grey 0 … 255
 * with opaque alpha. Every value comes from the same generator in a fixed order, so reordering any
 * draw or layer changes every byte. paper_size reports the side as the raw bytes of a double.
 */
#include "pixel_core/lib/paper.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

// Every step below is plain IEEE double arithmetic in a fixed order; the
// library is built with -ffp-contract=off so no fused multiply-add changes a
// bit of the result.

namespace ossel::core {
namespace {

constexpr int side = paper_side;
constexpr int cells = side * side;

class Mulberry32 {
 public:
  explicit Mulberry32(std::uint32_t seed) : state_(seed) {}

  // Returns a value in [0, 1): the 32-bit result divided by 2³², so even 0xFFFFFFFF stays below 1.
  double next() {
    state_ += 0x6D2B79F5u;
    std::uint32_t t = (state_ ^ (state_ >> 15)) * (state_ | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
  }

 private:
  std::uint32_t state_;
};

std::vector<double> draw_grid(Mulberry32& random, int count) {
  std::vector<double> grid(static_cast<std::size_t>(count));
  for (double& v : grid) v = random.next();
  return grid;
}

// 3t² − 2t³: 0 at 0, 1 at 1, flat at both ends, and 0.5 at t = 0.5.
double smooth(double t) { return (3 - 2 * t) * (t * t); }

// Bilinear blend of four grid values with the smoothed weights fx, fy.
double blend(double fx, double fy, double v00, double v01, double v10, double v11) {
  // v00 and v01 lie on row y0 at columns x0 and x1; fx weights toward x1 and fy toward row y1, so
  // fx = fy = 0 gives v00.
  return (fx * v11 + (1 - fx) * v10) * fy + (fx * v01 + (1 - fx) * v00) * (1 - fy);
}

int wrap(double v, int period) {
  // fmod keeps the sign of v, so v = −1 with period 30 gives −1, which becomes 29.
  const int r = static_cast<int>(std::fmod(v, period));
  return r < 0 ? r + period : r;
}

// One tiling value-noise octave over an a × a grid.
void add_octave(std::vector<double>& field, const std::vector<double>& grid, int a, double amplitude) {
  for (int r = 0; r < side; ++r) {
    // py stays below a, so y0 ≤ a − 1; y1 wraps to 0 on the last cell so the octave tiles, e.g. a
    // = 48, r = 255: py = 47.8125, y0 = 47, y1 = 0.
    const double py = (r / 256.0) * a;
    const double fy0 = std::floor(py);
    const int y0 = static_cast<int>(fy0);
    const int y1 = (y0 + 1) % a;
    const double fy = smooth(py - fy0);
    for (int c = 0; c < side; ++c) {
      const double px = (c / 256.0) * a;
      const double fx0 = std::floor(px);
      const int x0 = static_cast<int>(fx0);
      const int x1 = (x0 + 1) % a;
      const double fx = smooth(px - fx0);
      field[r * side + c] += blend(fx, fy, grid[y0 * a + x0], grid[y0 * a + x1], grid[y1 * a + x0],
                                   grid[y1 * a + x1]) *
                             amplitude;
    }
  }
}

// Paper fibres: a 110-row × 30-column grid sampled in a frame turned by 15°.
void add_fibres(std::vector<double>& field, const std::vector<double>& grid) {
  constexpr int rows = 110;
  constexpr int cols = 30;
  constexpr double cos15 = 0.9659258262890683;
  constexpr double sin15 = 0.25881904510252074;
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      const double u = c / 256.0;
      const double v = r / 256.0;
      // The turned frame makes p negative wherever v·sin15 exceeds u·cos15, hence wrap rather than
      // %.
      const double p = (u * cos15 - v * sin15) * cols;
      const double q = (u * sin15 + v * cos15) * rows;
      const double fp = std::floor(p);
      const double fq = std::floor(q);
      const int c0 = wrap(fp, cols);
      const int c1 = wrap(fp + 1, cols);
      const int r0 = wrap(fq, rows);
      const int r1 = wrap(fq + 1, rows);
      const double fx = smooth(p - fp);
      const double fy = smooth(q - fq);
      field[r * side + c] += blend(fx, fy, grid[r0 * cols + c0], grid[r0 * cols + c1], grid[r1 * cols + c0],
                                   grid[r1 * cols + c1]) *
                             0.22;
    }
  }
}

}  // namespace

std::vector<std::uint8_t> paper_size() {
  const double value = side;
  std::vector<std::uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

std::vector<std::uint8_t> paper_texture() {
  Mulberry32 random(0x9E3779B9u);
  const auto coarse = draw_grid(random, 48 * 48);
  const auto fine = draw_grid(random, 96 * 96);
  const auto fibres = draw_grid(random, 110 * 30);

  std::vector<double> field(cells, 0.0);
  add_octave(field, coarse, 48, 0.34);
  add_octave(field, fine, 96, 0.24);
  add_fibres(field, fibres);
  // These draws follow the three grids, one per pixel in row order.
  for (double& f : field) f += random.next() * 0.2;

  const auto [lo_it, hi_it] = std::minmax_element(field.begin(), field.end());
  const double lo = *lo_it;
  const double hi = *hi_it;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(cells) * 4);
  for (int i = 0; i < cells; ++i) {
    // The field minimum maps to 0 and its maximum to 255.
    const double grey = std::clamp(std::round(((field[i] - lo) / (hi - lo)) * 255), 0.0, 255.0);
    const auto g = static_cast<std::uint8_t>(grey);
    pixels[i * 4 + 0] = g;
    pixels[i * 4 + 1] = g;
    pixels[i * 4 + 2] = g;
    pixels[i * 4 + 3] = 255;
  }
  return pixels;
}

}  // namespace ossel::core
